// RunUpgrade: the worker's workflow from detection through recovery mode, copy and eject.
#include "EngineInternals.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::host {

void CZKPMDFWUpgrade::RunUpgrade() {
  if (!DetectDevice()) {
    ReportStatus(DeviceNotFound, true);
    return;
  }

  const std::int32_t startMode = deviceMode.load();
  if (startMode == device::Recovery) {
    // Left in recovery mode by an earlier run: clear its volume and let it go.
    const std::u16string drive = FindDeviceDrive();
    if (drive.empty()) {
      ReportStatus(RecoveryModeFailed, true);
      return;
    }
    RemoveImageFromDevice(drive);
    const bool ejected = EjectDevice(drive);
    if (StopRequested()) return;
    ReportStatus(ejected ? DeviceNotFound : EjectFailed, true);
    return;
  }
  if (startMode != device::Normal && startMode != device::NormalNoSurpriseRemoval) {
    ReportStatus(DeviceNotFound, true);
    return;
  }

  image::VersionInfo deviceRecord;
  if (!ReadDeviceVersion(deviceRecord)) {
    ShowDeviceVersion(NoInformationText);
    ReportStatus(DeviceVersionReadFailed, true);
    return;
  }
  ShowDeviceVersion(deviceVersionText.Get().c_str());

  image::VersionInfo imageRecord;
  if (!ReadImageVersion(imageRecord)) {
    ShowImageVersion(NoInformationText);
    ReportStatus(ImageVersionReadFailed, true);
    return;
  }
  ShowImageVersion(imageVersionText.Get().c_str());

  if (imageRecord.tag1 != deviceRecord.tag1 || imageRecord.tag2 != deviceRecord.tag2) {
    ReportStatus(ImageInvalid, true);
    return;
  }
  if (!image::VersionLessOrEqual(deviceRecord, imageRecord)) {
    ReportStatus(ImageVersionLower, true);
    return;
  }
  if (!ValidateImage()) {
    ReportStatus(ImageInvalid, true);
    return;
  }
  if (!EnterRecoveryMode()) {
    ReportStatus(RecoveryModeFailed, true);
    return;
  }

  // Not reset before the wait: an arrival seen since the start of the operation counts. The wait
  // is on the engine's own wake-up, which its device-change handling sets with deviceEvent; what
  // another process does with the shared event does not end it.
  const std::uint32_t waited = WaitForWake(kRecoveryWaitMs);
  if (StopRequested()) return;
  if (waited != platform::kWaitObject0 || deviceMode.load() != device::Recovery) {
    ReportStatus(RecoveryModeFailed, true);
    return;
  }

  const std::u16string drive = FindDeviceDrive();
  if (drive.empty()) {
    ReportStatus(RecoveryModeFailed, true);
    return;
  }

  const bool copied = CopyImageToDevice(drive);
  if (!copied) ReportStatus(ImageCopyFailed, true);
  const bool ejected = EjectDevice(drive);
  if (StopRequested()) return;
  if (!ejected) {
    ReportStatus(EjectFailed, true);
    return;
  }
  if (copied) ReportStatus(UpgradeSucceeded, true);
}

}  // namespace nv::host
