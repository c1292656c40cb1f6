// Reading an image's version block through the simulated PC's streams.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <vector>

#include "EngineWorld.h"
#include "SimCore.h"
#include "TestFolder.h"
#include "image/ImageBuilder.h"
#include "image/ImageFormat.h"
#include "image/ImageVersion.h"

namespace nv::tests {
namespace {

using Bytes = std::vector<unsigned char>;
namespace img = host::image;

// The tests build one example image, edit its bytes, write it to a temporary folder and read the
// version back at three levels. ReadImageVersionFile gives the parsed record with the display
// text, ReadImageVersionBlock the three raw texts, and DecodeVersionBlock works on bare memory
// without a file. Unusable files must give an empty optional. The last test goes through the
// engine, which keeps the path and the last text between calls, so there the order of the calls
// matters.
Bytes WorkedExample() {
  img::ImageRecipe recipe;
  recipe.versionText = "PLT-3.10-AB-2-XY-7-REL";
  recipe.buildDate = "Mar 14 2007";
  recipe.buildText = "Build (125)";
  return img::BuildImage(recipe);
}

class ReadImageVersion : public ::testing::Test {
 protected:
  // Each call replaces the same file, so a path from an earlier call leads to the newest bytes.
  std::u16string Put(const Bytes& bytes) {
    WriteBytes(folder_ / "image.mi4", bytes);
    return sim::SimCore::ToSimPath(folder_ / "image.mi4");
  }
  sim::SimCore core_;
  TestFolder folder_;
};

TEST_F(ReadImageVersion, WorkedExample) {
  const std::optional<host::image::ImageVersion> version =
      host::image::ReadImageVersionFile(core_.filesApi(), Put(WorkedExample()));
  // Stops the test here, since the lines below dereference the optional.
  ASSERT_TRUE(version);
  const host::image::VersionInfo& record = version->record;
  const std::u16string& text = version->displayText;
  // The field "3.10" is read as a decimal number, so its trailing zero is lost; the display text
  // below keeps it as written.
  EXPECT_EQ(record.major, 3.1);
  EXPECT_EQ(record.minor, 2);
  EXPECT_EQ(record.revision, 7);
  // Comes from the parentheses in buildText; the version text holds no build number.
  EXPECT_EQ(record.build, 125);
  EXPECT_EQ(record.tag1, u"AB");
  EXPECT_EQ(record.tag2, u"XY");
  EXPECT_EQ(text, u"Firmware Version:\nPLT-3.10-AB-2-XY-7-REL and Build Date:Mar 14 2007 and Build "
                  u"Number:Build (125)");
}

TEST_F(ReadImageVersion, RefusesWhatIsNoVersionedImage) {
  struct Row {
    const char* name;
    std::function<void(Bytes&)> edit;
  };
  // 747 is one byte less than kMinimumVersionedSize; the next test shows that 748 is enough.
  const Row rows[] = {
      {"747 bytes", [](Bytes& b) { b.resize(747); }},
      {"header only", [](Bytes& b) { b.resize(512); }},
      {"three bytes", [](Bytes& b) { b.resize(3); }},
      {"empty", [](Bytes& b) { b.clear(); }},
      {"other magic", [](Bytes& b) { b[0] = 'X'; }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Bytes bytes = WorkedExample();
    row.edit(bytes);
    EXPECT_FALSE(host::image::ReadImageVersionFile(core_.filesApi(), Put(bytes)));
  }
  EXPECT_FALSE(host::image::ReadImageVersionFile(core_.filesApi(), sim::SimCore::ToSimPath(folder_ / "none.mi4")));
}

TEST_F(ReadImageVersion, CrcIsNotConsultedAndBlockEndIsEnough) {
  Bytes bytes = WorkedExample();
  bytes.resize(img::kMinimumVersionedSize);  // 748: imageEnd now beyond the file, CRC wrong
  const std::optional<host::image::ImageVersionBlock> block =
      host::image::ReadImageVersionBlock(core_.filesApi(), Put(bytes));
  ASSERT_TRUE(block);
  EXPECT_EQ(block->buildText, u"Build (125)");
}

TEST_F(ReadImageVersion, TextsWithoutNulStopAtTheBlockEnd) {
  Bytes bytes = WorkedExample();
  unsigned char* block = bytes.data() + img::kVersionBlockOffset;
  // Every text slot full, no NUL anywhere up to the block end; the bytes after the block are not NUL either.
  std::memset(block + img::kVersionTextSlot, 'v', img::kVersionTextSize);
  // The slots follow each other as version, date, build, so with no NUL a text runs on through the
  // slots behind it.
  std::memset(block + img::kBuildDateSlot, 'd', img::kBuildDateSize);
  std::memset(block + img::kBuildTextSlot, 'b', img::kBuildTextSize);
  // Must come out as U+00E9: one byte gives one character, with no UTF-8 decoding and no sign
  // extension.
  block[img::kBuildTextSlot] = 0xE9;  // widened byte for byte
  // A reader that ran over the block end would bring these X characters into the texts compared
  // below.
  std::memset(bytes.data() + img::kMinimumVersionedSize, 'X', 64);

  const std::optional<host::image::ImageVersionBlock> found =
      host::image::ReadImageVersionBlock(core_.filesApi(), Put(bytes));
  ASSERT_TRUE(found);
  const host::image::ImageVersionBlock& read = *found;
  const std::u16string b = u"\u00E9" + std::u16string(img::kBuildTextSize - 1, u'b');
  // With slots of two bytes each, the build text would be "bb", the date "ddbb" and the version
  // "vvddbb".
  const std::u16string d = std::u16string(img::kBuildDateSize, u'd') + b;
  EXPECT_EQ(read.buildText, b);
  EXPECT_EQ(read.buildDate, d);
  EXPECT_EQ(read.versionText, std::u16string(img::kVersionTextSize, u'v') + d);

  // The decoder alone, on a block that ends exactly where the allocation ends.
  std::vector<unsigned char> exact(block, block + img::kVersionBlockSize);
  EXPECT_EQ(host::image::DecodeVersionBlock(exact.data()).buildText, b);
}

TEST(EngineImage, ReadsAndValidatesTheImageAtImagePath) {
  EngineWorld world;
  TestFolder folder;
  host::CZKPMDFWUpgrade& engine = *world.engine;
  Bytes bytes = WorkedExample();
  WriteBytes(folder / "good.mi4", bytes);
  // Just the magic differs between the two files, so the refusals below come from that byte.
  bytes[0] = 'X';
  WriteBytes(folder / "bad.mi4", bytes);

  EXPECT_EQ(engine.GetImageVersionText(), u"") << "empty until the first successful read";
  engine.SetImagePath(sim::SimCore::ToSimPath(folder / "good.mi4"));
  host::image::VersionInfo record;
  ASSERT_TRUE(engine.ReadImageVersion(record));
  EXPECT_EQ(record.tag2, u"XY");
  const std::u16string shown = engine.GetImageVersionText();
  // 18 is the length of "Firmware Version:" with its line end.
  EXPECT_EQ(shown.substr(0, 18), u"Firmware Version:\n");
  EXPECT_TRUE(engine.ValidateImage());

  engine.SetImagePath(sim::SimCore::ToSimPath(folder / "bad.mi4"));
  // Filled with values no image here holds, to show that a failing read writes nothing to the
  // caller's record.
  host::image::VersionInfo untouched;
  untouched.major = 42;
  untouched.tag1 = u"untouched";
  EXPECT_FALSE(engine.ReadImageVersion(untouched));
  EXPECT_EQ(untouched.major, 42);
  EXPECT_EQ(untouched.tag1, u"untouched");
  EXPECT_EQ(engine.GetImageVersionText(), shown) << "a failing read keeps the last text";
  EXPECT_FALSE(engine.ValidateImage());
}

}  // namespace

}  // namespace nv::tests
