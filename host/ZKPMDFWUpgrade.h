// The upgrade engine: its state, its event and every operation of the device and image layers.
//
// The operations are defined in the files of the layer they belong to:
//   host/ZKPMDFWUpgrade.cpp         construction, AttachDialog, ReportStatus, Quit, destruction
//   host/ResultLog.cpp              WriteResultLog
//   host/UpgradeWorkflow.cpp        RunUpgrade
//   host/EngineOperations.cpp       StartUpgrade, CheckNewImage, CheckDevice
//   host/DeviceChange.cpp           PCDevTrackWnd, OnVolumeArrival, OnVolumeRemoval
//   host/device/Configuration.cpp   configuration file
//   host/device/Detection.cpp       DetectDevice, MatchHardwareId
//   host/device/DriveLetter.cpp     FindDeviceDrive, LookupMountedDevice
//   host/device/VendorChannel.cpp   BuildParentHubPath, ReadDeviceVersion, EnterRecoveryMode
//   host/device/Eject.cpp           EjectDevice
//   host/image/ImageValidation.cpp  ValidateImage
//   host/image/ImageVersion.cpp     ReadImageVersion
//   host/image/ImageTransfer.cpp    CopyImageToDevice, RemoveImageFromDevice
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Guarded.h"
#include "ScopedHandle.h"
#include "UpgradeInterfaces.h"
#include "Platform.h"
#include "image/VersionInfo.h"

namespace nv {

enum DeviceMode : std::int32_t {
  None = 0,
  Recovery = 1,
  Normal = 2,
  NormalNoSurpriseRemoval = 3,
};

class PCDevTrackWnd;

// Name of the engine's manual-reset event; a second process creating it opens the same event.
inline constexpr char16_t kDeviceEventName[] = u"ZKPMDFWUpgrade";
inline constexpr std::uint32_t kRecoveryWaitMs = 120000;
inline constexpr std::uint32_t kEjectRemovalWaitMs = 60000;

class CZKPMDFWUpgrade : public CZKPMDFWUpgradeBase {
 public:
  explicit CZKPMDFWUpgrade(const Platform& platform);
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
  bool ReadDeviceVersion(VersionInfo& record);
  bool EnterRecoveryMode();

  // Eject.
  bool EjectDevice(const std::u16string& driveName);

  // Image.
  bool ValidateImage();
  bool ReadImageVersion(VersionInfo& record);
  bool CopyImageToDevice(const std::u16string& driveName);
  bool RemoveImageFromDevice(const std::u16string& driveName);

  const Platform& platform() const { return platform_; }

  // Fields. Scalars are atomics and texts sit behind their own locks, so the worker and the main
  // thread never race on them; deviceEvent is still the one hand-over between the two.
  std::atomic<std::int32_t> deviceMode{None};
  std::atomic<DevInst> deviceInstance{0};
  Guarded<std::vector<std::u16string>> configuredDeviceIds;
  std::unique_ptr<PCDevTrackWnd> deviceChangeWindow;
  Guarded<std::u16string> matchedDeviceId;
  std::atomic<CFWUpgradeDlgBase*> dialog{nullptr};
  Guarded<std::u16string> imagePath;
  ScopedSyncObject deviceEvent;
  std::atomic<ThreadId> callerThreadId{0};
  std::atomic<char16_t> ejectDriveLetter{u' '};
  Guarded<std::u16string> deviceVersionText;
  Guarded<std::u16string> imageVersionText;

 private:
  // Calls into the dialog pass this gate: false (nothing called) without a dialog or once
  // DetachDialog has closed the gate. EndDialogCall must follow every true.
  bool BeginDialogCall(CFWUpgradeDlgBase*& attached);
  void EndDialogCall();
  // With a dialog: shows the text (never null) as the device's or the image's version.
  void ShowDeviceVersion(const char16_t* text);
  void ShowImageVersion(const char16_t* text);
  // True once the engine is being destroyed: the worker then ends quietly.
  bool StopRequested() const;
  bool InDialogMode();
  static void WorkerEntry(void* engine);
  void RunWorker();

  const Platform platform_;
  // Worker bookkeeping and the dialog gate (EngineInternals.h).
  struct Internals;
  std::unique_ptr<Internals> internals_;
};

}  // namespace nv
