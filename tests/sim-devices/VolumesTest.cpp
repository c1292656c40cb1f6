// The simulated volumes: drive types, free space, copies and deletes under the volume's states, the volume controls.
#include <gtest/gtest.h>

#include <optional>

#include "SimDevicesSupport.h"
#include "StoreFolder.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;

// A PC with a removable volume E:, a fixed drive K: and a 1000-byte file ready to copy. Tests
// build a fresh one for each case, so one row's states cannot reach the next.
struct VolumeWorld {
  // The temporary folder lives in the PC's own store, so pc has to be constructed before temp. The
  // members are declared in that order for this reason.
  explicit VolumeWorld(sim::FileStoreKind kind) : pc(InStore(kind)), temp(pc.core().store()) {
    sim::VolumeSetup setup;
    setup.letter = u'E';
    setup.folder = temp.path() / "E";
    setup.freeBytes = 5ull << 30;  // more than 4 GiB
    volume = pc.volumes().Mount(setup);
    pc.AddFixedDrive(u'K', temp.path() / "K");  // not C: which under Wine is the real system drive
    source = temp.Write("fw.mi4", std::string(1000, 0x42));
    // CopyFile takes paths as the simulated PC sees them, so the source needs converting from its
    // store path first.
    sourcePath = sim::SimCore::ToSimPath(source);
  }
  // Returns the bare result of CopyFile, so a test can expect a refusal as easily as a success.
  // The default call overwrites a file that is already there.
  bool Copy(const char16_t* target = u"E:\\fw.mi4", bool failIfExists = false) {
    return pc.volumesApi().CopyFile(sourcePath.c_str(), target, failIfExists);
  }

  // Destruction runs in reverse, so temp goes while the store inside pc still exists. Moving temp
  // above pc would break both ends of that lifetime.
  sim::SimPC pc;
  StoreFolder temp;
  sim::VolumeId volume = 0;
  std::filesystem::path source;
  std::u16string sourcePath;
};

// Every row in both of the PC's stores: the volume rules must not depend on where the bytes live.
class Volumes : public ::testing::TestWithParam<sim::FileStoreKind> {};
INSTANTIATE_TEST_SUITE_P(Stores, Volumes, ::testing::ValuesIn(BothStores()), StoreParamName());

TEST_P(Volumes, LettersAndDriveTypes) {
  VolumeWorld w(GetParam());
  platform::IVolumes& v = w.pc.volumesApi();
  // Bit 0 stands for A:, which puts E: at bit 4 and K: at bit 10, together 0x410.
  EXPECT_EQ(v.GetLogicalDrives(), (1u << 10) | (1u << 4));
  // A root is a letter and a colon, with or without one backslash, in either case. A bare letter,
  // a path below the root and an empty string are answered like a drive that does not exist.
  const struct {
    const char16_t* root;
    std::uint32_t type;
  } rows[] = {
      {u"E:", platform::kDriveRemovable}, {u"E:\\", platform::kDriveRemovable}, {u"e:", platform::kDriveRemovable},
      {u"K:\\", platform::kDriveFixed},   {u"Q:", platform::kDriveNoRootDir},   {u"E", platform::kDriveNoRootDir},
      {u"E:\\x", platform::kDriveNoRootDir}, {u"", platform::kDriveNoRootDir},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(A(row.root));
    EXPECT_EQ(v.GetDriveType(row.root), row.type);
  }
  // After unmounting, the letter must leave the drive mask and the drive type together.
  w.pc.volumes().Unmount(w.volume);
  EXPECT_EQ(v.GetLogicalDrives(), 1u << 10);
  EXPECT_EQ(v.GetDriveType(u"E:"), platform::kDriveNoRootDir);
}

TEST_P(Volumes, FreeSpaceIsSixtyFourBitAndFollowsCopies) {
  VolumeWorld w(GetParam());
  platform::IVolumes& v = w.pc.volumesApi();
  std::uint64_t free = 0, total = 0;
  ASSERT_TRUE(v.GetDiskFreeSpaceEx(u"E:", &free, &total));
  // 5 GiB is 5368709120 bytes, which does not fit in 32 bits, so a figure cut down to 32 bits
  // would be caught here.
  EXPECT_EQ(free, 5ull << 30);
  ASSERT_TRUE(w.Copy());
  ASSERT_TRUE(v.GetDiskFreeSpaceEx(u"E:\\", &free, &total));
  EXPECT_EQ(free, (5ull << 30) - 1000);
  ASSERT_TRUE(w.Copy());  // overwriting takes no more room
  // The total is optional: a null pointer for it does not make the call fail.
  ASSERT_TRUE(v.GetDiskFreeSpaceEx(u"E:", &free, nullptr));
  EXPECT_EQ(free, (5ull << 30) - 1000);
  // Deleting gives back the 1000 bytes that the first copy took, so the figure returns exactly to
  // its starting value.
  ASSERT_TRUE(v.DeleteFile(u"E:\\fw.mi4"));
  ASSERT_TRUE(v.GetDiskFreeSpaceEx(u"E:", &free, nullptr));
  EXPECT_EQ(free, 5ull << 30);
  EXPECT_TRUE(v.GetDiskFreeSpaceEx(u"K:\\", &free, &total));
  EXPECT_FALSE(v.GetDiskFreeSpaceEx(u"Q:", &free, &total));
}

// Available to the caller, and the volume's size: two figures, as GetDiskFreeSpaceExW gives them.
TEST_P(Volumes, CallerAndTotalFiguresDiffer) {
  struct Row {
    const char* name;
    // No value means that the caller has no quota. Zero could not say this, since it would be a
    // quota with no room at all.
    std::optional<std::uint64_t> callerFree;
    std::uint64_t total;  // 0: the default size
    std::uint64_t reportedAvailable;
    std::uint64_t reportedTotal;
    bool copyFits;  // the 1000-byte file
  };
  const std::uint64_t free = 5ull << 30;
  // The available figure is the smaller of the quota and the free bytes. A quota of 999 reports
  // 999 and refuses the 1000-byte file although gigabytes are free, while a quota of free + 1
  // reports just free. The total ignores the quota.
  const Row rows[] = {
      {"no quota", std::nullopt, 0, free, free + sim::kDefaultUsedBytes, true},
      {"a quota below the free bytes", 999, 0, 999, free + sim::kDefaultUsedBytes, false},
      {"a quota above the free bytes", free + 1, 0, free, free + sim::kDefaultUsedBytes, true},
      {"a size of its own", std::nullopt, 8ull << 30, free, 8ull << 30, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Builds its own PC instead of a VolumeWorld, because the quota and the size have to be in the
    // setup before the volume is mounted.
    sim::SimPC pc(InStore(GetParam()));
    StoreFolder temp(pc.core().store());
    sim::VolumeSetup setup;
    setup.letter = u'E';
    setup.folder = temp.path() / "E";
    setup.freeBytes = free;
    setup.callerFreeBytes = row.callerFree;
    setup.totalBytes = row.total;
    const sim::VolumeId volume = pc.volumes().Mount(setup);
    std::uint64_t available = 0, total = 0;
    ASSERT_TRUE(pc.volumesApi().GetDiskFreeSpaceEx(u"E:", &available, &total));
    EXPECT_EQ(available, row.reportedAvailable);
    EXPECT_EQ(total, row.reportedTotal);
    const fs::path source = temp.Write("fw.mi4", std::string(1000, 0x42));
    EXPECT_EQ(pc.volumesApi().CopyFile(sim::SimCore::ToSimPath(source).c_str(), u"E:\\fw.mi4", false), row.copyFits);
    // The refused row has no file on the volume, so there is nothing to measure or delete.
    if (!row.copyFits) continue;
    // A copy takes its room from both figures, a delete gives it back.
    ASSERT_TRUE(pc.volumesApi().GetDiskFreeSpaceEx(u"E:", &available, &total));
    // With the quota of free + 1, both figures drop by 1000 and the smaller one is free - 1000. If
    // only one of them moved, a row would show the wrong number after the copy.
    EXPECT_EQ(available, row.reportedAvailable - 1000);
    ASSERT_TRUE(pc.volumesApi().DeleteFile(u"E:\\fw.mi4"));
    ASSERT_TRUE(pc.volumesApi().GetDiskFreeSpaceEx(u"E:", &available, &total));
    EXPECT_EQ(available, row.reportedAvailable);
    (void)volume;
  }
}

// "E:fw.mi4" names a file in the current folder of drive E:, which is its root until the process
// makes another folder current there; the volume layer and the files agree.
TEST_P(Volumes, DriveRelativePathsStartAtTheDrivesCurrentFolder) {
  struct Row {
    const char* name;
    std::u16string currentFolder;
    const char16_t* target;
    fs::path landsAt;  // below the volume's folder
  };
  // With sub\deeper current, e:x\fw.mi4 lands in sub\deeper\x. A backslash after the colon starts
  // at the root again, whatever folder is current.
  const Row rows[] = {
      {"root current, relative", u"", u"E:fw.mi4", "fw.mi4"},
      {"sub current, relative", u"sub", u"E:fw.mi4", fs::path("sub") / "fw.mi4"},
      {"sub current, rooted", u"sub", u"E:\\fw.mi4", "fw.mi4"},
      {"deeper current, relative with a folder", u"sub\\deeper", u"e:x\\fw.mi4",
       fs::path("sub") / "deeper" / "x" / "fw.mi4"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    VolumeWorld w(GetParam());
    // One deep path creates the folders that the rows need, so a copy depends only on how its
    // target is resolved.
    w.temp.MakeFolders("E/sub/deeper/x");
    w.pc.core().SetDriveCurrentFolder(u'E', row.currentFolder);
    ASSERT_TRUE(w.Copy(row.target));
    const std::string landsAt = (fs::path("E") / row.landsAt).generic_string();
    EXPECT_TRUE(w.temp.IsFile(landsAt));
    // HostPath must resolve the target to the place where the copy landed. If the two disagreed, a
    // test could look for a file in one folder while the volume wrote it to another.
    EXPECT_EQ(w.pc.core().HostPath(row.target), w.temp.path() / "E" / row.landsAt);
    EXPECT_TRUE(w.pc.volumesApi().DeleteFile(row.target));
    EXPECT_FALSE(w.temp.IsFile(landsAt));
  }
}

TEST_P(Volumes, CopyRules) {
  const struct {
    const char* name;
    // Prepares the volume's state before the copy that is checked. An empty function means that
    // the row starts from the plain world.
    std::function<void(VolumeWorld&)> setup;
    const char16_t* target;
    bool failIfExists;
    bool ok;
  } rows[] = {
      {"plain", {}, u"E:\\fw.mi4", false, true},
      {"lower-case letter", {}, u"e:\\fw.mi4", false, true},
      {"read-only", [](VolumeWorld& w) { w.pc.volumes().SetReadOnly(w.volume, true); }, u"E:\\fw.mi4", false, false},
      {"full", [](VolumeWorld& w) { w.pc.volumes().SetFreeBytes(w.volume, 0); }, u"E:\\fw.mi4", false, false},
      {"one byte short", [](VolumeWorld& w) { w.pc.volumes().SetFreeBytes(w.volume, 999); }, u"E:\\fw.mi4", false,
       false},
      {"exactly the size", [](VolumeWorld& w) { w.pc.volumes().SetFreeBytes(w.volume, 1000); }, u"E:\\fw.mi4", false,
       true},
      {"exists, overwrite", [](VolumeWorld& w) { w.Copy(); }, u"E:\\fw.mi4", false, true},
      {"exists, fail if exists", [](VolumeWorld& w) { w.Copy(); }, u"E:\\fw.mi4", true, false},
      {"gone", [](VolumeWorld& w) { w.pc.volumes().Unmount(w.volume); }, u"E:\\fw.mi4", false, false},
      {"no such drive", {}, u"Q:\\fw.mi4", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VolumeWorld w(GetParam());
    // Calling an empty std::function throws, so rows without a setup must skip it.
    if (row.setup) row.setup(w);
    // The file is 1000 bytes, so 999 free bytes refuse it and exactly 1000 accept it.
    EXPECT_EQ(w.Copy(row.target, row.failIfExists), row.ok);
    if (row.ok) {
      // Looked at only after success. A refused copy may rightly find a file there, as in the row
      // where an earlier copy must not be replaced.
      EXPECT_TRUE(w.temp.IsFile("E/fw.mi4"));
    }
  }
}

TEST_P(Volumes, DeleteRules) {
  VolumeWorld w(GetParam());
  platform::IVolumes& v = w.pc.volumesApi();
  EXPECT_FALSE(v.DeleteFile(u"E:\\fw.mi4"));  // nothing there
  ASSERT_TRUE(w.Copy());
  // The same delete is tried under both states of the volume. It succeeds once read-only is
  // lifted, which shows that the refusal came from that state and left the file in place.
  w.pc.volumes().SetReadOnly(w.volume, true);
  EXPECT_FALSE(v.DeleteFile(u"E:\\fw.mi4"));
  w.pc.volumes().SetReadOnly(w.volume, false);
  EXPECT_TRUE(v.DeleteFile(u"E:\\fw.mi4"));
  EXPECT_FALSE(w.temp.IsFile("E/fw.mi4"));
}

// The engine's eject sequence: ten locks, flush, dismount, allow removal, eject, unlock.
TEST_P(Volumes, ControlsAndTheirRefusals) {
  // Holds the answer to each step of the sequence. Of the ten locks only the last one counts,
  // since nine refusals followed by a success still leave the volume locked.
  struct Outcome {
    bool lastLock, flush, dismount, removal, eject, unlock;
  };
  const struct {
    const char* name;
    // The knobs are filled by position: how many locks to refuse, then whether to refuse the
    // dismount, the removal, the eject and the flush.
    sim::VolumeKnobs knobs;
    // With 1 the removal control itself succeeds and the later eject is the step that fails. With
    // 0 the eject is free to go ahead.
    std::uint8_t prevent;
    // The size passed along with the prevent byte. Zero makes the removal control fail for want of
    // input, yet the eject after it still works.
    std::uint32_t removalInput;
    Outcome expected;
  } rows[] = {
      {"accepts all", {}, 0, 1, {true, true, true, true, true, true}},
      {"every lock refused", {sim::kAlways}, 0, 1, {false, true, true, true, true, false}},
      {"nine locks refused", {9}, 0, 1, {true, true, true, true, true, true}},
      {"dismount refused", {0, true}, 0, 1, {true, true, false, true, true, true}},
      {"removal refused", {0, false, true}, 0, 1, {true, true, true, false, true, true}},
      {"removal without input", {}, 0, 0, {true, true, true, false, true, true}},
      {"removal prevented", {}, 1, 1, {true, true, true, true, false, true}},
      {"eject refused", {0, false, false, true}, 0, 1, {true, true, true, true, false, true}},
      {"flush refused", {0, false, false, false, true}, 0, 1, {true, false, true, true, true, true}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    VolumeWorld w(GetParam());
    w.pc.volumes().SetKnobs(w.volume, row.knobs);
    platform::IDevices& d = w.pc.devicesApi();
    platform::Handle h = d.CreateFile(u"\\\\.\\E:", platform::kGenericRead | platform::kGenericWrite,
                                platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0);
    ASSERT_TRUE(platform::IsValid(h));
    std::uint32_t returned = 0;
    // Sends a control on the open handle without an output buffer. The controls that need no input
    // leave the last two arguments at their defaults.
    auto control = [&](std::uint32_t code, const void* in = nullptr, std::uint32_t inSize = 0) {
      return d.DeviceIoControl(h, code, in, inSize, nullptr, 0, &returned);
    };
    Outcome got{};
    // Sends all ten locks even after one succeeds, so the number of recorded controls is the same
    // for each row. Locking again through the same handle is accepted.
    for (int i = 0; i < 10; ++i) got.lastLock = control(platform::kFsctlLockVolume);
    EXPECT_EQ(w.pc.volumes().IsLocked(w.volume), got.lastLock);
    if (got.lastLock) {
      EXPECT_FALSE(w.Copy());  // a locked volume takes no files
    }
    got.flush = d.FlushFileBuffers(h);
    got.dismount = control(platform::kFsctlDismountVolume);
    got.removal = control(platform::kIoctlStorageMediaRemoval, &row.prevent, row.removalInput);
    got.eject = control(platform::kIoctlStorageEjectMedia);
    // Sent even when no lock was obtained. It then fails, which is why the row with every lock
    // refused expects false here too.
    got.unlock = control(platform::kFsctlUnlockVolume);
    EXPECT_TRUE(d.CloseHandle(h));
    const Outcome& e = row.expected;
    EXPECT_EQ(got.lastLock, e.lastLock);
    EXPECT_EQ(got.flush, e.flush);
    EXPECT_EQ(got.dismount, e.dismount);
    EXPECT_EQ(got.removal, e.removal);
    EXPECT_EQ(got.eject, e.eject);
    EXPECT_EQ(got.unlock, e.unlock);
    // Ten locks, the flush, the dismount, the removal, the eject and the unlock make 15. Refused
    // steps are recorded as well, so the count does not depend on the row.
    EXPECT_EQ(w.pc.volumes().Controls(w.volume).size(), 15u);
    EXPECT_FALSE(w.pc.volumes().IsLocked(w.volume));
  }
}

// A handle can outlive its volume. Requests on it then fail, but it still has to be closed, and
// the close succeeds.
TEST_P(Volumes, HandlesOfAGoneVolumeFail) {
  VolumeWorld w(GetParam());
  platform::IDevices& d = w.pc.devicesApi();
  EXPECT_FALSE(platform::IsValid(d.CreateFile(u"\\\\.\\Q:", platform::kGenericRead, 0, platform::kOpenExisting, 0)));
  // The volume path accepts a lower-case letter, just as the drive roots and copy targets do.
  platform::Handle h = d.CreateFile(u"\\\\.\\e:", platform::kGenericRead, 0, platform::kOpenExisting, 0);
  ASSERT_TRUE(platform::IsValid(h));
  w.pc.volumes().Unmount(w.volume);
  std::uint32_t returned = 0;
  // The handle was valid when it was opened, so this refusal and that of the flush below come from
  // the unmounting in between.
  EXPECT_FALSE(d.DeviceIoControl(h, platform::kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned));
  EXPECT_FALSE(d.FlushFileBuffers(h));
  EXPECT_TRUE(d.CloseHandle(h));
  // Neither the refused open of Q: nor the handle of the unmounted volume may stay in the count.
  EXPECT_EQ(w.pc.usb().OpenHandleCount(), 0);
}

}  // namespace

}  // namespace nv::tests
