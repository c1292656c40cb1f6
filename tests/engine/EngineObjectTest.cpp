// The engine object: Quit, ReportStatus to a dialog or the result log, AttachDialog, DetachDialog, the named event.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceChange.h"
#include "Forwarding.h"
#include "UpgradeWorld.h"

namespace nv::tests {
namespace {

enum class Attach { None, Null, Dialog, Detached };

void Prepare(UpgradeWorld& world, RecordingDialog& dialog, Attach attach) {
  switch (attach) {
    case Attach::None:
      break;
    case Attach::Null:
      world.engine->AttachDialog(nullptr);
      break;
    case Attach::Dialog:
      world.engine->AttachDialog(&dialog);
      break;
    case Attach::Detached:
      world.engine->AttachDialog(&dialog);
      world.engine->DetachDialog();
      break;
  }
}

TEST(EngineObject, QuitEndsTheLoopOnlyWithoutADialog) {
  struct Row {
    const char* name;
    Attach attach;
    bool quits;
  } rows[] = {
      {"no dialog", Attach::None, true},
      {"AttachDialog(null)", Attach::Null, true},
      {"dialog attached", Attach::Dialog, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld world;
    RecordingDialog dialog;
    Prepare(world, dialog, row.attach);
    world.engine->Quit();
    // The marker only comes once the loop waits: a quit message is taken before it.
    world.PostMarkerAt(world.pc.clock().Now() + 1000);
    platform::Message message;
    const int got = world.pc.core().GetMessage(&message);
    EXPECT_EQ(got == 0, row.quits);
    if (!row.quits) {
      EXPECT_EQ(message.message, kMarker);
    }
  }
}

TEST(EngineObject, ReportStatusGoesToTheDialogOrTheResultLog) {
  struct Row {
    const char* name;
    Attach attach;
    std::uint32_t code;
    bool enableControls;
    std::vector<std::string> dialogCalls;
    int loggedCode;  // -1: no log file
  } rows[] = {
      {"dialog", Attach::Dialog, 5, true, {"status 5"}, -1},
      {"dialog, controls kept", Attach::Dialog, 10, false, {"status 10 (controls kept)"}, -1},
      {"no dialog", Attach::None, 0, true, {}, 0},
      {"no dialog, flag ignored", Attach::None, 7, false, {}, 7},
      {"no dialog, unknown code", Attach::None, 12, true, {}, 12},
      {"AttachDialog(null)", Attach::Null, 3, true, {}, 3},
      {"after DetachDialog: dropped", Attach::Detached, 4, true, {}, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld world;
    RecordingDialog dialog;
    Prepare(world, dialog, row.attach);
    world.engine->ReportStatus(row.code, row.enableControls);
    EXPECT_EQ(dialog.calls(), row.dialogCalls);
    ASSERT_EQ(world.HasLog(), row.loggedCode >= 0);
    if (row.loggedCode >= 0) {
      EXPECT_EQ(world.LogText(), world.StatusText(row.loggedCode));
    }
  }
}

TEST(EngineObject, TwoEnginesOpenTheSameNamedEvent) {
  UpgradeWorld world;
  platform::ISync& sync = world.pc.core().syncApi();
  sync.SetEvent(world.engine->GetDeviceEvent());
  // The second engine opens the first one's event and resets it at once.
  host::CZKPMDFWUpgrade second(world.platform);
  ASSERT_NE(second.GetDeviceEvent(), nullptr);
  EXPECT_EQ(sync.WaitForSingleObject(world.engine->GetDeviceEvent(), 0), platform::kWaitTimeout);
  sync.SetEvent(second.GetDeviceEvent());
  EXPECT_EQ(sync.WaitForSingleObject(world.engine->GetDeviceEvent(), 0), platform::kWaitObject0);
  // Manual reset: still set after a wait.
  EXPECT_EQ(sync.WaitForSingleObject(second.GetDeviceEvent(), 0), platform::kWaitObject0);
}

// Another Norvane process on the same PC shares the named event: whatever it does with it, this
// engine's wait for the device's return ends only by its own device-change handling.
TEST(EngineObject, AnotherInstanceLeavesTheRecoveryWaitAlone) {
  struct Row {
    const char* name;
    std::function<void(UpgradeWorld&)> otherProcess;  // on a thread of its own, 10 s into the wait
  };
  const Row rows[] = {
      {"another engine runs a worker and ends",
       [](UpgradeWorld& w) {
         // The player is away: its worker finds no device; its end must not wake the first engine.
         RecordingDialog dialog;
         auto other = std::make_unique<host::CZKPMDFWUpgrade>(w.pc.platform());
         other->AttachDialog(&dialog);
         EXPECT_TRUE(other->StartUpgrade(nullptr));
         other->CheckDevice(u"");
         other->DetachDialog();
         other.reset();
         EXPECT_EQ(dialog.statuses().back(), DeviceNotFound);
       }},
      {"another process sets the shared event",
       [](UpgradeWorld& w) {
         const platform::Handle shared = w.pc.core().CreateEvent(true, false, host::kDeviceEventName);
         w.pc.core().SetEvent(shared);
         w.pc.core().CloseHandle(shared);
       }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld world;
    sim::SimDeviceOptions player;
    player.recoveryDelayMs = 30000;
    world.pc.AddStandardDevice(player);
    RecordingDialog dialog;
    world.engine->AttachDialog(&dialog);
    platform::Handle other = nullptr;
    world.pc.clock().Schedule(10000, [&] { other = StartThread(world.pc.core(), [&] { row.otherProcess(world); }); });
    ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
    world.RunLoop();
    EXPECT_EQ(dialog.statuses(), std::vector<std::uint32_t>{UpgradeSucceeded});
    EXPECT_GE(world.pc.clock().Now(), 30000u);
    ASSERT_NE(other, nullptr);
    world.pc.core().WaitForSingleObject(other, platform::kInfinite);
    world.pc.core().CloseHandle(other);
  }
}

TEST(EngineObject, StartsWithTheDescribedFields) {
  UpgradeWorld world;
  host::CZKPMDFWUpgrade& engine = *world.engine;
  EXPECT_EQ(engine.GetDeviceMode(), host::device::None);
  EXPECT_EQ(engine.GetDeviceInstance(), 0u);
  EXPECT_EQ(engine.GetDialog(), nullptr);
  EXPECT_EQ(engine.GetEjectDriveLetter(), u' ');
  EXPECT_EQ(engine.GetCallerThreadId(), 0u);
  ASSERT_NE(engine.GetDeviceChangeWindow(), nullptr);
  EXPECT_NE(engine.GetDeviceChangeWindow()->window(), nullptr);
  ASSERT_NE(engine.GetDeviceEvent(), nullptr);
  EXPECT_EQ(world.pc.core().syncApi().WaitForSingleObject(engine.GetDeviceEvent(), 0), platform::kWaitTimeout);
}

// Without its own wake-up (the first event it makes) the engine cannot wait for the device: it
// counts as not back in recovery mode. Without the named event only other processes miss it.
TEST(EngineObject, AnEngineWithoutAnEventStillEndsASilentRun) {
  struct NoNamedEvents : platform::ForwardingSync {
    using ForwardingSync::ForwardingSync;
    platform::Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override {
      return name != nullptr ? nullptr : ForwardingSync::CreateEvent(manualReset, initialState, name);
    }
  };
  struct Row {
    const char* name;
    bool namedOnly;
    std::uint32_t status;
  } rows[] = {
      {"its own wake-up cannot be made", false, RecoveryModeFailed},
      {"the named event cannot be made", true, UpgradeSucceeded},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld::Options options;
    options.quitWhenThreadEnds = false;
    UpgradeWorld world(options);
    world.pc.AddStandardDevice();
    world.engine.reset();
    NoNamedEvents noNamed(world.pc.core().syncApi());
    const platform::Platform& base = world.platform;
    platform::ISync& sync = row.namedOnly ? static_cast<platform::ISync&>(noNamed) : base.sync;
    if (!row.namedOnly) world.pc.core().FailNextCreateEvent();
    world.engine = std::make_unique<host::CZKPMDFWUpgrade>(
        platform::Platform{base.process, sync, base.messages, base.files, base.devices, base.registry, base.volumes});
    EXPECT_EQ(world.engine->GetDeviceEvent() == nullptr, row.namedOnly);
    ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
    world.RunLoop();
    EXPECT_EQ(world.LogText(), world.StatusText(row.status));
    world.engine.reset();
  }
}

}  // namespace

}  // namespace nv::tests
