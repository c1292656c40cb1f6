// Image validation against hostile image files on the simulated PC's files.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "ScopedHandle.h"
#include "SimCore.h"
#include "TestFolder.h"
#include "image/ImageBuilder.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"

namespace nv::tests {
namespace {

using Bytes = std::vector<unsigned char>;
using host::image::ImageFault;
namespace img = host::image;

// Each row of the main table builds a fresh sample image, damages it through an edit, writes it to
// a folder of its own and compares the fault CheckImageFile reports with the expected one.
// ValidateImageFile must then say yes exactly where that fault is None, and the file must hold the
// same bytes as before. The edits go through small setters for the end and CRC fields, which leave
// the rest of the header alone, so an edit decides itself whether the CRC still matches. A second
// test checks that validation leaves no file open.
Bytes SampleImage() {
  img::ImageRecipe recipe;
  recipe.versionText = "PLT-3.10-AB-2-XY-7-REL";
  recipe.buildDate = "Mar 14 2007";
  recipe.buildText = "Build (125)";
  recipe.bodySize = 4096;
  recipe.seed = 7;
  return img::BuildImage(recipe);
}

// Leaves dataCrc as it was, so a row that moves the end and wants a matching CRC has to set or
// refresh the CRC afterwards.
void SetEnd(Bytes& b, std::uint32_t end) { nv::WriteLe32(b.data() + img::kImageEndOffset, end); }
void SetCrc(Bytes& b, std::uint32_t crc) { nv::WriteLe32(b.data() + img::kDataCrcOffset, crc); }

// dataCrc as if the file went on with zero bytes up to end: a reader past the file would match.
void CrcOfZeroPaddedRange(Bytes& b, std::uint32_t end) {
  // The CRC covers the bytes behind the header, so the copy starts there; b must be at least
  // kHeaderSize long.
  Bytes padded(b.begin() + img::kHeaderSize, b.end());
  // end must not lie below kHeaderSize, or the difference wraps to a huge size. For an end one
  // past the file this appends a single zero byte.
  padded.resize(end - img::kHeaderSize, 0);
  SetCrc(b, host::image::ImageCrc32(padded.data(), padded.size()));
}

// State of the file on the disk when the check opens it, apart from what its bytes hold.
enum class Setup { Plain, ReadOnly, HeldOpenElsewhere, Missing };

struct Row {
  const char* name;
  // Gets the whole image by reference and may shorten or empty it as well as change bytes.
  std::function<void(Bytes&)> edit;
  ImageFault expected;
  Setup setup = Setup::Plain;
};

TEST(ValidateImage, HostileImages) {
  // The rows that point past the file need its real length. This counts on the same recipe giving
  // the same length each time, as every row builds its own sample.
  const std::size_t size = SampleImage().size();
  const auto end = static_cast<std::uint32_t>(size);
  const Row rows[] = {
      {"well-formed", [](Bytes&) {}, ImageFault::None},
      {"magic differs", [](Bytes& b) { b[3] = 'T'; }, ImageFault::NotAnImage},
      {"magic lower case", [](Bytes& b) { b[0] = 'z'; }, ImageFault::NotAnImage},
      {"magic differs, CRC still matching", [](Bytes& b) { b[1] = 'X'; img::RefreshDataCrc(b); },
       ImageFault::NotAnImage},
      {"unread header bytes scribbled",
       [](Bytes& b) {
         // XOR with a nonzero value changes the byte whatever it held. 511 is the last header
         // byte, as the body starts at 512.
         for (std::size_t i : {4u, 11u, 16u, 19u, 24u, 300u, 511u}) b[i] ^= 0xA5;
       },
       ImageFault::None},
      {"dataCrc off by one bit", [](Bytes& b) { b[img::kDataCrcOffset] ^= 1; }, ImageFault::CrcMismatch},
      {"first body byte changed", [](Bytes& b) { b[512] ^= 0x01; }, ImageFault::CrcMismatch},
      {"version block byte changed", [](Bytes& b) { b[600] ^= 0x80; }, ImageFault::CrcMismatch},
      {"last covered byte changed", [](Bytes& b) { b.back() ^= 0xFF; }, ImageFault::CrcMismatch},
      {"bytes after imageEnd changed",
       [](Bytes& b) {
         // The CRC range is now 512 to 999, so byte 1000 is the first one outside it. The end has
         // to be set before the CRC is refreshed, or dataCrc would stand for the longer range.
         SetEnd(b, 1000);
         img::RefreshDataCrc(b);
         b[1000] ^= 0xFF;
         b.back() ^= 0xFF;
       },
       ImageFault::None},
      {"imageEnd 512, dataCrc 0", [](Bytes& b) { SetEnd(b, 512); SetCrc(b, 0); }, ImageFault::None},
      {"imageEnd 512, dataCrc not 0", [](Bytes& b) { SetEnd(b, 512); SetCrc(b, 1); }, ImageFault::CrcMismatch},
      {"imageEnd 511", [](Bytes& b) { SetEnd(b, 511); SetCrc(b, 0); }, ImageFault::RangeOutsideFile},
      {"imageEnd 0", [](Bytes& b) { SetEnd(b, 0); SetCrc(b, 0); }, ImageFault::RangeOutsideFile},
      {"imageEnd one past the file", [end](Bytes& b) { SetEnd(b, end + 1); CrcOfZeroPaddedRange(b, end + 1); },
       ImageFault::RangeOutsideFile},
      {"imageEnd a page past the file",
       [end](Bytes& b) { SetEnd(b, end + 4096); CrcOfZeroPaddedRange(b, end + 4096); },
       ImageFault::RangeOutsideFile},
      {"imageEnd at the 32-bit limit", [](Bytes& b) { SetEnd(b, 0xFFFFFFFFu); }, ImageFault::RangeOutsideFile},
      {"header only, imageEnd 512", [](Bytes& b) { b.resize(512); SetEnd(b, 512); SetCrc(b, 0); }, ImageFault::None},
      {"shorter than the header", [](Bytes& b) { b.resize(100); SetEnd(b, 100); SetCrc(b, 0); },
       ImageFault::RangeOutsideFile},
      {"only the magic", [](Bytes& b) { b.resize(4); }, ImageFault::RangeOutsideFile},
      {"three bytes of the magic", [](Bytes& b) { b.resize(3); }, ImageFault::NotAnImage},
      {"zero-length file", [](Bytes& b) { b.clear(); }, ImageFault::MapFailed},
      {"read-only file", [](Bytes&) {}, ImageFault::OpenFailed, Setup::ReadOnly},
      {"held open elsewhere, sharing read and write", [](Bytes&) {}, ImageFault::OpenFailed,
       Setup::HeldOpenElsewhere},
      {"missing file", [](Bytes&) {}, ImageFault::OpenFailed, Setup::Missing},
  };

  sim::SimCore core;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder per row keeps a read-only or held file of one row away from the next.
    TestFolder folder;
    const auto hostPath = folder / "image.mi4";
    Bytes bytes = SampleImage();
    row.edit(bytes);
    // For Missing the path is still formed below, but no file stands behind it.
    if (row.setup != Setup::Missing) WriteBytes(hostPath, bytes);
    if (row.setup == Setup::ReadOnly)
      std::filesystem::permissions(hostPath, std::filesystem::perms::owner_read |
                                                 std::filesystem::perms::group_read |
                                                 std::filesystem::perms::others_read);
    const std::u16string path = sim::SimCore::ToSimPath(hostPath);
    // Declared outside the if so that the second handle stays open during the checks; it goes
    // before the folder does, in reverse order of declaration.
    platform::ScopedFile other;
    if (row.setup == Setup::HeldOpenElsewhere) {
      // This handle shares both reading and writing, so a refusal has to come from the sharing
      // that the check itself asks for.
      other = platform::ScopedFile(core.filesApi(),
                             core.filesApi().CreateFile(path.c_str(), platform::kGenericRead,
                                                     platform::kFileShareRead | platform::kFileShareWrite,
                                                     platform::kOpenExisting, 0));
      // Without this handle the row would test a plain file.
      ASSERT_TRUE(other);
    }

    // The call in the message runs only when the comparison fails, to name the fault that was
    // found.
    EXPECT_EQ(host::image::CheckImageFile(core.filesApi(), path), row.expected)
        << host::image::DescribeImageFault(host::image::CheckImageFile(core.filesApi(), path));
    EXPECT_EQ(host::image::ValidateImageFile(core.filesApi(), path), row.expected == ImageFault::None);
    if (row.setup != Setup::Missing) {
      // Compares with the edited bytes, after both calls, so refused images must stay unchanged
      // too.
      EXPECT_EQ(ReadBytes(hostPath), bytes) << "the file was changed";
    }
  }
}

TEST(ValidateImage, LeavesTheFileFreeForTheNextOpen) {
  sim::SimCore core;
  TestFolder folder;
  WriteBytes(folder / "image.mi4", SampleImage());
  const std::u16string path = sim::SimCore::ToSimPath(folder / "image.mi4");
  // Has to succeed first: a run that failed at the open would hold no file anyway and prove
  // nothing.
  ASSERT_TRUE(host::image::ValidateImageFile(core.filesApi(), path));
  EXPECT_FALSE(core.HasOpenFiles(folder.path()));
  // A handle left over from the first run could make this open fail, as in the held-open row
  // above.
  EXPECT_TRUE(host::image::ValidateImageFile(core.filesApi(), path));
}

}  // namespace

}  // namespace nv::tests
