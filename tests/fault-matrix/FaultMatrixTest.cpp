// Every fault the simulated PC can stage, run silently twice: the statuses, the files left as they were, the device's state, and what the next run makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <functional>
#include <string>
#include <vector>

#include "DesktopDialog.h"
#include "DesktopSteps.h"
#include "DeviceBroadcast.h"
#include "DeviceChange.h"
#include "FaultWorld.h"
#include "SimNames.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;
using Device = sim::SimDeviceOptions;
using State = sim::SimDevice::State;
using Step = std::function<void(FaultWorld&, sim::SimDevice*)>;


// Long enough for a device let go at the end of a run to take the image in and come back.
constexpr std::uint32_t kSettleMs = 20000;

// What the desktop does during a dialog-mode run, on the window's thread, at one step of it.
enum class Act {
  Close, Select, Start, Check,  // the user presses a button (or the close box)
  SecondInstance,               // another Norvane process opens its dialog (first check) and is closed
  SecondSilentInstance,         // another Norvane process runs silent to its end
  Messages,                     // another process sends the engine's window its own WM_DEVICECHANGE
  StickIn, StickOut,            // a USB stick is plugged in, or the one plugged in from the start pulled
};
struct Desktop {
  Act act;
  RunStep at;
};
enum class DialogEnd { Idle, Closed };

struct Row {
  std::string name;
  std::function<void(Device&)> player;  // no player when null
  Step before;                          // faults of the PC, once the player is there
  Statuses first;                       // statuses of the first run, in order
  State left;                           // the player once the first run has settled
  bool imageLeftOnVolume;               // the image's copy stays in the volume's root
  Step between;                         // what changes before the second run (may be null)
  Statuses second;
  int hubsAbove = 0;                    // hubs in a chain between the root hub and the player
  // A desktop row: the first run is a dialog-mode upgrade the desktop acts on; the dialog must end
  // in this state, showing this status when idle. The second run is silent as in every row.
  std::optional<Desktop> desktop = std::nullopt;
  DialogEnd dialogEnd = DialogEnd::Idle;
  std::uint32_t shown = 0;
};

void Recovery(Device& d) { d.startMode = Device::Mode::Recovery; }
void NoFault(Device&) {}
void ClearVolumeKnobs(FaultWorld& w, sim::SimDevice* p) { w.pc.volumes().SetKnobs(p->volume(), {}); }
// The player's faults of the normal firmware lifted.
void HealDevice(FaultWorld&, sim::SimDevice* p) {
  p->Update([](Device& d) {
    d.versionReply = sim::VersionReply::Normal;
    d.rawReply.clear();
    d.ignoresRecoveryRequest = false;
  });
}
// The hub the player is plugged into lies as told.
Step HubLies(std::function<void(sim::HubQuirks&)> lie) {
  return [lie](FaultWorld& w, sim::SimDevice* p) {
    sim::HubQuirks quirks;
    lie(quirks);
    w.pc.usb().SetQuirks(w.pc.usb().Parent(p->devInst()), quirks);
  };
}
void HubHonest(FaultWorld& w, sim::SimDevice* p) { w.pc.usb().SetQuirks(w.pc.usb().Parent(p->devInst()), {}); }

host::image::ImageRecipe ImageWith(const char* versionText, const char* buildText) {
  host::image::ImageRecipe recipe = NewerImage();
  recipe.versionText = versionText;
  recipe.buildText = buildText;
  return recipe;
}

// What a run may change: the result log, and the image's own file in the volume's root (its copy
// holding the image's bytes; the volume's names ignore case). Folders the simulated PC makes for
// volumes are its own.
void ExpectOnlyAllowedChanges(const FaultWorld& w, const Tree& before, const Tree& after) {
  for (const std::string& path : Changes(before, after)) {
    if (path == FaultWorld::ExeLog() || sim::SameName(sim::FromUtf8(path), sim::FromUtf8(FaultWorld::VolumeImage())))
      continue;
    if (path.rfind("scratch/", 0) == 0 && path.back() == '/') continue;
    ADD_FAILURE() << "changed: " << path;
  }
  auto copy = after.find(FaultWorld::VolumeImage());
  if (copy != after.end()) {
    EXPECT_EQ(copy->second, w.imageBytes) << "the copy on the volume is not the image";
  }
}

// ---- Desktop runs ----

std::u16string ConfiguredImage(FaultWorld& w) { return sim::SimCore::ToSimPath(w.imageFile()); }

// Another process on the same PC: its own engine, window and handles, the same files, devices and
// named event. Runs on a thread of its own; the calling thread waits until it is over.
void RunOtherProcess(FaultWorld& w, bool silent) {
  platform::Handle thread = StartThread(w.pc.core(), [&w, silent] {
    auto other = std::make_unique<host::CZKPMDFWUpgrade>(w.pc.platform());
    if (silent) {
      if (!other->StartUpgrade(nullptr)) other->Quit();
      tests::RunLoop(w.pc.core());
    } else {
      RecordingDialog dialog;
      other->AttachDialog(&dialog);
      other->CheckDevice(u"");  // its dialog's first check; then its user closes it
      other->Quit();
      other->DetachDialog();
    }
  });
  ASSERT_NE(thread, nullptr);
  w.pc.core().WaitForSingleObject(thread, platform::kInfinite);
  w.pc.core().CloseHandle(thread);
}

// What another process may send the engine's window: codes that carry no record with numbers
// where a pointer would be, and records of the two codes that carry one as the window system
// hands them over (an arrival of D:, a removal of the player's E:, another device type).
void SendForeignMessages(host::CZKPMDFWUpgrade& engine) {
  host::PCDevTrackWnd& window = *engine.GetDeviceChangeWindow();
  const std::uintptr_t codes[] = {0x0007, 0x0018, 0x8001, 0x8003, 0x8005, 0x8006, 0xFFFF, 0xFFFFFFFFu};
  const std::intptr_t numbers[] = {1, 0x10, 0x0DEADBEEF, -1, 0x7FFFFFF0};
  for (std::uintptr_t code : codes) {
    for (std::intptr_t number : numbers) {
      std::intptr_t result = 0;
      EXPECT_TRUE(window.HandleMessage(platform::kWmDeviceChange, code, number, &result));
      EXPECT_EQ(result, 1);
    }
  }
  auto arrivalOfD = platform::MakeVolumeBroadcast(1u << 3);
  auto removalOfE = platform::MakeVolumeBroadcast(1u << 4);
  auto otherType = platform::MakeVolumeBroadcast(1u << 4);
  WriteLe32(&otherType[platform::DevBroadcastVolume::kDeviceType], 5);
  for (auto& [code, record] : {std::pair{platform::dbt::kDeviceArrival, &arrivalOfD},
                               std::pair{platform::dbt::kDeviceRemoveComplete, &removalOfE},
                               std::pair{platform::dbt::kDeviceArrival, &otherType}}) {
    std::intptr_t result = 0;
    EXPECT_TRUE(window.HandleMessage(platform::kWmDeviceChange, code, reinterpret_cast<std::intptr_t>(record->data()),
                                     &result));
  }
  for (std::uint32_t message : {0x0400u + 1, 0x8000u + 0x4E56}) {
    std::intptr_t result = 0;
    EXPECT_FALSE(window.HandleMessage(message, 0x10, 0x10, &result));
  }
}

void Perform(FaultWorld& w, DesktopDialog& dialog, host::CZKPMDFWUpgrade& engine, Act act) {
  switch (act) {
    case Act::Close: dialog.Press(DesktopDialog::Button::Close); break;
    case Act::Select:
      dialog.pickerChoice = ConfiguredImage(w);
      dialog.Press(DesktopDialog::Button::Select);
      break;
    case Act::Start: dialog.Press(DesktopDialog::Button::Start); break;
    case Act::Check: dialog.Press(DesktopDialog::Button::Check); break;
    case Act::SecondInstance: RunOtherProcess(w, false); break;
    case Act::SecondSilentInstance: RunOtherProcess(w, true); break;
    case Act::Messages: SendForeignMessages(engine); break;
    case Act::StickIn: w.extra->Attach(); break;
    case Act::StickOut: w.extra->Detach(); break;
  }
}

struct DialogState {
  bool closed = false;
  bool enabled = false;
  int line = DesktopDialog::kEmptyLine;
};

// One dialog-mode run as the host makes it, with the desktop acting at the row's step: the
// dialog shown (its first check), Start pressed, the loop until the user closes the dialog once
// every worker has ended. Returns the statuses the dialog showed; state is the dialog's then.
Statuses RunDesktop(FaultWorld& w, const Desktop& desktop, DialogState& state) {
  sim::SimCore& core = w.pc.core();
  StepGate gate(core, desktop.at);
  GatedDevices devices(w.platform.devices, gate);
  GatedSync sync(w.platform.sync, gate);
  GatedVolumes volumes(w.platform.volumes, gate);
  w.process.noticeWhenWorkerEnds = true;
  w.process.workersStarted = 0;
  w.process.onWorkerStart = [&gate, &core] { gate.SetWorker(core.GetCurrentThreadId()); };
  auto engine = std::make_unique<host::CZKPMDFWUpgrade>(platform::Platform{
      w.platform.process, sync, w.platform.messages, w.platform.files, devices, w.platform.registry, volumes});
  DesktopDialog dialog(core, *engine);

  bool acted = false;
  auto act = [&] {
    acted = true;
    Perform(w, dialog, *engine, desktop.act);
  };
  dialog.afterStatus = [&](std::uint32_t code, bool enableControls, bool wasBusy) {
    if (acted) return;
    if (desktop.at == RunStep::AfterCopyFailed && code == ImageCopyFailed) act();
    if (desktop.at == RunStep::AfterFinal && enableControls && wasBusy) act();
  };
  int ended = 0;
  bool over = false;
  // Every worker has ended: the user closes the dialog, which must let itself be closed.
  auto endOfRun = [&] {
    over = true;
    state = {dialog.closed(), dialog.enabled(), dialog.line()};
    if (dialog.closed()) return;
    if (!dialog.Press(DesktopDialog::Button::Close)) {
      dialog.Close();
      core.PostQuitMessage(0);
    }
  };

  engine->AttachDialog(&dialog);
  dialog.ShowDialog();
  if (desktop.at == RunStep::Shown) act();
  dialog.Press(DesktopDialog::Button::Start);
  if (w.process.workersStarted == 0) endOfRun();

  platform::Message message;
  while (core.GetMessage(&message) > 0) {
    if (dialog.Handle(message)) continue;
    if (message.window == nullptr && message.message == kStepReached) {
      act();
      gate.Release();
      continue;
    }
    if (message.window == nullptr && message.message == kWorkerEnded) {
      if (++ended == w.process.workersStarted) endOfRun();
      continue;
    }
    core.DispatchMessage(message);
  }
  if (!over) state = {dialog.closed(), dialog.enabled(), dialog.line()};  // closed before the workers ended
  EXPECT_TRUE(acted) << "the step never came";
  engine->DetachDialog();
  engine.reset();
  w.process.noticeWhenWorkerEnds = false;
  w.process.onWorkerStart = nullptr;
  return dialog.codes();
}

Statuses RunAndCheck(FaultWorld& w, const Statuses& expected, const char* which, const Row* desktopRow = nullptr) {
  SCOPED_TRACE(which);
  const Tree before = w.Snapshot();
  std::vector<State> others;
  std::vector<std::string> otherVersions;
  for (sim::SimDevice* other : w.others) {
    others.push_back(other->state());
    otherVersions.push_back(other->versionText());
  }
  DialogState dialog;
  const Statuses got = desktopRow ? RunDesktop(w, *desktopRow->desktop, dialog) : w.RunSilent();
  w.pc.core().Sleep(kSettleMs);
  const Tree after = w.Snapshot();
  // A device that is not the upgraded player ends as it began (a stick that arrives meanwhile
  // is attached by then).
  for (std::size_t i = 0; i < others.size(); ++i) {
    if (others[i] == State::Absent) others[i] = w.others[i]->state();
    EXPECT_EQ(static_cast<int>(w.others[i]->state()), static_cast<int>(others[i])) << "another device, #" << i;
    EXPECT_EQ(w.others[i]->versionText(), otherVersions[i]) << "another device, #" << i;
  }
  EXPECT_EQ(got, expected);
  if (desktopRow != nullptr) {
    EXPECT_EQ(dialog.closed, desktopRow->dialogEnd == DialogEnd::Closed);
    if (desktopRow->dialogEnd == DialogEnd::Idle) {
      EXPECT_TRUE(dialog.enabled) << "the buttons stay disabled: the dialog cannot be closed";
      EXPECT_EQ(dialog.line, static_cast<int>(desktopRow->shown));
    }
  } else if (!expected.empty()) {
    EXPECT_EQ(w.LogText(), w.StatusText(expected.back()));
  }
  ExpectOnlyAllowedChanges(w, before, after);
  return got;
}

// The desktop's rows: each act at each step of a plain upgrade, of one whose eject is refused
// (the volume stays), and of one whose copy fails; the expectations are those of the upgrade
// itself unless the act changes them, and every exception is spelled out here.
std::vector<Row> DesktopRows() {
  using S = RunStep;
  struct Scenario {
    const char* name;
    std::function<void(Device&)> player;
    Statuses statuses;  // the dialog's, its first check included
    State left;
    bool imageLeft;
    Step between;
    Statuses second;
    std::vector<S> steps;
  };
  const Scenario scenarios[] = {
      {"an upgrade", NoFault, {DeviceVersionChecked, UpgradeSucceeded}, State::Normal, false, nullptr,
       {UpgradeSucceeded},
       {S::Shown, S::Detecting, S::VersionRead, S::RecoveryRequest, S::RecoveryWait, S::Copy, S::Locking,
        S::EjectRequest, S::AfterFinal}},
      {"an upgrade whose eject is refused", [](Device& d) { d.volume.knobs.refuseEject = true; },
       {DeviceVersionChecked, EjectFailed}, State::Recovery, true, ClearVolumeKnobs, {DeviceNotFound},
       {S::RemovalWait}},
      // Status 5 keeps the buttons disabled; the outcome (5 again, the eject done) gives them back.
      {"an upgrade whose copy fails", [](Device& d) { d.volume.freeBytes = 1024; },
       {DeviceVersionChecked, ImageCopyFailed, ImageCopyFailed}, State::Recovery, false, nullptr, {DeviceNotFound},
       {S::AfterCopyFailed}},
  };
  const struct {
    Act act;
    const char* name;
  } acts[] = {
      {Act::Close, "Close pressed"},
      {Act::Select, "Select FW Image pressed"},
      {Act::Start, "Start FW Upgrade pressed"},
      {Act::Check, "Check PMD pressed"},
      {Act::SecondInstance, "a second instance opened and closed"},
      {Act::SecondSilentInstance, "a second silent instance run"},
      {Act::Messages, "another process's WM_DEVICECHANGE"},
      {Act::StickIn, "a stick plugged in"},
      {Act::StickOut, "a stick pulled"},
  };
  auto isWait = [](S step) { return step == S::RecoveryWait || step == S::Locking || step == S::RemovalWait; };

  std::vector<Row> rows;
  for (const Scenario& scenario : scenarios) {
    for (S step : scenario.steps) {
      for (const auto& act : acts) {
        if (act.act == Act::Start && step == S::Shown) continue;  // that press is the run's own
        if ((act.act == Act::StickIn || act.act == Act::StickOut) && !isWait(step)) continue;
        // Another upgrade at once on the same device is not a case the engines keep apart; run
        // silent it is tried where the device is away, as a second instance finds it there.
        if (act.act == Act::SecondSilentInstance && step != S::RecoveryWait) continue;

        Row row{std::string(act.name) + " " + ToString(step) + " of " + scenario.name,
                scenario.player, nullptr, scenario.statuses, scenario.left, scenario.imageLeft,
                scenario.between, scenario.second};
        row.desktop = Desktop{act.act, step};
        if (act.act == Act::StickIn) {
          row.before = [](FaultWorld& w, sim::SimDevice*) { w.extra = &w.pc.AddUnrelatedStick(u'D', 0, 0, false); };
        } else if (act.act == Act::StickOut) {
          row.before = [](FaultWorld& w, sim::SimDevice*) { w.extra = &w.pc.AddUnrelatedStick(u'D'); };
        }
        const bool pressed = act.act == Act::Close || act.act == Act::Select || act.act == Act::Start ||
                             act.act == Act::Check;
        if (pressed && step == S::Shown) {
          // Idle: the press does what it says before the upgrade starts.
          if (act.act == Act::Close) {
            row.first = {DeviceVersionChecked};
            row.dialogEnd = DialogEnd::Closed;
          } else {
            row.first = {DeviceVersionChecked, DeviceVersionChecked, UpgradeSucceeded};
          }
        } else if (pressed && step == S::AfterFinal) {
          // Idle again as soon as the outcome is shown; the device is away taking the image in.
          if (act.act == Act::Close) {
            row.dialogEnd = DialogEnd::Closed;
          } else {
            row.first.push_back(DeviceNotFound);
          }
        } else if (act.act == Act::Messages && (step == S::Detecting || step == S::VersionRead)) {
          // A volume arrival between the start and the wait, the device still detected in normal
          // firmware, ends the wait at once: 9, though the device did restart in recovery mode.
          row.first = {DeviceVersionChecked, RecoveryModeFailed};
          row.left = State::Recovery;
          row.second = {DeviceNotFound};
        }
        row.shown = row.first.back();
        rows.push_back(std::move(row));
      }
    }
  }
  return rows;
}

TEST(FaultMatrix, EveryFaultEndsWithItsStatusAndLosesNothing) {
  std::vector<Row> rows = {
      // ---- Detection ----
      {"no player", nullptr, nullptr, {DeviceNotFound}, State::Absent, false, nullptr, {DeviceNotFound}},
      {"capabilities of no known mode", [](Device& d) { d.normalCapabilities = 0x84; }, nullptr, {DeviceNotFound},
       State::Normal, false, nullptr, {DeviceNotFound}},
      {"capabilities unreadable", [](Device& d) { d.normalCapabilities.reset(); }, nullptr, {DeviceNotFound},
       State::Normal, false, nullptr, {DeviceNotFound}},
      {"a second player on another controller is left as it was", NoFault,
       [](FaultWorld& w, sim::SimDevice* p) {
         Device other;
         other.serial = u"SECONDPLAYER";
         other.volume.letter = u'F';
         const platform::DevInst root = w.pc.usb().AddHostController(
             u"PCI\\VEN_F0E1&DEV_0C2E&SUBSYS_00000000&REV_05\\3&11583659&0&E9", u"USB\\ROOT_HUB20\\4&2F1A3C&1", 4);
         w.others.push_back(&w.pc.AddStandardDevice(other, root));
         // Plugged in again, the player is the last match: detection takes it.
         p->Detach();
         p->Attach();
       },
       {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}},
      // The walk sends the recovery requests to every fitting port below the player's hub: both
      // players restart, the one that comes back first is upgraded, and the other is left in
      // recovery mode; once the upgraded one is unplugged, the next run clears and ejects it.
      {"a second player below the same hub restarts too", NoFault,
       [](FaultWorld& w, sim::SimDevice* p) {
         Device other;
         other.serial = u"SECONDPLAYER";
         other.volume.letter = u'F';
         other.recoveryDelayMs = 1000;  // back first, so it is the one the wait ends with
         w.extra = &w.pc.AddStandardDevice(other, w.pc.AddHub());
         p->Detach();
         p->Attach();
       },
       {UpgradeSucceeded}, State::Recovery, false,
       [](FaultWorld& w, sim::SimDevice*) {
         EXPECT_EQ(w.extra->versionText(), "PLT-3.07-AB-2-XY-9-REL (121)");
         w.extra->Detach();  // while it is there, it is the last match
       },
       {DeviceNotFound}},
      // ---- Version request ----
      {"no version reply", [](Device& d) { d.versionReply = sim::VersionReply::None; }, nullptr,
       {DeviceVersionReadFailed}, State::Normal, false, HealDevice, {UpgradeSucceeded}},
      {"one-byte version reply", [](Device& d) { d.versionReply = sim::VersionReply::Short; }, nullptr,
       {DeviceVersionReadFailed}, State::Normal, false, HealDevice, {UpgradeSucceeded}},
      {"version reply with a wrong tag", [](Device& d) { d.versionReply = sim::VersionReply::WrongTag; }, nullptr,
       {DeviceVersionReadFailed}, State::Normal, false, HealDevice, {UpgradeSucceeded}},
      // The length byte is taken as it stands: the version reads "PLT", whose tags (none) are not
      // the image's.
      {"version reply shorter than its length byte",
       [](Device& d) {
         d.versionReply = sim::VersionReply::Raw;
         d.rawReply = {0xF0, 0x5A, 'P', 'L', 'T'};
       },
       nullptr, {ImageInvalid}, State::Normal, false, HealDevice, {UpgradeSucceeded}},
      {"hub cannot be opened", NoFault, HubLies([](sim::HubQuirks& q) { q.openFails = true; }),
       {DeviceVersionReadFailed}, State::Normal, false, HubHonest, {UpgradeSucceeded}},
      {"hub node information fails", NoFault, HubLies([](sim::HubQuirks& q) { q.nodeInformationFails = true; }),
       {DeviceVersionReadFailed}, State::Normal, false, HubHonest, {UpgradeSucceeded}},
      {"hub fails the player's port", NoFault, HubLies([](sim::HubQuirks& q) { q.failingPorts = {1}; }),
       {DeviceVersionReadFailed}, State::Normal, false, HubHonest, {UpgradeSucceeded}},
      {"hub claims 255 ports and gives short replies", NoFault, HubLies([](sim::HubQuirks& q) {
         q.reportedPorts = 255;
         q.shortReplies = true;
       }),
       {DeviceVersionReadFailed}, State::Normal, false, HubHonest, {UpgradeSucceeded}},
      {"player behind three hubs, its hub lying about a downstream hub's name", NoFault,
       [](FaultWorld& w, sim::SimDevice* p) {
         const platform::DevInst hub = w.pc.usb().Parent(p->devInst());
         w.pc.AddHub(hub);
         HubLies([](sim::HubQuirks& q) {
           q.nameLengthOverrun = 4096;
           q.nameWithoutTerminator = true;
         })(w, p);
       },
       {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}, 3},
      // ---- Image ----
      {"image missing", NoFault, [](FaultWorld& w, sim::SimDevice*) { fs::remove(w.imageFile()); },
       {ImageVersionReadFailed}, State::Normal, false, nullptr, {ImageVersionReadFailed}},
      {"no image configured", NoFault, [](FaultWorld& w, sim::SimDevice*) { w.WriteConfiguration(false); },
       {ImageNotFound}, State::Normal, false, nullptr, {ImageNotFound}},
      {"image with a bad checksum", NoFault,
       [](FaultWorld& w, sim::SimDevice*) {
         auto bytes = w.imageBytes;
         bytes.back() ^= 0x01;
         w.ReplaceImage(bytes);
       },
       {ImageInvalid}, State::Normal, false, nullptr, {ImageInvalid}},
      {"image of another model", NoFault,
       [](FaultWorld& w, sim::SimDevice*) {
         w.ReplaceImage(host::image::BuildImage(ImageWith("PLT-3.07-AC-2-XY-9-REL", "Build (121)")));
       },
       {ImageInvalid}, State::Normal, false, nullptr, {ImageInvalid}},
      {"image older than the firmware", NoFault,
       [](FaultWorld& w, sim::SimDevice*) {
         w.ReplaceImage(host::image::BuildImage(ImageWith("PLT-3.06-AB-2-XY-9-REL", "Build (117)")));
       },
       {ImageVersionLower}, State::Normal, false, nullptr, {ImageVersionLower}},
      {"image read-only", NoFault,
       [](FaultWorld& w, sim::SimDevice*) {
         fs::permissions(w.imageFile(), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                         fs::perm_options::remove);
       },
       {ImageInvalid}, State::Normal, false, nullptr, {ImageInvalid}},
      // ---- Recovery request and the device's return ----
      {"recovery request ignored: two minutes, then 9", [](Device& d) { d.ignoresRecoveryRequest = true; }, nullptr,
       {RecoveryModeFailed}, State::Normal, false, HealDevice, {UpgradeSucceeded}},
      {"player never comes back", [](Device& d) { d.neverReturns = true; }, nullptr, {RecoveryModeFailed},
       State::Away, false, nullptr, {DeviceNotFound}},
      {"player back with capabilities 0x14", [](Device& d) { d.recoveryCapabilities = 0x14; }, nullptr,
       {RecoveryModeFailed}, State::Recovery, false, nullptr, {DeviceVersionReadFailed}},
      {"an unrelated stick ends the wait early", [](Device& d) { d.ignoresRecoveryRequest = true; },
       [](FaultWorld& w, sim::SimDevice*) {
         sim::SimDevice& stick = w.pc.AddUnrelatedStick(u'D', 0, 0, false);
         w.others.push_back(&stick);
         fs::create_directories(stick.volumeFolder());
         WriteBytes(stick.volumeFolder() / "holiday.jpg", {'j'});
         stick.AttachAfter(1000);
       },
       {RecoveryModeFailed}, State::Normal, false, HealDevice, {UpgradeSucceeded}},
      {"engine without its event", NoFault, [](FaultWorld& w, sim::SimDevice*) { w.pc.core().FailNextCreateEvent(); },
       {RecoveryModeFailed}, State::Recovery, false, nullptr, {DeviceNotFound}},
      {"worker cannot start", NoFault, [](FaultWorld& w, sim::SimDevice*) { w.pc.core().FailNextThreadStart(); },
       {GeneralFailure}, State::Normal, false, nullptr, {UpgradeSucceeded}},
      // ---- Drive letter ----
      {"recovery volume without a letter", [](Device& d) { d.volume.letter = 0; }, nullptr, {RecoveryModeFailed},
       State::Recovery, false, nullptr, {RecoveryModeFailed}},
      {"recovery volume without a mount record",
       [](Device& d) { d.volume.record = sim::SimVolumeOptions::Record::None; }, nullptr, {RecoveryModeFailed},
       State::Recovery, false, nullptr, {RecoveryModeFailed}},
      {"mount record in the underscore form", [](Device& d) { d.volume.underscoreRecord = true; }, nullptr,
       {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}},
      {"mount record naming the disk", [](Device& d) { d.volume.record = sim::SimVolumeOptions::Record::Child; },
       nullptr, {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}},
      {"recovery volume mounted as fixed", [](Device& d) { d.volume.driveType = platform::kDriveFixed; }, nullptr,
       {RecoveryModeFailed}, State::Recovery, false, nullptr, {RecoveryModeFailed}},
      {"registry closed", NoFault, [](FaultWorld& w, sim::SimDevice*) { w.pc.registry().SetOpenError(5); },
       {RecoveryModeFailed}, State::Recovery, false,
       [](FaultWorld& w, sim::SimDevice*) { w.pc.registry().SetOpenError(0); }, {DeviceNotFound}},
      // ---- Copy ----
      // The failed copy is told before the eject, and again as the run's outcome once it is ejected.
      {"recovery volume full", [](Device& d) { d.volume.freeBytes = 1024; }, nullptr,
       {ImageCopyFailed, ImageCopyFailed}, State::Recovery, false, nullptr, {DeviceNotFound}},
      {"recovery volume read-only", [](Device& d) { d.volume.readOnly = true; }, nullptr,
       {ImageCopyFailed, ImageCopyFailed}, State::Recovery, false, nullptr, {DeviceNotFound}},
      {"recovery volume with room, but not for this caller",
       [](Device& d) {
         d.volume.freeBytes = 1ull << 30;
         d.volume.callerFreeBytes = 1024;
       },
       nullptr, {ImageCopyFailed, ImageCopyFailed}, State::Recovery, false, nullptr, {DeviceNotFound}},
      // The volume's names ignore case: the copy replaces the older image spelt in capitals, which
      // the device would otherwise take in first.
      {"an older image named in capitals left on the volume", NoFault,
       [](FaultWorld& w, sim::SimDevice*) {
         WriteBytes(w.volume / "UPDATE.MI4",
                    host::image::BuildImage(ImageWith("PLT-3.06-AB-2-XY-9-REL", "Build (118)")));
       },
       {UpgradeSucceeded}, State::Normal, false,
       [](FaultWorld&, sim::SimDevice* p) { EXPECT_EQ(p->versionText(), "PLT-3.07-AB-2-XY-9-REL (121)"); },
       {UpgradeSucceeded}},
      // ---- Eject ----
      {"full and the eject refused", [](Device& d) {
         d.volume.freeBytes = 1024;
         d.volume.knobs.refuseEject = true;
       },
       nullptr, {ImageCopyFailed, EjectFailed}, State::Recovery, false, nullptr, {EjectFailed}},
      {"eject refused: the image stays, the next run clears it", [](Device& d) { d.volume.knobs.refuseEject = true; },
       nullptr, {EjectFailed}, State::Recovery, true, ClearVolumeKnobs, {DeviceNotFound}},
      {"dismount refused", [](Device& d) { d.volume.knobs.refuseDismount = true; }, nullptr, {EjectFailed},
       State::Recovery, true, ClearVolumeKnobs, {DeviceNotFound}},
      {"media removal refused", [](Device& d) { d.volume.knobs.refuseMediaRemoval = true; }, nullptr, {EjectFailed},
       State::Recovery, true, ClearVolumeKnobs, {DeviceNotFound}},
      {"eject refused, then the player leaves on its own", [](Device& d) {
         d.volume.knobs.refuseEject = true;
         d.leavesAfterRefusedEjectMs = 2000;
       },
       nullptr, {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}},
      {"every lock refused", [](Device& d) { d.volume.knobs.refuseLocks = sim::kAlways; }, nullptr,
       {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}},
      {"flush refused", [](Device& d) { d.volume.knobs.refuseFlush = true; }, nullptr, {UpgradeSucceeded},
       State::Normal, false, nullptr, {UpgradeSucceeded}},
      // ---- Left in recovery mode by an earlier run ----
      {"in recovery mode at the start", Recovery,
       [](FaultWorld& w, sim::SimDevice*) { WriteBytes(w.volume / "update.mi4", w.imageBytes); },
       {DeviceNotFound}, State::Recovery, false, nullptr, {DeviceNotFound}},
      {"in recovery mode, the eject refused", [](Device& d) {
         Recovery(d);
         d.volume.knobs.refuseEject = true;
       },
       nullptr, {EjectFailed}, State::Recovery, false, ClearVolumeKnobs, {DeviceNotFound}},
      {"in recovery mode without a letter", [](Device& d) {
         Recovery(d);
         d.volume.letter = 0;
       },
       [](FaultWorld& w, sim::SimDevice*) { WriteBytes(w.volume / "update.mi4", w.imageBytes); },
       {RecoveryModeFailed}, State::Recovery, true, nullptr, {RecoveryModeFailed}},
      // ---- The way it should go ----
      {"no fault", NoFault, nullptr, {UpgradeSucceeded}, State::Normal, false, nullptr, {UpgradeSucceeded}},
  };
  for (Row& row : DesktopRows()) rows.push_back(std::move(row));

  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FaultWorld w;
    sim::SimDevice* player = nullptr;
    if (row.player) {
      Device options;
      row.player(options);
      platform::DevInst hub = 0;
      for (int i = 0; i < row.hubsAbove; ++i) hub = w.pc.AddHub(hub);
      player = &w.AddPlayer(options, hub);
    }
    if (row.before) row.before(w, player);

    RunAndCheck(w, row.first, "first run", row.desktop ? &row : nullptr);
    if (player != nullptr) {
      EXPECT_EQ(static_cast<int>(player->state()), static_cast<int>(row.left));
      EXPECT_EQ(fs::exists(w.volume / "update.mi4"), row.imageLeftOnVolume);
    }
    if (row.between) row.between(w, player);
    RunAndCheck(w, row.second, "second run");
  }
}

}  // namespace

}  // namespace nv::tests
