// Volume eject: the lock attempts, the controls sent, and the removal broadcast as a second proof.
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>

#include "DeviceBroadcast.h"
#include "DeviceWorld.h"
#include "UsbIoctl.h"
#include "device/Eject.h"

namespace nv::tests {
namespace {

std::vector<std::uint32_t> Codes(const std::vector<sim::VolumeControl>& controls) {
  std::vector<std::uint32_t> codes;
  for (const auto& c : controls) codes.push_back(c.code);
  return codes;
}

int CountOf(const std::vector<std::uint32_t>& codes, std::uint32_t code) {
  return static_cast<int>(std::count(codes.begin(), codes.end(), code));
}

struct EjectWorld : DeviceWorld {
  explicit EjectWorld(const std::function<void(sim::SimDeviceOptions&)>& change = {}) {
    sim::SimDeviceOptions options;
    options.startMode = sim::SimDeviceOptions::Mode::Recovery;
    options.volume.letter = u'E';
    if (change) change(options);
    device = &pc.AddStandardDevice(options);
    volume = device->volume();
    // Every control sent, also those that reach a volume already gone.
    devices.control = [this](platform::Handle, std::uint32_t code, const void*, std::uint32_t, void*, std::uint32_t,
                             std::uint32_t*) -> std::optional<bool> {
      std::lock_guard<std::mutex> lock(sentMutex);
      sent.push_back(code);
      return std::nullopt;
    };
  }
  std::vector<std::uint32_t> Sent() {
    std::lock_guard<std::mutex> lock(sentMutex);
    return sent;
  }
  // EjectDevice on a worker while this thread serves the window; the virtual time it took.
  bool Eject(const std::u16string& drive, std::uint64_t* elapsedMs = nullptr) {
    const std::uint64_t start = pc.clock().Now();
    const bool result = RunOnWorker(pc.core(), [&] { return engine->EjectDevice(drive); });
    if (elapsedMs) *elapsedMs = pc.clock().Now() - start;
    return result;
  }
  // The eject layer alone, with a watch that notes each arming and never sees a removal.
  bool EjectAlone(const std::u16string& drive, std::uint64_t* elapsedMs = nullptr) {
    host::device::RemovalWatch watch;
    watch.arm = [this](char16_t letter) { armed.push_back(letter); };
    watch.waitForRemoval = [this](std::uint32_t ms) {
      pc.core().Sleep(ms);
      return false;
    };
    const std::uint64_t start = pc.clock().Now();
    const bool result = host::device::EjectDevice(devices, pc.core().syncApi(), drive, watch);
    if (elapsedMs) *elapsedMs = pc.clock().Now() - start;
    return result;
  }
  sim::SimDevice* device = nullptr;
  sim::VolumeId volume = 0;
  std::u16string armed;  // the letters the layer armed the watch with
  std::mutex sentMutex;
  std::vector<std::uint32_t> sent;
};

TEST(EjectDevice, AcceptedEjectNeedsNoWait) {
  EjectWorld world;
  std::uint64_t elapsed = 0;
  EXPECT_TRUE(world.EjectAlone(u"E:", &elapsed));
  EXPECT_GE(elapsed, 2000u);
  EXPECT_LT(elapsed, 3000u);
  EXPECT_EQ(world.armed, u"E");

  const auto received = Codes(world.pc.volumes().Controls(world.volume));
  EXPECT_EQ(CountOf(received, platform::kFsctlLockVolume), 10) << "every attempt is made";
  EXPECT_EQ(received.at(10), sim::kFlushBuffers);
  const auto sent = world.Sent();
  ASSERT_GE(sent.size(), 4u);
  const std::vector<std::uint32_t> tail(sent.end() - 4, sent.end());
  EXPECT_EQ(tail, (std::vector<std::uint32_t>{platform::kFsctlDismountVolume, platform::kIoctlStorageMediaRemoval,
                                              platform::kIoctlStorageEjectMedia, platform::kFsctlUnlockVolume}));
}

TEST(EjectDevice, RefusedEjectThenTheVolumeLeaves) {
  EjectWorld world([](sim::SimDeviceOptions& o) {
    o.volume.knobs.refuseEject = true;
    o.leavesAfterRefusedEjectMs = 5000;
  });
  std::uint64_t elapsed = 0;
  EXPECT_TRUE(world.Eject(u"E:", &elapsed));
  EXPECT_LT(elapsed, 2000u + 60000u) << "ended by the removal, not the time-out";
}

// Only the removal of the ejected volume ends the wait as success: not an arrival (the device is
// still there, so detection finds it), not a report of a removal that did not happen, not another
// process that sets the shared event.
TEST(EjectDevice, RefusedEjectAndTheVolumeStays) {
  struct Row {
    const char* name;
    std::function<void(EjectWorld&)> duringWait;  // 10 s into the wait
    bool signalledBefore = false;  // a stale signal from before the call must not count
  };
  const Row rows[] = {
      {"nothing happens", nullptr},
      {"another letter removed", [](EjectWorld& w) { w.pc.AddUnrelatedStick(u'D').DetachAfter(10000); }},
      {"event already set", nullptr, true},
      {"a stick arrives while the device is there",
       [](EjectWorld& w) { w.pc.AddUnrelatedStick(u'D', 0, 0, false).AttachAfter(10000); }},
      {"its removal is reported while it stays",
       [](EjectWorld& w) {
         w.pc.clock().Schedule(10000, [&w] {
           const auto record = platform::MakeVolumeBroadcast(1u << 4);
           w.pc.core().Broadcast(platform::kWmDeviceChange, platform::dbt::kDeviceRemoveComplete, record.data(),
                                 record.size());
         });
       }},
      {"another process sets the shared event",
       [](EjectWorld& w) {
         const platform::Handle shared = w.pc.core().CreateEvent(true, false, host::kDeviceEventName);
         w.pc.clock().Schedule(10000, [&w, shared] {
           w.pc.core().SetEvent(shared);
           w.pc.core().CloseHandle(shared);
         });
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EjectWorld world([](sim::SimDeviceOptions& o) { o.volume.knobs.refuseEject = true; });
    if (row.duringWait) row.duringWait(world);
    if (row.signalledBefore) world.pc.core().SetEvent(world.engine->GetDeviceEvent());
    std::uint64_t elapsed = 0;
    EXPECT_FALSE(world.Eject(u"E:", &elapsed));
    // A wake-up that did not hold uses up the polling slice it came in.
    EXPECT_GE(elapsed, 2000u + 60000u - host::kRemovalPollMs);
    EXPECT_LE(elapsed, 2000u + 60000u);
    EXPECT_NE(world.pc.volumes().ByLetter(u'E'), 0u) << "the volume is still there";
  }
}

TEST(EjectDevice, RefusalsAlongTheWay) {
  struct Row {
    const char* name;
    sim::VolumeKnobs knobs;
    bool result;
    std::vector<std::uint32_t> sent;     // each sent at least once
    std::vector<std::uint32_t> notSent;
  };
  auto k = [](auto change) {
    sim::VolumeKnobs knobs;
    change(knobs);
    return knobs;
  };
  const Row rows[] = {
      {"every lock refused", k([](auto& v) { v.refuseLocks = sim::kAlways; }), true,
       {platform::kFsctlDismountVolume, platform::kIoctlStorageEjectMedia}, {platform::kFsctlUnlockVolume}},
      {"the first nine locks refused", k([](auto& v) { v.refuseLocks = 9; }), true,
       {platform::kFsctlDismountVolume, platform::kFsctlUnlockVolume}, {}},
      {"dismount refused", k([](auto& v) { v.refuseDismount = true; }), false, {platform::kFsctlUnlockVolume},
       {platform::kIoctlStorageMediaRemoval, platform::kIoctlStorageEjectMedia}},
      {"removal refused", k([](auto& v) { v.refuseMediaRemoval = true; }), false,
       {platform::kIoctlStorageMediaRemoval, platform::kFsctlUnlockVolume}, {platform::kIoctlStorageEjectMedia}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EjectWorld world([&](sim::SimDeviceOptions& o) { o.volume.knobs = row.knobs; });
    EXPECT_EQ(world.EjectAlone(u"E:"), row.result);
    EXPECT_EQ(world.armed, u"E") << "armed whatever the outcome";
    const auto codes = world.Sent();
    for (std::uint32_t code : row.sent) EXPECT_GT(CountOf(codes, code), 0) << std::hex << code;
    for (std::uint32_t code : row.notSent) EXPECT_EQ(CountOf(codes, code), 0) << std::hex << code;
  }
}

TEST(EjectDevice, VolumeThatCannotBeOpened) {
  EjectWorld world;
  EXPECT_FALSE(world.EjectAlone(u"Q:"));
  EXPECT_FALSE(world.EjectAlone(u""));
  EXPECT_EQ(world.armed, u"") << "never armed";
  // The engine's letter and event are left alone.
  world.pc.core().SetEvent(world.engine->GetDeviceEvent());
  EXPECT_FALSE(world.Eject(u"Q:"));
  EXPECT_EQ(world.engine->GetEjectDriveLetter(), u' ');
  EXPECT_TRUE(world.EventSet()) << "the event is left alone";
}

}  // namespace
}  // namespace nv::tests
