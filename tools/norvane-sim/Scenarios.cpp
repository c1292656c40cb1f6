// The named set-ups of the simulated PC that norvane-sim rehearses.
#include "Scenarios.h"

namespace nv::tools::norvane_sim {

namespace {

// Smaller than any image: the copy finds too little room.
constexpr std::uint64_t kTooLittleRoom = 1024;

void Upgrade(PcSetup&) {}
void NoDevice(PcSetup& s) { s.deviceAttached = false; }
void RecoveryAtStart(PcSetup& s) { s.device.startMode = sim::SimDeviceOptions::Mode::Recovery; }
void RecoveryNoDrive(PcSetup& s) {
  RecoveryAtStart(s);
  s.device.volume.letter = 0;
}
void NoReply(PcSetup& s) { s.device.versionReply = sim::VersionReply::None; }
void BadTag(PcSetup& s) { s.device.versionReply = sim::VersionReply::WrongTag; }
void NeverReturns(PcSetup& s) { s.device.neverReturns = true; }
void ReturnsWrongCaps(PcSetup& s) { s.device.recoveryCapabilities = 0x14; }
void NoMountRecord(PcSetup& s) { s.device.volume.record = sim::SimVolumeOptions::Record::None; }
void FixedDrive(PcSetup& s) { s.device.volume.driveType = platform::kDriveFixed; }
void DiskFull(PcSetup& s) { s.device.volume.freeBytes = kTooLittleRoom; }
void CopyAndEjectFail(PcSetup& s) {
  DiskFull(s);
  s.device.volume.knobs.refuseEject = true;
}
void EjectRefusedLeaves(PcSetup& s) {
  s.device.volume.knobs.refuseEject = true;
  // Not a whole number of seconds: the engine looks at the drives once a second while it waits, and
  // a removal at the very moment a look ends could be seen on either side of it, so a recording
  // of this scenario would not come out the same every time.
  s.device.leavesAfterRefusedEjectMs = 2500;
}
void EjectRefusedStays(PcSetup& s) { s.device.volume.knobs.refuseEject = true; }
void UnrelatedStick(PcSetup& s) {
  // The stick's arrival must find the device still in normal firmware to end the wait, so this
  // device does not restart on the recovery request.
  s.device.ignoresRecoveryRequest = true;
  s.unrelatedStick = true;
}

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"upgrade", "the device restarts in recovery mode, takes the image and comes back running it", Upgrade},
      {"no-device", "no device is attached", NoDevice},
      {"recovery-at-start", "the device is in recovery mode already: its volume is cleared and ejected",
       RecoveryAtStart},
      {"recovery-no-drive", "the device is in recovery mode already and its volume has no drive letter",
       RecoveryNoDrive},
      {"no-reply", "the device does not answer the version request", NoReply},
      {"bad-tag", "the device answers the version request with a wrong tag byte", BadTag},
      {"never-returns", "the device leaves the bus on the recovery request and never comes back", NeverReturns},
      {"returns-wrong-caps", "the device comes back with capabilities 0x14 in place of 0x04", ReturnsWrongCaps},
      {"no-mount-record", "the recovery volume has no mount manager record", NoMountRecord},
      {"fixed-drive", "the recovery volume is mounted as a fixed drive", FixedDrive},
      {"disk-full", "the recovery volume has too little room for the image", DiskFull},
      {"copy-and-eject-fail", "the recovery volume is full and refuses the eject", CopyAndEjectFail},
      {"eject-refused-leaves", "the recovery volume refuses the eject, then the device leaves on its own",
       EjectRefusedLeaves},
      {"eject-refused-stays", "the recovery volume refuses the eject and stays", EjectRefusedStays},
      {"unrelated-stick",
       "a USB stick is plugged in while the device, which ignores the recovery request, is still in normal "
       "firmware",
       UnrelatedStick},
  };
  return scenarios;
}

const Scenario* FindScenario(const std::string& name) {
  for (const Scenario& s : Scenarios())
    if (name == s.name) return &s;
  return nullptr;
}

}  // namespace nv::tools::norvane_sim
