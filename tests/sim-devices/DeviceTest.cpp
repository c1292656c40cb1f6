// The simulated device on the virtual clock: version replies, the recovery round trip, and every fault knob.
#include <gtest/gtest.h>

#include "DeviceBroadcast.h"
#include "SimDevicesSupport.h"
#include "StoreFolder.h"

namespace nv::tests {
namespace {

using Options = sim::SimDeviceOptions;

// A PC with one player (knobs applied), its files in the given store, and the engine's moves as plain calls.
struct DeviceWorld {
  // The knobs change the options before the device is added, since the device is created from
  // them. The default is an empty function, which leaves the standard options.
  explicit DeviceWorld(const std::function<void(Options&)>& knobs = {},
                       sim::FileStoreKind files = sim::FileStoreKind::Host)
      : pc(InStore(files)), temp(pc.core().store()), player(Add(pc, knobs)) {}
  // This is static because the constructor calls it to obtain the device that player is then bound
  // to. Calling an empty std::function would throw, hence the test before the call.
  static sim::SimDevice& Add(sim::SimPC& pc, const std::function<void(Options&)>& knobs) {
    Options o;
    if (knobs) knobs(o);
    return pc.AddStandardDevice(o);
  }

  // Sends one descriptor request of type 0xEF to the player's port through a newly opened hub. The
  // index selects the request: 0xA1 reads the version, and 0xA3 followed by 0xA2 asks for
  // recovery. Both outputs are optional and are filled even if the request fails. In a version
  // reply, byte 12 is the text length, byte 13 the tag, and the text starts at byte 14.
  bool Request(std::uint8_t index, std::vector<std::uint8_t>* out = nullptr, std::uint32_t* returned = nullptr) {
    HubClient hub(pc.devicesApi(), RootHubName());
    std::vector<std::uint8_t> buffer;
    std::uint32_t count = 0;
    const bool ok = hub.Descriptor(port, 0xEF, index, buffer, &count);
    if (out) *out = buffer;
    if (returned) *returned = count;
    return ok;
  }
  // The order counts, and nothing may come between the two requests; the RecoveryKnobs rows show
  // that 0xA2 alone or after 0xA1 changes nothing. The results are ignored here, so callers check
  // the device's state.
  void EnterRecovery() {
    Request(0xA3);
    Request(0xA2);
  }
  // Moves the virtual clock, which is what makes the device's delayed steps happen.
  void Wait(std::uint32_t ms) { pc.core().Sleep(ms); }
  // Writes the image to the temporary store first and then copies it to E: through the simulated
  // file call, as a program on the PC would. The volume must already be mounted. A failed ASSERT
  // leaves only this helper, not the calling test.
  void PutImage(const std::vector<std::uint8_t>& image, const char* name = "fw.mi4") {
    temp.Write(name, std::string(image.begin(), image.end()));
    const std::u16string source = temp.SimPath(name);
    ASSERT_TRUE(pc.volumesApi().CopyFile(source.c_str(), (u"E:\\" + U(name)).c_str(), false));
  }
  // Lock, flush, dismount, allow removal, eject: the engine's order; the eject's outcome.
  bool Eject(char16_t letter = u'E') {
    platform::IDevices& d = pc.devicesApi();
    // For E this gives \\.\E:, the volume itself rather than its root folder.
    const std::u16string path = std::u16string(u"\\\\.\\") + letter + u":";
    platform::Handle h = d.CreateFile(path.c_str(), platform::kGenericRead | platform::kGenericWrite,
                                platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0);
    // Without a volume at the letter there is nothing to eject, and this counts as a refusal.
    if (!platform::IsValid(h)) return false;
    std::uint32_t returned = 0;
    // The request takes a flag that prevents removal, so 0 permits it.
    const std::uint8_t allow = 0;
    d.DeviceIoControl(h, platform::kFsctlLockVolume, nullptr, 0, nullptr, 0, &returned);
    d.FlushFileBuffers(h);
    d.DeviceIoControl(h, platform::kFsctlDismountVolume, nullptr, 0, nullptr, 0, &returned);
    d.DeviceIoControl(h, platform::kIoctlStorageMediaRemoval, &allow, 1, nullptr, 0, &returned);
    // The outcome is kept until the end because the volume must still be unlocked and its handle
    // closed, even after a refusal. The results of the other steps do not affect the return value.
    const bool ejected = d.DeviceIoControl(h, platform::kIoctlStorageEjectMedia, nullptr, 0, nullptr, 0, &returned);
    d.DeviceIoControl(h, platform::kFsctlUnlockVolume, nullptr, 0, nullptr, 0, &returned);
    d.CloseHandle(h);
    return ejected;
  }
  // Reads the capabilities of the first USB device listed. It returns 0 if none is listed, which
  // is what the tests expect while the player is away.
  std::uint32_t Capabilities() {
    platform::IDevices& d = pc.devicesApi();
    platform::DevInfoSet set = d.SetupDiGetClassDevs(&platform::kGuidDevInterfaceUsbDevice, 0x12);
    platform::DevInfoData data;
    std::uint32_t caps = 0;
    std::uint8_t buffer[4];
    // The property is read only if the enumeration found a device, because data is not filled
    // otherwise.
    if (d.SetupDiEnumDeviceInfo(set, 0, &data) &&
        d.SetupDiGetDeviceRegistryProperty(set, data, platform::kSpdrpCapabilities, nullptr, buffer, 4, nullptr))
      caps = nv::ReadLe32(buffer);
    d.SetupDiDestroyDeviceInfoList(set);
    return caps;
  }
  // Broadcasts as (event code, unit mask).
  std::vector<std::pair<std::uintptr_t, std::uint32_t>> Broadcasts() {
    // Every record is checked for its message, size and volume type on the way, so a test that
    // compares the list also checks the raw layout.
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> out;
    for (const auto& b : pc.broadcasts()) {
      EXPECT_EQ(b.message, platform::kWmDeviceChange);
      EXPECT_EQ(b.record.size(), platform::DevBroadcastVolume::kSize);
      EXPECT_EQ(nv::ReadLe32(&b.record[platform::DevBroadcastVolume::kSizeField]), 20u);
      EXPECT_EQ(nv::ReadLe32(&b.record[platform::DevBroadcastVolume::kDeviceType]), platform::dbt::kDevtypVolume);
      out.emplace_back(b.wParam, nv::ReadLe32(&b.record[platform::DevBroadcastVolume::kUnitMask]));
    }
    return out;
  }

  // The order of these members matters: temp and player are initialised from pc, and C++
  // initialises members in the order they are declared.
  sim::SimPC pc;
  StoreFolder temp;
  sim::SimDevice& player;
  std::uint32_t port = 1;
};

// The rows where the device reads and removes what lies on its volume, in both of the PC's stores.
class DeviceVolume : public ::testing::TestWithParam<sim::FileStoreKind> {};
// Each DeviceVolume test runs once for every store in BothStores().
INSTANTIATE_TEST_SUITE_P(Stores, DeviceVolume, ::testing::ValuesIn(BothStores()), StoreParamName());

// Drive masks have one bit per letter starting with A at bit 0, so E is bit 4, 0x10.
constexpr std::uint32_t kE = 1u << 4;
const std::pair<std::uintptr_t, std::uint32_t> kArrivalE{platform::dbt::kDeviceArrival, kE};
const std::pair<std::uintptr_t, std::uint32_t> kRemovalE{platform::dbt::kDeviceRemoveComplete, kE};
using State = sim::SimDevice::State;

// One full pass: normal, away, recovery with a volume, image copied, ejected, and back to normal
// with the new version. Each step needs the state left by the one before.
TEST(Device, RecoveryRoundTripTakesTheImageIn) {
  DeviceWorld w;
  EXPECT_EQ(w.Capabilities(), 0x94u);
  w.EnterRecovery();
  EXPECT_EQ(w.player.state(), State::Away);
  EXPECT_EQ(w.pc.usb().AtPort(w.pc.RootHub(), 1), 0u);  // node and port gone
  EXPECT_FALSE(w.Request(0xA1));

  // The default delay is 3000 ms. One millisecond earlier there is still no broadcast, which also
  // shows that leaving normal mode sends none: there was no volume to remove.
  w.Wait(2999);
  EXPECT_TRUE(w.Broadcasts().empty());
  w.Wait(1);
  ASSERT_EQ(w.player.state(), State::Recovery);
  EXPECT_EQ(w.Capabilities(), 0x04u);
  EXPECT_EQ(w.Broadcasts(), (std::vector{kArrivalE}));
  EXPECT_EQ(w.pc.volumesApi().GetLogicalDrives() & kE, kE);
  EXPECT_EQ(w.pc.volumesApi().GetDriveType(u"E:\\"), platform::kDriveRemovable);
  EXPECT_EQ(A(w.pc.registry().MountRecord(u'E')),
            "\\??\\STORAGE#RemovableMedia#7&1C3A5E&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_FALSE(w.Request(0xA1));  // the loader has no vendor channel

  // The device reports the first text followed by the bracketed number of the second, so "Build
  // 2024" does not appear in the version expected below.
  w.PutImage(MakeImage("PLT-3.07-AB-2-XY-0-REL", "Build 2024 (120)"));
  EXPECT_TRUE(w.Eject());
  EXPECT_EQ(w.Broadcasts(), (std::vector{kArrivalE, kRemovalE}));
  EXPECT_EQ(w.pc.volumesApi().GetLogicalDrives() & kE, 0u);
  EXPECT_TRUE(w.player.HasEvent(sim::SimEventKind::ImageAccepted));

  // After a good image the device needs up to 5000 ms to return with its normal firmware.
  w.Wait(5000);
  ASSERT_EQ(w.player.state(), State::Normal);
  EXPECT_EQ(w.Capabilities(), 0x94u);
  std::vector<std::uint8_t> out;
  ASSERT_TRUE(w.Request(0xA1, &out));
  const std::string expected = "PLT-3.07-AB-2-XY-0-REL (120)";
  // The length byte at 12 bounds the text, because the buffer may be longer than the reply.
  EXPECT_EQ(std::string(out.begin() + 14, out.begin() + 14 + out[12]), expected);
  EXPECT_EQ(w.player.versionText(), expected);
}

TEST(Device, VersionReplies) {
  const std::string text = "PLT-3.06-AB-2-XY-9-REL (118)";
  const struct {
    const char* name;
    sim::VersionReply reply;
    std::vector<std::uint8_t> raw;
    bool ok;
    std::uint32_t returned;
    std::uint8_t tag;
  } rows[] = {
      {"normal", sim::VersionReply::Normal, {}, true, static_cast<std::uint32_t>(14 + text.size()), 0x5A},
      {"no reply", sim::VersionReply::None, {}, false, 0, 0},
      {"short", sim::VersionReply::Short, {}, true, 13, 0},
      {"wrong tag", sim::VersionReply::WrongTag, {}, true, static_cast<std::uint32_t>(14 + text.size()), 0x5B},
      {"empty payload", sim::VersionReply::Raw, {0, 0x5A}, true, 14, 0x5A},
      {"longer than wLength", sim::VersionReply::Raw, std::vector<std::uint8_t>(600, 0x5A), true, 12 + 522, 0x5A},
  };
  // A fresh world for each row keeps one reply setting from reaching the next.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld w([&](Options& o) {
      o.versionReply = row.reply;
      o.rawReply = row.raw;
    });
    std::vector<std::uint8_t> out;
    std::uint32_t returned = 0;
    ASSERT_EQ(w.Request(0xA1, &out, &returned), row.ok);
    // A request that failed has no reply to check.
    if (!row.ok) continue;
    // The count includes the 12 bytes in front of the reply. The 28-character version gives 12 + 2
    // + 28 = 42, and the 600-byte raw reply is cut to 522, giving 534.
    EXPECT_EQ(returned, row.returned);
    // In the short row only 13 bytes count as returned, so byte 13 lies past the reply and reads
    // as 0.
    EXPECT_EQ(out[13], row.tag);
  }
}

TEST(Device, RecoveryKnobs) {
  const struct {
    const char* name;
    std::function<void(Options&)> knobs;
    std::vector<std::uint8_t> requests;  // 0xEF/index in order
    std::uint32_t waitMs;
    State state;
    // 0 means that no device is listed, as in the rows where the player is still away.
    std::uint32_t capabilities;
    std::uint32_t mask;  // of E: in the logical drives
    // Counts arrivals only, since no row ejects. Without a drive letter there is no volume
    // broadcast either.
    std::size_t broadcasts;
    bool record;
  } rows[] = {
      {"standard", {}, {0xA3, 0xA2}, 3000, State::Recovery, 0x04, kE, 1, true},
      {"ignores the request", [](Options& o) { o.ignoresRecoveryRequest = true; }, {0xA3, 0xA2}, 3000, State::Normal,
       0x94, 0, 0, false},
      {"0xA2 alone", {}, {0xA2}, 3000, State::Normal, 0x94, 0, 0, false},
      {"something between", {}, {0xA3, 0xA1, 0xA2}, 3000, State::Normal, 0x94, 0, 0, false},
      {"never comes back", [](Options& o) { o.neverReturns = true; }, {0xA3, 0xA2}, 200000, State::Away, 0, 0, 0,
       false},
      {"late, not yet", [](Options& o) { o.recoveryDelayMs = 130000; }, {0xA3, 0xA2}, 120000, State::Away, 0, 0, 0,
       false},
      {"late", [](Options& o) { o.recoveryDelayMs = 130000; }, {0xA3, 0xA2}, 130000, State::Recovery, 0x04, kE, 1,
       true},
      {"other capabilities", [](Options& o) { o.recoveryCapabilities = 0x84; }, {0xA3, 0xA2}, 3000, State::Recovery,
       0x84, kE, 1, true},
      {"no drive letter", [](Options& o) { o.volume.letter = 0; }, {0xA3, 0xA2}, 3000, State::Recovery, 0x04, 0, 0,
       false},
      {"no record", [](Options& o) { o.volume.record = sim::SimVolumeOptions::Record::None; }, {0xA3, 0xA2}, 3000,
       State::Recovery, 0x04, kE, 1, false},
      {"normal firmware 0x14", [](Options& o) { o.normalCapabilities = 0x14; }, {}, 0, State::Normal, 0x14, 0, 0,
       false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld w(row.knobs);
    // A row without requests checks the device as it was plugged in.
    for (std::uint8_t index : row.requests) w.Request(index);
    // The two late rows use the same 130000 ms delay and look at 120000 and at 130000, so they pin
    // the return from both sides.
    w.Wait(row.waitMs);
    EXPECT_EQ(w.player.state(), row.state);
    EXPECT_EQ(w.Capabilities(), row.capabilities);
    EXPECT_EQ(w.pc.volumesApi().GetLogicalDrives() & kE, row.mask);
    EXPECT_EQ(w.pc.broadcasts().size(), row.broadcasts);
    // The mount record is separate from the drive letter: in the "no record" row E: is present and
    // announced, yet the registry has nothing for it.
    EXPECT_EQ(!w.pc.registry().MountRecord(u'E').empty(), row.record);
  }
}

TEST(Device, RecordNamesChildOrGrandchildAndMountsFixed) {
  DeviceWorld w([](Options& o) {
    o.volume.record = sim::SimVolumeOptions::Record::Child;
    o.volume.underscoreRecord = true;
    o.volume.driveType = platform::kDriveFixed;
    o.volume.letter = u'G';
  });
  w.EnterRecovery();
  w.Wait(3000);
  EXPECT_EQ(A(w.pc.registry().MountRecord(u'G')),
            "_??_USBSTOR#Disk&Ven_PMD&Prod_Recovery&Rev_1.00#0123456789AB&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
  // A fixed drive type changes what GetDriveType reports but not the broadcast: the arrival still
  // comes, with bit 6 for G.
  EXPECT_EQ(w.pc.volumesApi().GetDriveType(u"G:"), platform::kDriveFixed);
  EXPECT_EQ(w.Broadcasts(),
            (std::vector<std::pair<std::uintptr_t, std::uint32_t>>{{platform::dbt::kDeviceArrival, 1u << 6}}));
}

TEST_P(DeviceVolume, AfterTheEject) {
  const auto image = MakeImage("PLT-3.07-AB-2-XY-0-REL", "(120)");
  auto bad = image;
  // One bit is flipped after the image was built, so its checksum no longer matches. The device
  // must then act as if there were no image.
  bad[800] ^= 1;
  const struct {
    const char* name;
    std::function<void(Options&)> knobs;
    std::vector<std::uint8_t> image;
    bool ejected;
    // The refused eject that leaves anyway needs 1000 ms to go and 5000 ms to return, hence 6000.
    // The 60000 ms rows show that nothing more happens even after a long wait.
    std::uint32_t waitMs;
    State state;
    // The version stays the old one in every row where no valid image was taken in.
    std::string version;
    std::size_t broadcasts;  // arrival, removal, arrival again
  } rows[] = {
      {"valid image", {}, image, true, 5000, State::Normal, "PLT-3.07-AB-2-XY-0-REL (120)", 2},
      {"no image: back in recovery", {}, {}, true, 5000, State::Recovery, "PLT-3.06-AB-2-XY-9-REL (118)", 3},
      {"bad CRC: back in recovery", {}, bad, true, 5000, State::Recovery, "PLT-3.06-AB-2-XY-9-REL (118)", 3},
      {"no image: old firmware", [](Options& o) { o.noImage = Options::NoImage::OldFirmware; }, {}, true, 5000,
       State::Normal, "PLT-3.06-AB-2-XY-9-REL (118)", 2},
      {"no image: stays away", [](Options& o) { o.noImage = Options::NoImage::StaysAway; }, {}, true, 60000,
       State::Away, "PLT-3.06-AB-2-XY-9-REL (118)", 2},
      {"eject refused, stays", [](Options& o) { o.volume.knobs.refuseEject = true; }, image, false, 60000,
       State::Recovery, "PLT-3.06-AB-2-XY-9-REL (118)", 1},
      {"eject refused, leaves anyway",
       [](Options& o) {
         o.volume.knobs.refuseEject = true;
         o.leavesAfterRefusedEjectMs = 1000;
       },
       image, false, 6000, State::Normal, "PLT-3.07-AB-2-XY-0-REL (120)", 2},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld w(row.knobs, GetParam());
    w.EnterRecovery();
    w.Wait(3000);
    // This stops the test early, because copying the image and ejecting both need the volume at
    // E:.
    ASSERT_EQ(w.player.state(), State::Recovery);
    // An empty vector means that no file is copied at all, not that an empty file is.
    if (!row.image.empty()) w.PutImage(row.image);
    EXPECT_EQ(w.Eject(), row.ejected);
    w.Wait(row.waitMs);
    EXPECT_EQ(w.player.state(), row.state);
    EXPECT_EQ(w.player.versionText(), row.version);
    EXPECT_EQ(w.pc.broadcasts().size(), row.broadcasts);
  }
}

// Two valid images that only the host could leave side by side: the first by the volume's name
// order, which ignores case, is taken in.
TEST_P(DeviceVolume, TakesTheFirstImageInTheVolumesNameOrder) {
  DeviceWorld w({}, GetParam());
  w.EnterRecovery();
  w.Wait(3000);
  ASSERT_EQ(w.player.state(), State::Recovery);
  sim::FileStore& store = w.pc.core().store();
  // Writes straight into the store behind the volume, bypassing the simulated CopyFile.
  auto put = [&store](const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    store.WriteAll(path, std::string(bytes.begin(), bytes.end()));
  };
  // B.MI4 is written first and also sorts first by character code, as 'B' is 0x42 and 'a' is 0x61.
  // Only an order that ignores case puts a.mi4 in front, so the version tells which rule was used.
  put(w.player.volumeFolder() / "B.MI4", MakeImage("PLT-3.08-AB-2-XY-0-REL", "(130)"));
  put(w.player.volumeFolder() / "a.mi4", MakeImage("PLT-3.07-AB-2-XY-0-REL", "(120)"));
  EXPECT_TRUE(w.Eject());
  w.Wait(5000);
  EXPECT_EQ(w.player.versionText(), "PLT-3.07-AB-2-XY-0-REL (120)");
  // Only the image taken in is removed; the other file stays on the volume.
  EXPECT_EQ(store.Stat(w.player.volumeFolder() / "B.MI4").kind, sim::StoreEntry::Kind::File);
  EXPECT_EQ(store.Stat(w.player.volumeFolder() / "a.mi4").kind, sim::StoreEntry::Kind::None);
}

TEST(Device, LeavesAfterRefusedEjectOnlyAfterTheDelay) {
  DeviceWorld w([](Options& o) {
    o.volume.knobs.refuseEject = true;
    o.leavesAfterRefusedEjectMs = 1000;
  });
  w.EnterRecovery();
  w.Wait(3000);
  EXPECT_FALSE(w.Eject());
  // The delay counts from the refused eject at 3000 ms. At 3999 the volume is still there, and at
  // 4000 the removal is broadcast.
  w.Wait(999);
  EXPECT_EQ(w.Broadcasts(), (std::vector{kArrivalE}));
  w.Wait(1);
  EXPECT_EQ(w.Broadcasts(), (std::vector{kArrivalE, kRemovalE}));
}

TEST(Device, StartsInRecoveryMode) {
  // The volume is up as soon as the device is added, with no requests and no waiting.
  DeviceWorld w([](Options& o) { o.startMode = Options::Mode::Recovery; });
  EXPECT_EQ(w.player.state(), State::Recovery);
  EXPECT_EQ(w.Capabilities(), 0x04u);
  EXPECT_EQ(w.pc.volumesApi().GetDriveType(u"E:"), platform::kDriveRemovable);
}

TEST(Device, UnrelatedStickComesAndGoes) {
  sim::SimPC pc;
  sim::SimDevice& player = pc.AddStandardDevice();
  sim::SimDevice& stick = pc.AddUnrelatedStick(u'D', 0, 0, false);
  // Both delays count from this moment, not from each other. The stick arrives at 500 and leaves
  // at 2000, which the two sleeps of 500 and 1500 ms reach exactly.
  stick.AttachAfter(500);
  stick.DetachAfter(2000);
  pc.core().Sleep(500);
  EXPECT_EQ(pc.volumesApi().GetDriveType(u"D:"), platform::kDriveRemovable);
  EXPECT_EQ(A(pc.registry().MountRecord(u'D')).substr(0, 12), "_??_USBSTOR#");
  HubClient hub(pc.devicesApi(), RootHubName());
  std::vector<std::uint8_t> out;
  std::uint32_t returned = 0;
  // The stick on port 2 does not answer the version request, while the player on port 1 still
  // does.
  EXPECT_FALSE(hub.Descriptor(2, 0xEF, 0xA1, out, &returned));
  EXPECT_TRUE(hub.Descriptor(1, 0xEF, 0xA1, out, &returned));
  pc.core().Sleep(1500);
  EXPECT_EQ(pc.volumesApi().GetDriveType(u"D:"), platform::kDriveNoRootDir);
  ASSERT_EQ(pc.broadcasts().size(), 2u);
  EXPECT_EQ(pc.broadcasts()[0].wParam, platform::dbt::kDeviceArrival);
  EXPECT_EQ(pc.broadcasts()[1].wParam, platform::dbt::kDeviceRemoveComplete);
  // D is bit 3. The removal names only the stick's letter, and the player's state is unaffected.
  EXPECT_EQ(nv::ReadLe32(&pc.broadcasts()[1].record[platform::DevBroadcastVolume::kUnitMask]), 1u << 3);
  EXPECT_EQ(player.state(), State::Normal);
}

TEST(Device, TwoPlayersOnOneHubBothLeave) {
  sim::SimPC pc;
  sim::SimDevice& first = pc.AddStandardDevice();
  Options second;
  // The two players are in recovery at the same time, so the second needs a drive letter of its
  // own; the last check expects their mount records to differ as well.
  second.serial = u"SECOND";
  second.volume.letter = u'F';
  second.versionText = "PLT-3.05-AB-2-XY-1-REL (100)";
  sim::SimDevice& other = pc.AddStandardDevice(second);
  HubClient hub(pc.devicesApi(), RootHubName());
  std::vector<std::uint8_t> out;
  std::uint32_t returned = 0;
  // The index is the outer loop, so the order is 0xA3 to port 1, 0xA3 to port 2, then 0xA2 to
  // each. The rule that nothing may come between them therefore applies per device, not per hub.
  for (std::uint8_t index : {0xA3, 0xA2})
    for (std::uint32_t port : {1u, 2u}) hub.Descriptor(port, 0xEF, index, out, &returned);
  // Interleaved as the engine's walk sends them, each device still sees 0xA3 then 0xA2.
  EXPECT_EQ(first.state(), State::Away);
  EXPECT_EQ(other.state(), State::Away);
  pc.core().Sleep(3000);
  // Bits 4 and 5 stand for E and F; both volumes must be present at once.
  EXPECT_EQ(pc.volumesApi().GetLogicalDrives() & ((1u << 4) | (1u << 5)), (1u << 4) | (1u << 5));
  EXPECT_NE(pc.registry().MountRecord(u'E'), pc.registry().MountRecord(u'F'));
}

TEST(Device, EventLogReadsAsText) {
  DeviceWorld w;
  w.EnterRecovery();
  w.Wait(3000);
  const auto events = w.player.events();
  // This must stop the test, since back() on an empty container is undefined.
  ASSERT_FALSE(events.empty());
  // The arrival broadcast is the last step of entering recovery, so it must be the newest entry.
  // The comparison fixes the whole line, including the padded time.
  EXPECT_EQ(sim::ToString(events.back()), "[    3000 ms] broadcast: volume arrival, unit mask 0x00000010 (E:)");
}

}  // namespace

namespace {

// The mixed world: broadcasts to the caller's sink, files through std::filesystem on host paths.
TEST(Device, MixedWorldDeliversToTheSinkAndCopiesHostFiles) {
  TestFolder temp;
  // Declared before the PC because the sink holds a reference to it; locals are destroyed in
  // reverse order, so it outlives the PC.
  std::vector<std::pair<std::uintptr_t, std::vector<std::uint8_t>>> received;
  sim::SimPC::Options options;
  options.realtime = true;
  options.externalFiles = true;
  options.broadcastSink = [&](std::uint32_t message, std::uintptr_t wParam, const std::vector<std::uint8_t>& record) {
    EXPECT_EQ(message, platform::kWmDeviceChange);
    received.emplace_back(wParam, record);
  };
  sim::SimPC pc(options);
  pc.AddUnrelatedStick(u'D');
  // The broadcast is already here when AddUnrelatedStick returns, without any sleep.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, platform::dbt::kDeviceArrival);
  EXPECT_EQ(nv::ReadLe32(&received[0].second[platform::DevBroadcastVolume::kUnitMask]), 1u << 3);
  EXPECT_TRUE(pc.core().DriveFolder(u'D').empty());  // nothing mapped into the core

  const auto source = temp.path() / "fw.mi4";
  WriteFile(source, std::vector<std::uint8_t>(100, 1));
  // The source is a real host path while the target is a simulated drive path, so one call has to
  // handle both kinds.
  ASSERT_TRUE(pc.volumesApi().CopyFile(source.u16string().c_str(), u"D:\\fw.mi4", false));
  // The host folder behind D: lets the test confirm through std::filesystem that the copy and the
  // delete reached the disk.
  const auto folder = pc.volumes().Folder(pc.volumes().ByLetter(u'D'));
  EXPECT_TRUE(std::filesystem::exists(folder / "fw.mi4"));
  EXPECT_TRUE(pc.volumesApi().DeleteFile(u"D:\\fw.mi4"));
  EXPECT_FALSE(std::filesystem::exists(folder / "fw.mi4"));
}

}  // namespace

}  // namespace nv::tests
