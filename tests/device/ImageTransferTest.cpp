// Copying the image into the root of the device's volume after the free-space check, and removing it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "DeviceWorld.h"
#include "image/ImageTransfer.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;

struct TransferWorld : DeviceWorld {
  explicit TransferWorld(std::uint64_t freeBytes = 256ull << 20, std::optional<std::uint64_t> callerFree = {}) {
    sim::SimDeviceOptions options;
    options.startMode = sim::SimDeviceOptions::Mode::Recovery;
    options.volume.letter = u'E';
    options.volume.freeBytes = freeBytes;
    options.volume.callerFreeBytes = callerFree;
    device = &pc.AddStandardDevice(options);
    imageFolder = pc.side().scratch() / "images" / "a" / "b";
    fs::create_directories(imageFolder);
  }
  // An image of size bytes at <scratch>\images\a\b\<name>, the image path from now on.
  fs::path WriteImage(std::size_t size, const std::string& name = "fw.mi4") {
    const fs::path path = imageFolder / name;
    std::ofstream(path, std::ios::binary) << std::string(size, 'i');
    imagePath = sim::SimCore::ToSimPath(path);
    return path;
  }
  bool Copy(const std::u16string& drive) {
    return host::image::CopyImageToDevice(pc.volumesApi(), pc.core().filesApi(), drive, imagePath);
  }
  bool Remove(const std::u16string& drive) {
    return host::image::RemoveImageFromDevice(pc.volumesApi(), drive, imagePath);
  }
  fs::path OnVolume(const std::string& name) const { return device->volumeFolder() / name; }

  sim::SimDevice* device = nullptr;
  fs::path imageFolder;
  std::u16string imagePath;
};

// The room that counts is what the volume has available to the caller, not its size nor what a
// quota keeps from the caller.
TEST(CopyImageToDevice, FreeSpaceMustExceedTheImage) {
  struct Row {
    const char* name;
    std::uint64_t freeBytes;
    std::size_t imageBytes;
    bool copied;
    std::optional<std::uint64_t> callerFree = {};
  };
  const Row rows[] = {
      {"free equals size", 1000, 1000, false},
      {"one byte more", 1001, 1000, true},
      {"more than 4 GiB free", (5ull << 30), 1000, true},
      {"4 GiB and a few bytes free", (4ull << 30) + 10, 1000, true},
      {"no free space", 0, 1000, false},
      {"empty image", 1000, 0, false},
      {"a quota leaves the caller the image's size", 1ull << 30, 1000, false, 1000},
      {"a quota leaves the caller one byte more", 1ull << 30, 1000, true, 1001},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransferWorld world(row.freeBytes, row.callerFree);
    world.WriteImage(row.imageBytes);
    EXPECT_EQ(world.Copy(u"E:"), row.copied);
    EXPECT_EQ(fs::exists(world.OnVolume("fw.mi4")), row.copied);
  }
}

TEST(CopyImageToDevice, LandsInTheRootAndOverwrites) {
  TransferWorld world;
  world.WriteImage(300);
  std::ofstream(world.OnVolume("fw.mi4"), std::ios::binary) << "old";
  ASSERT_TRUE(world.Copy(u"E:"));
  EXPECT_EQ(fs::file_size(world.OnVolume("fw.mi4")), 300u);
  EXPECT_FALSE(fs::exists(world.device->volumeFolder() / "a")) << "the image's folders play no part";
}

// The target is written with its backslash: "E:fw.mi4" would name a file in the drive's current
// folder, which need not be its root.
TEST(CopyImageToDevice, TargetIsTheRootWhateverTheDrivesCurrentFolder) {
  TransferWorld world;
  world.WriteImage(300);
  fs::create_directories(world.device->volumeFolder() / "sub");
  world.pc.core().SetDriveCurrentFolder(u'E', u"sub");
  ASSERT_TRUE(world.Copy(u"E:"));
  EXPECT_TRUE(fs::exists(world.OnVolume("fw.mi4")));
  EXPECT_FALSE(fs::exists(world.device->volumeFolder() / "sub" / "fw.mi4"));
  std::ofstream(world.device->volumeFolder() / "sub" / "fw.mi4") << "x";
  EXPECT_TRUE(world.Remove(u"E:"));
  EXPECT_FALSE(fs::exists(world.OnVolume("fw.mi4")));
  EXPECT_TRUE(fs::exists(world.device->volumeFolder() / "sub" / "fw.mi4"));
}

// A path typed or configured with forward slashes, or with both kinds: the name after the last one.
TEST(CopyImageToDevice, FileNameAfterTheLastSlashOfEitherKind) {
  struct Row {
    const char* name;
    std::u16string separators;  // between the folders a and b and before the name
  };
  const Row rows[] = {{"backslashes", u"\\\\"}, {"forward slashes", u"//"}, {"back then forward", u"\\/"},
                      {"forward then back", u"/\\"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TransferWorld world;
    world.WriteImage(300);
    const std::u16string folder = sim::SimCore::ToSimPath(world.imageFolder.parent_path().parent_path());
    world.imagePath = folder + u"\\a" + row.separators[0] + u"b" + row.separators[1] + u"fw.mi4";
    EXPECT_TRUE(world.Copy(u"E:"));
    if (!fs::exists(world.OnVolume("fw.mi4"))) {
      ADD_FAILURE() << "no fw.mi4 in the volume's root";
      continue;
    }
    EXPECT_EQ(fs::file_size(world.OnVolume("fw.mi4")), 300u);
    EXPECT_TRUE(world.Remove(u"E:"));
    EXPECT_TRUE(fs::is_empty(world.device->volumeFolder()));
  }
}

TEST(CopyImageToDevice, NothingWithoutImageOrDrive) {
  TransferWorld world;
  world.WriteImage(300);
  EXPECT_FALSE(world.Copy(u""));
  world.imagePath = u"";
  EXPECT_FALSE(world.Copy(u"E:"));
  world.imagePath = sim::SimCore::ToSimPath(world.imageFolder / "missing.mi4");
  EXPECT_FALSE(world.Copy(u"E:"));
  EXPECT_TRUE(fs::is_empty(world.device->volumeFolder()));
}

TEST(RemoveImageFromDevice, DeletesOnlyTheImagesName) {
  TransferWorld world;
  world.WriteImage(300);
  std::ofstream(world.OnVolume("fw.mi4")) << "x";
  std::ofstream(world.OnVolume("other.mi4")) << "x";
  EXPECT_FALSE(world.Remove(u""));
  EXPECT_TRUE(fs::exists(world.OnVolume("fw.mi4")));
  EXPECT_TRUE(world.Remove(u"E:"));
  EXPECT_FALSE(fs::exists(world.OnVolume("fw.mi4")));
  EXPECT_TRUE(fs::exists(world.OnVolume("other.mi4")));
  EXPECT_FALSE(world.Remove(u"E:")) << "no such file any more";
}

// A bare file name keeps the target in the root of the volume.
TEST(RemoveImageFromDevice, BareFileNameStaysInTheRoot) {
  TransferWorld world;
  std::ofstream(world.OnVolume("fw.mi4")) << "x";
  world.imagePath = u"fw.mi4";
  EXPECT_TRUE(world.Remove(u"E:"));
}

}  // namespace
}  // namespace nv::tests
