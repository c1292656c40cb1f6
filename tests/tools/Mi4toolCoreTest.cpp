// mi4tool's logic on files that fail at any step: fix-crc leaves an image as it was or correctly fixed, never between.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FakeImageFile.h"
#include "FixCrc.h"
#include "ImageInspection.h"
#include "LittleEndian.h"
#include "MakeImage.h"
#include "TestFolder.h"
#include "image/ImageBuilder.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"

namespace nv::tests {
namespace {

namespace mt = tools::mi4tool;
using Bytes = std::vector<unsigned char>;
using Kind = mt::FixOutcome::Kind;

// The default gives 512 + 3000 = 3512 bytes, the imageEnd and file size that the expected messages
// quote. Seed 7 is also what the MakeImage test asks for when it compares against an image built
// this way.
Bytes Sample(std::size_t bodySize = 3000, const std::string& versionText = "PLT-3.10-AB-2-XY-7-REL") {
  host::image::ImageRecipe recipe;
  recipe.versionText = versionText;
  recipe.buildDate = "Mar 14 2007";
  recipe.buildText = "Build (125)";
  recipe.bodySize = bodySize;
  recipe.seed = 7;
  return host::image::BuildImage(recipe);
}

// A sample whose body byte 1000 was changed after the CRC was written.
Bytes Corrupted() {
  Bytes b = Sample();
  // XOR with a value other than zero changes the byte whatever it held. Offset 1000 lies within
  // 512 to 3512, so the stored CRC is wrong from here on.
  b[1000] ^= 0x5A;
  return b;
}

// Takes a copy, so the caller's image stays broken. The expected CRC comes from the host's own
// routine and not from the tool's repair, which keeps the comparison independent.
Bytes Fixed(Bytes b) {
  host::image::RefreshDataCrc(b);
  return b;
}

// What must hold for the image after the run. NotWritten is for rows whose fault changes the bytes
// itself: a comparison with the original would fail there, so the count of writes is checked
// instead. Damaged asks only that the bytes differ from the original.
enum class After { Identical, Fixed, NotWritten, Damaged };

TEST(FixCrc, AnyFailureLeavesTheImageAsItWasOrCorrectlyFixed) {
  struct Row {
    const char* name;
    // Arms the fake before the repair starts. Reads and writes are counted from 0, so a row picks
    // the step that fails by its call number.
    std::function<void(FakeImageFile&)> fault;
    Kind kind;
    After after;
    // An empty string is found in any message, so such rows leave the wording open.
    const char* says;  // part of the message
  };
  // Read 0 is the header, 1 the body and 2 the header once more; write 0 is the new CRC and 1 the
  // undo. The field is bytes 12 to 15, so limit 12 lets nothing out, 13 one byte and 15 three,
  // while 16 is enough. A refused flush comes after the write: the bytes are right by then, but
  // the outcome is still Failed because the system did not confirm them.
  const Row rows[] = {
      {"no fault", [](FakeImageFile&) {}, Kind::Fixed, After::Fixed, "->"},
      {"size unknown", [](FakeImageFile& f) { f.failSize = true; }, Kind::Failed, After::Identical, "nothing changed"},
      {"header unreadable", [](FakeImageFile& f) { f.failRead = 0; }, Kind::Failed, After::Identical, "injected"},
      {"body unreadable", [](FakeImageFile& f) { f.failRead = 1; }, Kind::Failed, After::Identical, "nothing changed"},
      {"second header read fails", [](FakeImageFile& f) { f.failRead = 2; }, Kind::Failed, After::Identical, ""},
      {"file shrinks during the CRC",
       [](FakeImageFile& f) {
         // The hook runs before the read it is called for, so the body read itself meets the
         // shorter file: 1500 bytes where imageEnd promises 3512.
         f.beforeRead = [](FakeImageFile& g, int call) { if (call == 1) g.bytes.resize(1500); };
       },
       Kind::Failed, After::NotWritten, "ended at 1500"},
      {"imageEnd changes during the CRC",
       [](FakeImageFile& f) {
         // By read 2 the CRC of 512 to 3512 is already computed. With imageEnd now 2000 that value
         // would be wrong for the image, so the repair has to notice the change and write nothing.
         f.beforeRead = [](FakeImageFile& g, int call) { if (call == 2) WriteLe32(g.bytes.data() + 20, 2000); };
       },
       Kind::Failed, After::NotWritten, "changed while"},
      {"path removed or replaced", [](FakeImageFile& f) { f.lost = true; }, Kind::Failed, After::Identical, "lost"},
      {"write refused", [](FakeImageFile& f) { f.failWrite = 0; }, Kind::Failed, After::Identical, "nothing changed"},
      {"size limit 0", [](FakeImageFile& f) { f.sizeLimit = 0; }, Kind::Failed, After::Identical, "nothing changed"},
      {"size limit 12", [](FakeImageFile& f) { f.sizeLimit = 12; }, Kind::Failed, After::Identical, ""},
      {"size limit 13: one byte out, put back", [](FakeImageFile& f) { f.sizeLimit = 13; }, Kind::Failed,
       After::Identical, "put back"},
      {"size limit 15: three bytes out, put back", [](FakeImageFile& f) { f.sizeLimit = 15; }, Kind::Failed,
       After::Identical, "3 of 4"},
      {"size limit 16", [](FakeImageFile& f) { f.sizeLimit = 16; }, Kind::Fixed, After::Fixed, ""},
      {"size limit below the file's size", [](FakeImageFile& f) { f.sizeLimit = 2048; }, Kind::Fixed, After::Fixed,
       ""},
      {"flush refused", [](FakeImageFile& f) { f.failFlush = true; }, Kind::Failed, After::Fixed, "did not confirm"},
      // The one way to end between: the system takes part of the field and then refuses the same
      // bytes back. Said so, never reported as done.
      {"part written, undo refused",
       [](FakeImageFile& f) {
         // The first write gets bytes 12 and 13 out and stops at the limit. The second, which
         // should put them back, is refused outright, so the field is left half new and half old.
         f.sizeLimit = 14;
         f.failWrite = 1;
       },
       Kind::Failed, After::Damaged, "run fix-crc again"},
  };
  const Bytes original = Corrupted();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row works on its own copy, so the damage of one does not reach the next.
    FakeImageFile file(original);
    row.fault(file);
    const mt::FixOutcome outcome = mt::FixDataCrc(file);
    EXPECT_EQ(outcome.kind, row.kind) << outcome.message;
    // The message is compared by part, so the wording around that part can change without breaking
    // the row.
    EXPECT_NE(outcome.message.find(row.says), std::string::npos) << outcome.message;
    switch (row.after) {
      case After::Identical: EXPECT_EQ(file.bytes, original); break;
      case After::Fixed: EXPECT_EQ(file.bytes, Fixed(original)); break;
      // Shows that the repair gave up before its first write.
      case After::NotWritten: EXPECT_EQ(file.writes, 0); break;
      case After::Damaged: EXPECT_NE(file.bytes, original); break;
    }
  }
}

TEST(FixCrc, RefusesWhatIsNoImageAndLeavesARightCrcAlone) {
  struct Row {
    const char* name;
    // Starts from a sound sample, not a corrupted one, so the first row really has nothing to
    // repair.
    std::function<void(Bytes&)> edit;
    Kind kind;
    const char* says;
  };
  // 511 is the highest imageEnd that is still too low, because the header alone takes 512 bytes.
  // 9000 lies beyond the 3512 bytes the sample has.
  const Row rows[] = {
      {"right already", [](Bytes&) {}, Kind::AlreadyRight, "right already"},
      {"no magic", [](Bytes& b) { b[0] = 'X'; }, Kind::NotAnImage, "\"ZKOS\""},
      {"empty", [](Bytes& b) { b.clear(); }, Kind::NotAnImage, "\"ZKOS\""},
      {"shorter than the header", [](Bytes& b) { b.resize(300); }, Kind::NotAnImage, "300 bytes"},
      {"imageEnd below 512", [](Bytes& b) { WriteLe32(b.data() + 20, 511); }, Kind::NotAnImage, "imageEnd 511"},
      {"imageEnd beyond the file", [](Bytes& b) { WriteLe32(b.data() + 20, 9000); }, Kind::NotAnImage,
       "imageEnd 9000 lies beyond the end of the file (3512 bytes)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = Sample();
    row.edit(bytes);
    // The fake gets a copy, and bytes stays behind as the measure for the last check.
    FakeImageFile file(bytes);
    const mt::FixOutcome outcome = mt::FixDataCrc(file);
    EXPECT_EQ(outcome.kind, row.kind);
    EXPECT_NE(outcome.message.find(row.says), std::string::npos) << outcome.message;
    // Counted as well as compared, since writing the same bytes back would leave the image equal
    // and go unseen.
    EXPECT_EQ(file.writes, 0);
    EXPECT_EQ(file.bytes, bytes);
  }
}

// Only the four bytes at 12 change, and the host then takes the image; bytes past imageEnd stay.
TEST(FixCrc, ChangesOnlyDataCrc) {
  Bytes bytes = Corrupted();
  // The file is now 3517 bytes long while imageEnd still says 3512, so these five lie outside the
  // range of the CRC.
  bytes.insert(bytes.end(), {1, 2, 3, 4, 5});
  FakeImageFile file(bytes);
  ASSERT_EQ(mt::FixDataCrc(file).kind, Kind::Fixed);
  // ASSERT, because the loop below uses the old size to index the new bytes.
  ASSERT_EQ(file.bytes.size(), bytes.size());
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (i < 12 || i >= 16) {
      // ASSERT stops at the first difference; EXPECT could print thousands of lines for one
      // shifted image.
      ASSERT_EQ(file.bytes[i], bytes[i]) << "byte " << i;
    }
  EXPECT_EQ(host::image::CheckImageBytes(file.bytes.data(), file.bytes.size()), host::image::ImageFault::None);
}

// The real file: removed or replaced under an open handle, it is not written.
TEST(FixCrc, RealFileRemovedOrReplacedWhileOpenIsNotWritten) {
  TestFolder folder;
  const Bytes original = Corrupted();
  const std::string bad(original.begin(), original.end());
  for (const bool replace : {false, true}) {
    SCOPED_TRACE(replace ? "replaced" : "removed");
    // Creates the file afresh in both rounds; the first round ends with it removed.
    const auto path = folder.Write("fw.mi4", bad);
    mt::OpenResult opened = mt::OpenImageFile(path.string(), mt::OpenMode::Update);
    ASSERT_TRUE(opened.file) << opened.error.Text();
    if (replace) {
      folder.Write("other.mi4", bad);
      // The rename puts another file under the same name, while the open handle keeps referring to
      // the first one. The contents are equal, so the repair cannot tell them apart by their
      // bytes.
      std::filesystem::rename(folder / "other.mi4", path);
    } else {
      std::filesystem::remove(path);
    }
    const mt::FixOutcome outcome = mt::FixDataCrc(*opened.file);
    EXPECT_EQ(outcome.kind, Kind::Failed);
    EXPECT_NE(outcome.message.find(replace ? "another file" : "removed"), std::string::npos) << outcome.message;
    // After a removal nothing is left at the path to compare.
    if (replace) {
      EXPECT_EQ(folder.Read("fw.mi4"), bad);
    }
    // The handle's own file was not written either.
    Bytes through(original.size());
    // Reads through the handle, the one way left to reach the original file once its name is gone.
    // The full count is required, because a short read would leave zeros in the buffer.
    ASSERT_EQ(opened.file->ReadAt(0, through.data(), through.size()).value, through.size());
    EXPECT_EQ(through, original);
  }
}

TEST(InspectImage, JudgesAsTheHostAndSaysWhyWithTheNumbers) {
  struct Row {
    const char* name;
    std::function<void(Bytes&)> edit;
    bool valid;
    // Part of the expected reason; empty for the valid rows, where it matches anything.
    const char* reason;
  };
  // The sample is 3512 bytes long, so cutting it to 2000 loses 1512. A file of 700 bytes is
  // truncated as well, but the reason expected is the version block that ends at 748. The hundred
  // bytes behind imageEnd change nothing in the verdict.
  const Row rows[] = {
      {"valid", [](Bytes&) {}, true, ""},
      {"empty", [](Bytes& b) { b.clear(); }, false, "the file is empty (0 bytes)"},
      {"three bytes", [](Bytes& b) { b.resize(3); }, false, "3 bytes, too short"},
      {"wrong magic", [](Bytes& b) { b[3] = 'Z'; }, false, "begins with \"ZKOZ\"), so Norvane.exe cannot read its version (status 8)"},
      {"ends in the version block", [](Bytes& b) { b.resize(700); }, false, "700 bytes and ends before the version block does (at 748)"},
      {"imageEnd below 512", [](Bytes& b) { WriteLe32(b.data() + 20, 100); }, false, "imageEnd 100 lies below 512"},
      {"truncated", [](Bytes& b) { b.resize(2000); }, false,
       "imageEnd 3512 lies beyond the end of the file (2000 bytes): the image is truncated by 1512 bytes"},
      {"CRC differs", [](Bytes& b) { WriteLe32(b.data() + 12, 0x12345678); }, false,
       "but dataCrc holds 0x12345678"},
      {"bytes after imageEnd do not count", [](Bytes& b) { b.resize(b.size() + 100, 0xAB); }, true, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = Sample();
    row.edit(bytes);
    FakeImageFile file(bytes);
    const mt::IoResult<mt::ImageReport> report = mt::InspectImage(file);
    // A bad image is still a report: ok() speaks of reading the file, valid of what was read.
    ASSERT_TRUE(report.ok());
    EXPECT_EQ(report.value.valid, row.valid);
    EXPECT_NE(report.value.reason.find(row.reason), std::string::npos) << report.value.reason;
    // The same verdict as the host's own check (which also needs the version block).
    const bool host = host::image::CheckImageBytes(bytes.data(), bytes.size()) == host::image::ImageFault::None &&
                      bytes.size() >= host::image::kMinimumVersionedSize;
    // Ties the tool to the host for each row, so a change to the rules of one that the other does
    // not follow shows up here.
    EXPECT_EQ(report.value.valid, host);
  }
  FakeImageFile unreadable(Sample());
  // The second read fails, and the result has to be an error instead of a report that calls the
  // image bad.
  unreadable.failRead = 1;
  EXPECT_FALSE(mt::InspectImage(unreadable).ok());
}

TEST(InspectImage, WarnsOfWhatDevicesRefuseAndWhatTheCrcDoesNotCover) {
  struct Row {
    const char* name;
    std::string versionText;
    // May be empty, as in the rows where the version text alone causes the warning.
    std::function<void(Bytes&)> edit;
    const char* warning;
  };
  // The build date slot is the 12 bytes from 104 to 115 of the version block, and the build text
  // starts at 116; filling the slot leaves no room for the NUL. The edits inside the block also
  // make the stored CRC stale, so the warnings have to appear for an image that is not valid too.
  // The literal is split after \xC9 because the B would otherwise be read as one more hex digit.
  const Row rows[] = {
      {"empty tag1", "PLT-3.10--2-XY-7-REL", {}, "empty tag1 (field 2): every device would refuse the image (status 4)"},
      {"no tag2", "PLT-3.10-AB", {}, "empty tag2"},
      {"non-ASCII version text", "PLT-3.10-\xC9" "B-2-XY-7-REL", {}, "0xC9 at position 9"},
      {"non-ASCII build date", "PLT-3.10-AB-2-XY-7-REL", [](Bytes& b) { b[512 + 104] = 0xE9; }, "the build date holds"},
      {"bytes after imageEnd", "PLT-3.10-AB-2-XY-7-REL", [](Bytes& b) { b.resize(b.size() + 7); },
       "7 bytes after imageEnd (3512) are not covered by dataCrc"},
      {"slot without NUL", "PLT-3.10-AB-2-XY-7-REL",
       [](Bytes& b) { std::fill(b.begin() + 512 + 104, b.begin() + 512 + 116, 'x'); },
       "the build date fills its 12-byte slot without a NUL and runs on into the build text"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = Sample(3000, row.versionText);
    // Calling an empty std::function throws, hence the test before it.
    if (row.edit) row.edit(bytes);
    FakeImageFile file(bytes);
    const mt::ImageReport report = mt::InspectImage(file).value;
    // The warnings are joined, so a row passes wherever its warning stands and whatever else is
    // reported.
    std::string all;
    for (const std::string& w : report.warnings) all += w + "\n";
    EXPECT_NE(all.find(row.warning), std::string::npos) << all;
  }
  // The counterpart to the rows: an untouched sample must give no warning at all.
  FakeImageFile clean(Sample());
  EXPECT_TRUE(mt::InspectImage(clean).value.warnings.empty());
}

// A file that cannot be opened gives an empty result, which then fails the comparison with the
// expected image.
Bytes ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Uses the same texts as the sample. The body is left for the caller to choose, either a size with
// a seed or a file.
mt::MakeRequest Request(const std::filesystem::path& output) {
  mt::MakeRequest r;
  r.output = output.string();
  r.versionText = "PLT-3.10-AB-2-XY-7-REL";
  r.buildDate = "Mar 14 2007";
  r.buildText = "Build (125)";
  return r;
}

// Written piece by piece, a seeded image is the sample the tests build in memory, byte for byte.
TEST(MakeImage, SeededBodyIsTheSampleImage) {
  TestFolder folder;
  // 236 is the version block with nothing behind it. The last size is odd, so it is no multiple of
  // an even piece size and has to end in a partial piece.
  for (const std::size_t bodySize : {std::size_t{236}, std::size_t{3000}, std::size_t{(1 << 20) + 17}}) {
    SCOPED_TRACE(bodySize);
    mt::MakeRequest request = Request(folder / "fw.mi4");
    request.bodySize = bodySize;
    request.seed = 7;
    ASSERT_EQ(mt::MakeImage(request).kind, mt::MakeOutcome::Kind::Made);
    // The fields are filled by position: the three texts, the body size and then the seed, which
    // must equal the one in the request.
    host::image::ImageRecipe recipe{request.versionText, request.buildDate, request.buildText, bodySize, 7};
    EXPECT_EQ(ReadAll(folder / "fw.mi4"), host::image::BuildImage(recipe));
  }
}

TEST(MakeImage, BodyFileFollowsTheVersionBlock) {
  TestFolder folder;
  const std::string payload = "the real payload \x01\x02\x03 of some firmware";
  folder.Write("payload.bin", payload);
  mt::MakeRequest request = Request(folder / "fw.mi4");
  request.bodyFile = (folder / "payload.bin").string();
  ASSERT_EQ(mt::MakeImage(request).kind, mt::MakeOutcome::Kind::Made);
  const Bytes image = ReadAll(folder / "fw.mi4");
  ASSERT_EQ(image.size(), 748 + payload.size());
  EXPECT_EQ(std::string(image.begin() + 748, image.end()), payload);
  // imageEnd has to reach the last payload byte; a lower value would leave the rest outside the
  // CRC.
  EXPECT_EQ(ReadLe32(image.data() + 20), image.size());
  EXPECT_EQ(host::image::CheckImageBytes(image.data(), image.size()), host::image::ImageFault::None);
}

TEST(MakeImage, RefusalsAndFailuresLeaveTheOutputAsItWas) {
  TestFolder folder;
  struct Row {
    const char* name;
    // Spoils one thing in a request that is otherwise good.
    std::function<void(mt::MakeRequest&)> edit;
    mt::MakeOutcome::Kind kind;
    const char* says;
  };
  // Refused stands for a request that cannot make a usable image, Failed for a file that could not
  // be opened or created. The date has 18 characters where the 12-byte slot holds 11 and a NUL.
  const Row rows[] = {
      {"empty tags", [](mt::MakeRequest& r) { r.versionText = "PLT-3.10"; }, mt::MakeOutcome::Kind::Refused,
       "empty tag1"},
      {"non-ASCII", [](mt::MakeRequest& r) { r.versionText = "PLT-3.10-\xC3\xA9-2-XY-7-"; },
       mt::MakeOutcome::Kind::Refused, "outside ASCII"},
      {"text too long", [](mt::MakeRequest& r) { r.buildDate = "Wednesday 14 March"; },
       mt::MakeOutcome::Kind::Refused, "at most 11 fit"},
      {"body file missing", [&](mt::MakeRequest& r) { r.bodyFile = (folder / "none.bin").string(); },
       mt::MakeOutcome::Kind::Failed, "No such file"},
      {"body file too large",
       [&](mt::MakeRequest& r) {
         // Sparse: no disk is used for it.
         const auto big = folder / "big.bin";
         // The stream is a temporary and closes at the end of this statement, so the file exists
         // and is closed before it is resized.
         std::ofstream(big, std::ios::binary).put('x');
         // The version block's 236 bytes count as part of the body, so the largest file that fits
         // is the maximum less 236. This one is a single byte larger.
         std::filesystem::resize_file(big, mt::kMaximumBodySize - 236 + 1);
         r.bodyFile = big.string();
       },
       mt::MakeOutcome::Kind::Refused, "too large"},
      {"no folder for the output", [&](mt::MakeRequest& r) { r.output = (folder / "none" / "fw.mi4").string(); },
       mt::MakeOutcome::Kind::Failed, "No such file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Sets the old content again for each row, so a refused or failed run can be seen to have left
    // it alone.
    folder.Write("fw.mi4", "what was there");
    mt::MakeRequest request = Request(folder / "fw.mi4");
    row.edit(request);
    const mt::MakeOutcome outcome = mt::MakeImage(request);
    EXPECT_EQ(outcome.kind, row.kind);
    EXPECT_NE(outcome.message.find(row.says), std::string::npos) << outcome.message;
    EXPECT_EQ(folder.Read("fw.mi4"), "what was there");
    std::size_t files = 0;
    // Adds 1 for each regular file. Two are allowed: fw.mi4 itself and big.bin, which stays in the
    // folder after the row that creates it.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) files += entry.is_regular_file();
    EXPECT_LE(files, 2u) << "a partial file was left behind";
  }
  // Asked to, it builds what devices would refuse, and says so.
  mt::MakeRequest forced = Request(folder / "fw.mi4");
  forced.versionText = "PLT-3.10";
  forced.force = true;
  const mt::MakeOutcome outcome = mt::MakeImage(forced);
  EXPECT_EQ(outcome.kind, mt::MakeOutcome::Kind::Made);
  // This text lacks both tags, and two notes are expected for it.
  EXPECT_EQ(outcome.notes.size(), 2u);
}

}  // namespace
}  // namespace nv::tests
