// RunUpgrade: the worker's workflow from detection through recovery mode, copy and eject.
#include "EngineInternals.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::host {

void CZKPMDFWUpgrade::RunUpgrade() {
  if (!DetectDevice()) {
    ReportOutcome(DeviceNotFound);
    return;
  }

  const std::int32_t startMode = deviceMode.load();
  if (startMode == device::Recovery) {
    // Left in recovery mode by an earlier run: clear its volume and let it go.
    const std::u16string drive = FindDeviceDrive();
    if (drive.empty()) {
      ReportOutcome(RecoveryModeFailed);
      return;
    }
    RemoveImageFromDevice(drive);
    const bool ejected = EjectDevice(drive);
    if (StopRequested()) return;
    ReportOutcome(ejected ? DeviceNotFound : EjectFailed);
    return;
  }
  if (startMode != device::Normal && startMode != device::NormalNoSurpriseRemoval) {
    ReportOutcome(DeviceNotFound);
    return;
  }

  image::VersionInfo deviceRecord;
  if (!ReadDeviceVersion(deviceRecord)) {
    ShowDeviceVersion(NoInformationText);
    ReportOutcome(DeviceVersionReadFailed);
    return;
  }
  ShowDeviceVersion(deviceVersionText.Get().c_str());

  image::VersionInfo imageRecord;
  if (!ReadImageVersion(imageRecord)) {
    ShowImageVersion(NoInformationText);
    ReportOutcome(ImageVersionReadFailed);
    return;
  }
  ShowImageVersion(imageVersionText.Get().c_str());

  if (imageRecord.tag1 != deviceRecord.tag1 || imageRecord.tag2 != deviceRecord.tag2) {
    ReportOutcome(ImageInvalid);
    return;
  }
  if (!image::VersionLessOrEqual(deviceRecord, imageRecord)) {
    ReportOutcome(ImageVersionLower);
    return;
  }
  if (!ValidateImage()) {
    ReportOutcome(ImageInvalid);
    return;
  }
  if (!EnterRecoveryMode()) {
    ReportOutcome(RecoveryModeFailed);
    return;
  }

  // Not reset before the wait: an arrival seen since the start of the operation counts. The wait
  // is on the engine's own wake-up, which its device-change handling sets with deviceEvent; what
  // another process does with the shared event does not end it.
  const std::uint32_t waited = WaitForWake(kRecoveryWaitMs);
  if (StopRequested()) return;
  if (waited != platform::kWaitObject0 || deviceMode.load() != device::Recovery) {
    ReportOutcome(RecoveryModeFailed);
    return;
  }

  const std::u16string drive = FindDeviceDrive();
  if (drive.empty()) {
    ReportOutcome(RecoveryModeFailed);
    return;
  }

  // A failed copy is told at once, the buttons kept disabled: the eject is still to come, and the
  // run is not over until it is. Its outcome then gives the buttons back, the 5 again when the
  // eject went well.
  const bool copied = CopyImageToDevice(drive);
  if (!copied) ReportStatus(ImageCopyFailed, false);
  const bool ejected = EjectDevice(drive);
  if (StopRequested()) return;
  if (!ejected) {
    ReportOutcome(EjectFailed);
    return;
  }
  ReportOutcome(copied ? UpgradeSucceeded : ImageCopyFailed);
}

}  // namespace nv::host
