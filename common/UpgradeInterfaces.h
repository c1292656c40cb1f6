// The engine and dialog interfaces and the status codes shared by Norvane.exe and NorvaneUI.dll.
#pragma once

#include <cstdint>

// Status codes the engine reports; receivers map every value they do not know to the
// general-failure text.
enum UpgradeStatus : std::uint32_t {
  UpgradeSucceeded = 0,
  GeneralFailure = 1,
  DeviceNotFound = 2,
  ImageVersionLower = 3,
  ImageInvalid = 4,
  ImageCopyFailed = 5,
  ImageNotFound = 6,
  DeviceVersionReadFailed = 7,
  ImageVersionReadFailed = 8,
  RecoveryModeFailed = 9,
  EjectFailed = 10,
  DeviceVersionChecked = 11,
  ImageVersionChecked = 12,
};

// Shown in place of a version when none could be read.
inline constexpr char16_t NoInformationText[] = u"No Information";

// The engine, as the dialog sees it. The slot order is the contract between the two binaries:
// never reorder, insert or remove a virtual here. Texts are NUL-terminated UTF-16 owned by the
// caller for the length of the call.
class CZKPMDFWUpgradeBase {
 public:
  virtual bool StartUpgrade(const char16_t* imagePath) = 0;   // slot 0
  virtual bool CheckNewImage(const char16_t* imagePath) = 0;  // slot 1
  virtual bool CheckDevice(const char16_t* imagePath) = 0;    // slot 2 (argument not used)
  virtual void Quit() = 0;                                     // slot 3
  virtual ~CZKPMDFWUpgradeBase() = default;                    // slot 4 (two entries under the Itanium ABI)
};

// The dialog, as the engine sees it. DestroyDialog deletes the object; there is no virtual
// destructor in this interface.
class CFWUpgradeDlgBase {
 public:
  virtual int ShowDialog() = 0;                                          // slot 0
  virtual void SetStatus(std::uint32_t code, bool enableControls) = 0;   // slot 1
  virtual void SetDeviceVersionText(const char16_t* text) = 0;           // slot 2
  virtual void SetImageVersionText(const char16_t* text) = 0;            // slot 3
  virtual void DestroyDialog() = 0;                                      // slot 4

 protected:
  ~CFWUpgradeDlgBase() = default;
};

// The dialog library's only export, looked up by this plain name.
using CreateUIDlgObjFn = bool (*)(CZKPMDFWUpgradeBase* engine, CFWUpgradeDlgBase** dialog);
inline constexpr char CreateUIDlgObjName[] = "CreateUIDlgObj";
