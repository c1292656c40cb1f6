// One engine, many upgrades in a row with faults drawn from a fixed seed: each run ends with the statuses its fault implies, once each, and nothing hangs.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "FaultWorld.h"

namespace nv::tests {
namespace {

using Device = sim::SimDeviceOptions;
using State = sim::SimDevice::State;

constexpr int kRuns = 120;
constexpr std::uint32_t kSeed = 20240611;
// Long enough for a device let go at the end of a run to come back.
constexpr std::uint32_t kSettleMs = 20000;

struct Soak;
using Change = std::function<void(Soak&)>;

// One fault for one run, and the statuses it implies for the state the player starts in.
struct Fault {
  const char* name;
  Change apply;  // null: nothing
  Change lift;   // null: nothing
  const char* imageName;
  Statuses fromNormal;
  Statuses fromRecovery;
};

struct Soak {
  FaultWorld w;
  sim::SimDevice* player = nullptr;
  sim::SimDevice* stick = nullptr;

  Soak() {
    Device options;
    // Without a valid image the loader restarts the old firmware, so a clean-up run brings the
    // player back to normal firmware and the soak goes on through both paths.
    options.noImage = Device::NoImage::OldFirmware;
    player = &w.AddPlayer(options);
    stick = &w.pc.AddUnrelatedStick(u'D', 0, 0, false);
    w.others.push_back(stick);
    host::image::ImageRecipe older = NewerImage();
    older.versionText = "PLT-2.01-AB-2-XY-9-REL";
    WriteBytes(w.images / "old.mi4", host::image::BuildImage(older));
    auto bad = w.imageBytes;
    bad[600] ^= 0x5A;
    WriteBytes(w.images / "bad.mi4", bad);
  }

  // Volume knobs for the next mount and, when the volume is there now, at once.
  void SetVolumeKnobs(const sim::VolumeKnobs& knobs) {
    player->Update([&](Device& d) { d.volume.knobs = knobs; });
    if (const sim::VolumeId volume = player->volume()) w.pc.volumes().SetKnobs(volume, knobs);
  }
  void SetHubOpenFails(bool fails) {
    sim::HubQuirks quirks;
    quirks.openFails = fails;
    w.pc.usb().SetQuirks(w.pc.RootHub(), quirks);
  }
  void SetImageName(const char* name) {
    std::string ini =
        "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=" +
        sim::ToUtf8(sim::SimCore::ToSimPath(w.images)) + "\r\nImageName=" + name + "\r\n";
    std::ofstream(w.exe / "DeviceConfiguration.ini", std::ios::binary) << ini;
  }
};

const std::vector<Fault>& Faults() {
  static const std::vector<Fault> faults = {
      {"none", nullptr, nullptr, "update.mi4", {UpgradeSucceeded}, {DeviceNotFound}},
      {"no version reply",
       [](Soak& s) { s.player->Update([](Device& d) { d.versionReply = sim::VersionReply::None; }); },
       [](Soak& s) { s.player->Update([](Device& d) { d.versionReply = sim::VersionReply::Normal; }); },
       "update.mi4", {DeviceVersionReadFailed}, {DeviceNotFound}},
      {"wrong reply tag",
       [](Soak& s) { s.player->Update([](Device& d) { d.versionReply = sim::VersionReply::WrongTag; }); },
       [](Soak& s) { s.player->Update([](Device& d) { d.versionReply = sim::VersionReply::Normal; }); },
       "update.mi4", {DeviceVersionReadFailed}, {DeviceNotFound}},
      {"hub cannot be opened", [](Soak& s) { s.SetHubOpenFails(true); }, [](Soak& s) { s.SetHubOpenFails(false); },
       "update.mi4", {DeviceVersionReadFailed}, {DeviceNotFound}},
      {"recovery request ignored",
       [](Soak& s) { s.player->Update([](Device& d) { d.ignoresRecoveryRequest = true; }); },
       [](Soak& s) { s.player->Update([](Device& d) { d.ignoresRecoveryRequest = false; }); },
       "update.mi4", {RecoveryModeFailed}, {DeviceNotFound}},
      {"volume full", [](Soak& s) { s.player->Update([](Device& d) { d.volume.freeBytes = 1024; }); },
       [](Soak& s) { s.player->Update([](Device& d) { d.volume.freeBytes = 256ull << 20; }); },
       "update.mi4", {ImageCopyFailed, ImageCopyFailed}, {DeviceNotFound}},
      {"eject refused",
       [](Soak& s) {
         sim::VolumeKnobs knobs;
         knobs.refuseEject = true;
         s.SetVolumeKnobs(knobs);
       },
       [](Soak& s) { s.SetVolumeKnobs({}); }, "update.mi4", {EjectFailed}, {EjectFailed}},
      {"registry closed", [](Soak& s) { s.w.pc.registry().SetOpenError(5); },
       [](Soak& s) { s.w.pc.registry().SetOpenError(0); }, "update.mi4", {RecoveryModeFailed}, {RecoveryModeFailed}},
      {"player unplugged", [](Soak& s) { s.player->Detach(); }, [](Soak& s) { s.player->Attach(); }, "update.mi4",
       {DeviceNotFound}, {DeviceNotFound}},
      {"worker cannot start", [](Soak& s) { s.w.pc.core().FailNextThreadStart(); }, nullptr, "update.mi4",
       {GeneralFailure}, {GeneralFailure}},
      {"a stick arrives while the player ignores the request",
       [](Soak& s) {
         s.player->Update([](Device& d) { d.ignoresRecoveryRequest = true; });
         s.stick->AttachAfter(1000);
       },
       [](Soak& s) {
         s.player->Update([](Device& d) { d.ignoresRecoveryRequest = false; });
         s.stick->Detach();
       },
       "update.mi4", {RecoveryModeFailed}, {DeviceNotFound}},
      {"image with a bad checksum", nullptr, nullptr, "bad.mi4", {ImageInvalid}, {DeviceNotFound}},
      {"image older than the firmware", nullptr, nullptr, "old.mi4", {ImageVersionLower}, {DeviceNotFound}},
      {"image missing", nullptr, nullptr, "missing.mi4", {ImageVersionReadFailed}, {DeviceNotFound}},
  };
  return faults;
}

// The statuses the run with this fault must report, from the player's state at its start.
Statuses Implied(const Fault& fault, State start) {
  if (start == State::Recovery) return fault.fromRecovery;
  return fault.fromNormal;
}

// Draws the faults, runs each through one engine (runOne reports the statuses it saw), and
// checks each run's statuses and that only the allowed files changed. Returns how many runs
// started in recovery mode.
int Soaked(Soak& s, const std::function<Statuses(const Fault&)>& runOne) {
  std::mt19937 random(kSeed);
  int fromRecovery = 0;
  for (int run = 0; run < kRuns; ++run) {
    const Fault& fault = Faults()[random() % Faults().size()];
    SCOPED_TRACE("run " + std::to_string(run) + ": " + fault.name);
    s.SetImageName(fault.imageName);
    if (fault.apply) fault.apply(s);
    const State start = s.player->state();
    if (start == State::Recovery) ++fromRecovery;
    const Tree before = s.w.Snapshot();

    const Statuses got = runOne(fault);
    s.w.Settle(kSettleMs);
    EXPECT_EQ(got, Implied(fault, start));

    for (const std::string& path : Changes(before, s.w.Snapshot())) {
      const bool allowed = path == FaultWorld::ExeLog() || path == FaultWorld::VolumeImage() ||
                           (path.rfind("scratch/", 0) == 0 && path.back() == '/');
      EXPECT_TRUE(allowed) << "changed: " << path;
    }
    if (fault.lift) fault.lift(s);
    s.w.Settle(kSettleMs);
    const State now = s.player->state();
    EXPECT_TRUE(now == State::Normal || now == State::Recovery) << "player state " << static_cast<int>(now);
    if (::testing::Test::HasFailure()) break;  // one broken run is enough to read
  }
  return fromRecovery;
}

TEST(Soak, DialogModeRunsEndWithTheirStatusesOnce) {
  Soak s;
  RecordingDialog dialog;
  host::CZKPMDFWUpgrade engine(s.w.platform);
  std::size_t seenCalls = 0;
  std::size_t seenStatuses = 0;
  const int fromRecovery = Soaked(s, [&](const Fault& fault) {
    const std::u16string path = sim::SimCore::ToSimPath(s.w.images / fault.imageName);
    s.w.RunDialog(engine, dialog, path.c_str());
    const std::vector<std::uint32_t> statuses = dialog.statuses();
    const std::vector<std::string> calls = dialog.calls();
    int deviceTexts = 0, imageTexts = 0;
    std::string lastStatus;
    for (std::size_t i = seenCalls; i < calls.size(); ++i) {
      // Only a failed copy, told before the eject, keeps the buttons disabled.
      if (calls[i].find("kept") != std::string::npos) {
        EXPECT_EQ(calls[i], "status 5 (controls kept)");
      }
      if (calls[i].rfind("status ", 0) == 0) lastStatus = calls[i];
      deviceTexts += calls[i].rfind("device: ", 0) == 0;
      imageTexts += calls[i].rfind("image: ", 0) == 0;
    }
    EXPECT_EQ(lastStatus.find("kept"), std::string::npos) << "the outcome gives the buttons back";
    EXPECT_LE(deviceTexts, 1);
    EXPECT_LE(imageTexts, 1);
    seenCalls = calls.size();
    const Statuses run(statuses.begin() + static_cast<std::ptrdiff_t>(seenStatuses), statuses.end());
    seenStatuses = statuses.size();
    return run;
  });
  EXPECT_GT(fromRecovery, 0) << "no run started in recovery mode";
  engine.DetachDialog();
}

TEST(Soak, SilentRunsLeaveTheirLastStatusInTheLog) {
  Soak s;
  host::CZKPMDFWUpgrade engine(s.w.platform);
  const int fromRecovery = Soaked(s, [&](const Fault&) {
    s.w.process.quitWhenWorkerEnds = false;
    s.w.process.TakeLogged();
    if (!engine.StartUpgrade(nullptr)) engine.Quit();
    s.w.RunLoop();
    const Statuses run = s.w.process.TakeLogged();
    if (!run.empty()) {
      EXPECT_EQ(s.w.LogText(), s.w.StatusText(run.back()));
    }
    return run;
  });
  EXPECT_GT(fromRecovery, 0) << "no run started in recovery mode";
}

}  // namespace

}  // namespace nv::tests
