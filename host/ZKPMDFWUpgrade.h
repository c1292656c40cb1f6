// The upgrade engine: its state, its event, and the operations that tie the device and image layers together.
//
// The engine's own files:
//   host/ZKPMDFWUpgrade.cpp         construction, AttachDialog, the dialog gate, ReportStatus, Quit, destruction
//   host/LayerOperations.cpp        the operations of the configuration, device, image and result-log layers,
//                                   and the device-change window's two callbacks: fields in, one layer call,
//                                   fields out
//   host/EngineOperations.cpp       StartUpgrade, CheckNewImage, CheckDevice and the worker
//   host/UpgradeWorkflow.cpp        RunUpgrade
// No other file reads or writes the fields; the layers below (host/device/, host/image/) take
// their inputs as parameters and return their outcomes.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Guarded.h"
#include "Platform.h"
#include "ScopedHandle.h"
#include "UpgradeInterfaces.h"
#include "device/Detection.h"
#include "image/VersionInfo.h"

namespace nv::host {

class PCDevTrackWnd;

// Name of the engine's manual-reset event; a second process creating it opens the same event.
inline constexpr char16_t kDeviceEventName[] = u"ZKPMDFWUpgrade";
inline constexpr std::uint32_t kRecoveryWaitMs = 120000;
// How often the wait after a refused eject request looks at the drives when nothing wakes it.
inline constexpr std::uint32_t kRemovalPollMs = 1000;

class CZKPMDFWUpgrade : public CZKPMDFWUpgradeBase {
 public:
  explicit CZKPMDFWUpgrade(const platform::Platform& platform);
  ~CZKPMDFWUpgrade() override;
  CZKPMDFWUpgrade(const CZKPMDFWUpgrade&) = delete;
  CZKPMDFWUpgrade& operator=(const CZKPMDFWUpgrade&) = delete;

  // Interface operations.
  bool StartUpgrade(const char16_t* imagePath) override;
  bool CheckNewImage(const char16_t* imagePath) override;
  bool CheckDevice(const char16_t* imagePath) override;
  void Quit() override;

  void AttachDialog(CFWUpgradeDlgBase* dialog);
  // Called by the host before DestroyDialog: from here on no worker reaches the dialog; returns
  // once no call into it is under way. Reports that follow are dropped (dialog mode never
  // writes the result log).
  void DetachDialog();
  void ReportStatus(std::uint32_t code, bool enableControls);

  // Result log.
  void WriteResultLog(std::uint32_t code);

  // Workflow, on the worker thread.
  void RunUpgrade();

  // Device-change window callbacks, on the thread that owns the window.
  void OnVolumeArrival();
  void OnVolumeRemoval(char16_t driveLetter);

  // Configuration file.
  std::u16string GetConfigurationFilePath();
  void LoadConfiguredDeviceIds();
  std::u16string GetDefaultImagePath();

  // Detection.
  bool DetectDevice();
  bool MatchHardwareId(const std::u16string& hardwareId);

  // Drive letter.
  std::u16string FindDeviceDrive();
  bool LookupMountedDevice(const char16_t* driveName, char16_t* output, std::uint32_t capacity);

  // Vendor channel.
  std::u16string BuildParentHubPath();
  bool ReadDeviceVersion(image::VersionInfo& record);
  bool EnterRecoveryMode();

  // Eject.
  bool EjectDevice(const std::u16string& driveName);

  // Image.
  bool ValidateImage();
  bool ReadImageVersion(image::VersionInfo& record);
  bool CopyImageToDevice(const std::u16string& driveName);
  bool RemoveImageFromDevice(const std::u16string& driveName);

  const platform::Platform& platform() const { return platform_; }

  // The fields, read, for the device-change window, the tests and the tools.
  device::DeviceMode GetDeviceMode() const { return static_cast<device::DeviceMode>(deviceMode.load()); }
  platform::DevInst GetDeviceInstance() const { return deviceInstance.load(); }
  std::vector<std::u16string> GetConfiguredDeviceIds() const { return configuredDeviceIds.Get(); }
  std::u16string GetMatchedDeviceId() const { return matchedDeviceId.Get(); }
  std::u16string GetImagePath() const { return imagePath.Get(); }
  std::u16string GetDeviceVersionText() const { return deviceVersionText.Get(); }
  std::u16string GetImageVersionText() const { return imageVersionText.Get(); }
  char16_t GetEjectDriveLetter() const { return ejectDriveLetter.load(); }
  platform::Handle GetDeviceEvent() const { return deviceEvent.get(); }
  platform::ThreadId GetCallerThreadId() const { return callerThreadId.load(); }
  PCDevTrackWnd* GetDeviceChangeWindow() const { return deviceChangeWindow.get(); }
  CFWUpgradeDlgBase* GetDialog() const { return dialog.load(); }

  // Set-up for tests and tools that run one operation on its own, as an earlier operation would
  // have left the fields.
  void SetConfiguredDeviceIds(std::vector<std::u16string> ids) { configuredDeviceIds.Set(std::move(ids)); }
  void SetImagePath(std::u16string path) { imagePath.Set(std::move(path)); }
  void SetDetectedDevice(device::DeviceMode mode, platform::DevInst instance) {
    deviceMode = mode;
    deviceInstance = instance;
  }
  void SetEjectDriveLetter(char16_t letter) { ejectDriveLetter = letter; }

 private:
  // One call into the dialog through its gate: empty (call nothing) without a dialog or once
  // DetachDialog has closed the gate.
  class DialogCall;
  // With a dialog: shows the text (never null) as the device's or the image's version.
  void ShowDeviceVersion(const char16_t* text);
  void ShowImageVersion(const char16_t* text);
  // The argument when it names something, else the configured image (which may be empty).
  std::u16string ChosenImagePath(const char16_t* path);
  // True once the engine is being destroyed: the worker then ends quietly.
  bool StopRequested() const;
  // The worker's own wake-up, which only this engine sets: by its device-change handling where it
  // sets deviceEvent, and to stop the worker. WaitForWake gives kWaitFailed without the event.
  void WakeWorker();
  void ClearWorkerWake();
  std::uint32_t WaitForWake(std::uint32_t milliseconds);
  // After a refused eject request: true once the volume of that letter is gone within ms.
  bool WaitForVolumeRemoval(char16_t driveLetter, std::uint32_t milliseconds);
  bool InDialogMode();
  static void WorkerEntry(void* engine);
  void RunWorker();
  // The worker's last status, with the buttons given back; the run counts as over from here.
  void ReportOutcome(std::uint32_t code);
  // On the worker: its run no longer counts as under way.
  void EndRun();

  const platform::Platform platform_;

  // Fields. Scalars are atomics and texts sit behind their own locks, so the worker and the main
  // thread never race on them; deviceEvent is still the one hand-over between the two.
  std::atomic<std::int32_t> deviceMode{device::None};
  std::atomic<platform::DevInst> deviceInstance{0};
  Guarded<std::vector<std::u16string>> configuredDeviceIds;
  std::unique_ptr<PCDevTrackWnd> deviceChangeWindow;
  Guarded<std::u16string> matchedDeviceId;
  std::atomic<CFWUpgradeDlgBase*> dialog{nullptr};
  Guarded<std::u16string> imagePath;
  platform::ScopedSyncObject deviceEvent;
  std::atomic<platform::ThreadId> callerThreadId{0};
  std::atomic<char16_t> ejectDriveLetter{u' '};
  Guarded<std::u16string> deviceVersionText;
  Guarded<std::u16string> imageVersionText;

  // Worker bookkeeping and the dialog gate (EngineInternals.h).
  struct Internals;
  std::unique_ptr<Internals> internals_;
};

}  // namespace nv::host
