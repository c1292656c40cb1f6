// The engine's operations of the configuration, device, image and result-log layers: fields in, one layer call, fields out.
#include <algorithm>
#include <utility>

#include "AsciiText.h"
#include "DeviceChange.h"
#include "EngineInternals.h"
#include "ResultLog.h"
#include "ZKPMDFWUpgrade.h"
#include "device/Configuration.h"
#include "device/DriveLetter.h"
#include "device/Eject.h"
#include "device/VendorChannel.h"
#include "image/ImageTransfer.h"
#include "image/ImageValidation.h"
#include "image/ImageVersion.h"

namespace nv::host {

void CZKPMDFWUpgrade::WriteResultLog(std::uint32_t code) {
  WriteResultLogFile(platform_.process, platform_.files, code);
}

std::u16string CZKPMDFWUpgrade::GetConfigurationFilePath() { return device::ConfigurationFilePath(platform_.process); }

void CZKPMDFWUpgrade::LoadConfiguredDeviceIds() {
  if (!configuredDeviceIds.With([](const auto& ids) { return ids.empty(); })) return;
  const std::u16string configPath = GetConfigurationFilePath();
  if (configPath.empty()) return;
  std::vector<std::u16string> ids = device::ReadConfiguredDeviceIds(platform_.files, configPath);
  if (ids.empty()) return;
  // Two threads may both have read the file; the first to get here fills the list, once.
  configuredDeviceIds.With([&](auto& current) {
    if (current.empty()) current = std::move(ids);
  });
}

std::u16string CZKPMDFWUpgrade::GetDefaultImagePath() {
  return device::ReadDefaultImagePath(platform_.process, platform_.files);
}

bool CZKPMDFWUpgrade::DetectDevice() {
  LoadConfiguredDeviceIds();
  const device::Detection found = device::DetectDevice(platform_.devices, configuredDeviceIds.Get());
  if (found.matchedDeviceId) matchedDeviceId.Set(*found.matchedDeviceId);
  if (found.mode) deviceMode = *found.mode;
  if (found.deviceInstance) deviceInstance = *found.deviceInstance;
  return found.found;
}

bool CZKPMDFWUpgrade::MatchHardwareId(const std::u16string& hardwareId) {
  LoadConfiguredDeviceIds();
  std::optional<std::u16string> matched = device::MatchHardwareId(hardwareId, configuredDeviceIds.Get());
  if (!matched) return false;
  matchedDeviceId.Set(std::move(*matched));
  return true;
}

std::u16string CZKPMDFWUpgrade::FindDeviceDrive() {
  return device::FindDeviceDrive(platform_.devices, platform_.registry, platform_.volumes, deviceInstance.load());
}

bool CZKPMDFWUpgrade::LookupMountedDevice(const char16_t* driveName, char16_t* output, std::uint32_t capacity) {
  if (output == nullptr || capacity == 0) return false;
  output[0] = u'\0';
  const std::optional<std::u16string> id = device::LookupMountedDevice(platform_.registry, driveName, capacity);
  if (!id) return false;
  id->copy(output, id->size());  // at most capacity - 1 characters
  output[id->size()] = u'\0';
  return true;
}

std::u16string CZKPMDFWUpgrade::BuildParentHubPath() {
  return device::BuildParentHubPath(platform_.devices, deviceInstance.load());
}

bool CZKPMDFWUpgrade::ReadDeviceVersion(image::VersionInfo& record) {
  std::optional<device::DeviceVersion> version =
      device::ReadDeviceVersion(platform_.devices, deviceInstance.load(), matchedDeviceId.Get());
  if (!version) return false;
  deviceVersionText.Set(std::move(version->text));
  record = std::move(version->record);
  return true;
}

bool CZKPMDFWUpgrade::EnterRecoveryMode() {
  if (!device::EnterRecoveryMode(platform_.devices, deviceInstance.load(), matchedDeviceId.Get())) return false;
  // The device leaves the bus: what detection found of it is gone.
  deviceMode = device::None;
  deviceInstance = 0;
  return true;
}

bool CZKPMDFWUpgrade::EjectDevice(const std::u16string& driveName) {
  device::RemovalWatch watch;
  // The letter first, then the resets: OnVolumeRemoval wakes the worker for that letter from now on.
  watch.arm = [this](char16_t letter) {
    ejectDriveLetter = letter;
    if (deviceEvent) platform_.sync.ResetEvent(deviceEvent.get());
    ClearWorkerWake();
  };
  watch.waitForRemoval = [this](std::uint32_t ms) { return WaitForVolumeRemoval(ejectDriveLetter.load(), ms); };
  return device::EjectDevice(platform_.devices, platform_.sync, driveName, watch);
}

bool CZKPMDFWUpgrade::WaitForVolumeRemoval(char16_t driveLetter, std::uint32_t milliseconds) {
  const char16_t letter = UpperAscii(driveLetter);
  if (letter < u'A' || letter > u'Z') return false;
  const std::uint32_t bit = 1u << (letter - u'A');
  // What counts is that the volume is gone, not that something woke the worker: an arrival (the
  // device is still detected), a removal report that did not hold, or the engine's own end must
  // not pass for the removal. The drives are looked at on every wake-up and every slice, so a
  // removal whose report was missed still counts; a wake-up uses up a whole slice, so the wait
  // never outlasts its time.
  for (std::uint32_t waited = 0;;) {
    if (StopRequested()) return false;
    if ((platform_.volumes.GetLogicalDrives() & bit) == 0) return true;
    if (waited >= milliseconds) return false;
    const std::uint32_t slice = std::min(kRemovalPollMs, milliseconds - waited);
    if (WaitForWake(slice) == platform::kWaitObject0) {
      ClearWorkerWake();
    } else if (!internals_->workerWake) {
      platform_.sync.Sleep(slice);
    }
    waited += slice;
  }
}

bool CZKPMDFWUpgrade::ValidateImage() { return image::ValidateImageFile(platform_.files, imagePath.Get()); }

bool CZKPMDFWUpgrade::ReadImageVersion(image::VersionInfo& record) {
  std::optional<image::ImageVersion> version = image::ReadImageVersionFile(platform_.files, imagePath.Get());
  if (!version) return false;
  imageVersionText.Set(std::move(version->displayText));
  record = std::move(version->record);
  return true;
}

bool CZKPMDFWUpgrade::CopyImageToDevice(const std::u16string& driveName) {
  return image::CopyImageToDevice(platform_.volumes, platform_.files, driveName, imagePath.Get());
}

bool CZKPMDFWUpgrade::RemoveImageFromDevice(const std::u16string& driveName) {
  return image::RemoveImageFromDevice(platform_.volumes, driveName, imagePath.Get());
}

void CZKPMDFWUpgrade::OnVolumeArrival() {
  if (!DetectDevice()) return;
  if (deviceEvent) platform_.sync.SetEvent(deviceEvent.get());
  WakeWorker();
}

void CZKPMDFWUpgrade::OnVolumeRemoval(char16_t driveLetter) {
  if (LowerAscii(driveLetter) != LowerAscii(ejectDriveLetter.load())) return;
  if (deviceEvent) platform_.sync.SetEvent(deviceEvent.get());
  WakeWorker();
}

}  // namespace nv::host
