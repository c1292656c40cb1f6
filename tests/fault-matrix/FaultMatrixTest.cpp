// Every fault the simulated PC can stage, run silently twice: the statuses, the files left as they were, the device's state, and what the next run makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "FaultWorld.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;
using Device = sim::SimDeviceOptions;
using State = sim::SimDevice::State;
using Step = std::function<void(FaultWorld&, sim::SimDevice*)>;

// Long enough for a device let go at the end of a run to take the image in and come back.
constexpr std::uint32_t kSettleMs = 20000;

struct Row {
  const char* name;
  std::function<void(Device&)> player;  // no player when null
  Step before;                          // faults of the PC, once the player is there
  Statuses first;                       // statuses of the first run, in order
  State left;                           // the player once the first run has settled
  bool imageLeftOnVolume;               // the image's copy stays in the volume's root
  Step between;                         // what changes before the second run (may be null)
  Statuses second;
  int hubsAbove = 0;                    // hubs in a chain between the root hub and the player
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
// holding the image's bytes). Folders the simulated PC makes for volumes are its own.
void ExpectOnlyAllowedChanges(const FaultWorld& w, const Tree& before, const Tree& after) {
  for (const std::string& path : Changes(before, after)) {
    if (path == FaultWorld::ExeLog() || path == FaultWorld::VolumeImage()) continue;
    if (path.rfind("scratch/", 0) == 0 && path.back() == '/') continue;
    ADD_FAILURE() << "changed: " << path;
  }
  auto copy = after.find(FaultWorld::VolumeImage());
  if (copy != after.end()) {
    EXPECT_EQ(copy->second, w.imageBytes) << "the copy on the volume is not the image";
  }
}

Statuses RunAndCheck(FaultWorld& w, const Statuses& expected, const char* which) {
  SCOPED_TRACE(which);
  const Tree before = w.Snapshot();
  std::vector<State> others;
  std::vector<std::string> otherVersions;
  for (sim::SimDevice* other : w.others) {
    others.push_back(other->state());
    otherVersions.push_back(other->versionText());
  }
  const Statuses got = w.RunSilent();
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
  if (!expected.empty()) {
    EXPECT_EQ(w.LogText(), w.StatusText(expected.back()));
  }
  ExpectOnlyAllowedChanges(w, before, after);
  return got;
}

TEST(FaultMatrix, EveryFaultEndsWithItsStatusAndLosesNothing) {
  const std::vector<Row> rows = {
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
      {"recovery volume full", [](Device& d) { d.volume.freeBytes = 1024; }, nullptr, {ImageCopyFailed},
       State::Recovery, false, nullptr, {DeviceNotFound}},
      {"recovery volume read-only", [](Device& d) { d.volume.readOnly = true; }, nullptr, {ImageCopyFailed},
       State::Recovery, false, nullptr, {DeviceNotFound}},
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

    RunAndCheck(w, row.first, "first run");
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
