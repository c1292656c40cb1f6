// Drives the real NorvaneUI.dll in a real window: a recording engine, the expected texts per language, pumping.
#pragma once

#include "WindowsGate.h"

#include "DialogIds.h"
#include "MessageLoop.h"
#include "UpgradeInterfaces.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace nv::tests {

inline std::wstring Wide(const char16_t* text) {
  return text ? std::wstring(platform::win32::AsWide(text)) : std::wstring(L"(null)");
}

// The engine as the dialog meets it: records each call and answers through the dialog interface
// the way the real engine's check and start operations do.
class FakeEngine : public CZKPMDFWUpgradeBase {
 public:
  CFWUpgradeDlgBase* dialog = nullptr;
  std::optional<std::u16string> deviceVersion;  // none: no device present
  std::u16string defaultImage;                  // the configured image path, may be empty
  std::optional<std::u16string> imageVersion;   // none: the image cannot be read
  std::function<void()> onStartUpgrade;         // runs inside StartUpgrade, after it is recorded
  std::function<void()> onQuit;
  bool refuseStart = false;                     // still busy: StartUpgrade refuses without a status
  std::vector<std::wstring> calls;

  bool StartUpgrade(const char16_t* imagePath) override {
    calls.push_back(L"StartUpgrade(" + Wide(imagePath) + L")");
    if (onStartUpgrade) onStartUpgrade();
    if (refuseStart) return false;
    if (TakePath(imagePath).empty()) {
      Report(ImageNotFound);
      return false;
    }
    return true;
  }
  bool CheckNewImage(const char16_t* imagePath) override {
    calls.push_back(L"CheckNewImage(" + Wide(imagePath) + L")");
    bool read = false;
    if (TakePath(imagePath).empty()) {
      if (dialog) dialog->SetImageVersionText(NoInformationText);
      Report(ImageNotFound);
    } else if (imageVersion) {
      if (dialog) dialog->SetImageVersionText(imageVersion->c_str());
      read = true;
    } else {
      if (dialog) dialog->SetImageVersionText(NoInformationText);
      Report(ImageVersionReadFailed);
    }
    CheckDevice(imagePath);  // through the interface, as the engine does
    return read;
  }
  bool CheckDevice(const char16_t* imagePath) override {
    calls.push_back(L"CheckDevice(" + Wide(imagePath) + L")");
    return Check();
  }
  void Quit() override {
    calls.push_back(L"Quit");
    if (onQuit) onQuit();
  }

 private:
  std::u16string TakePath(const char16_t* path) { return path && *path ? std::u16string(path) : defaultImage; }
  void Report(std::uint32_t code) {
    if (dialog) dialog->SetStatus(code, true);
  }
  bool Check() {
    if (!deviceVersion) {
      Report(DeviceNotFound);
      if (dialog) dialog->SetDeviceVersionText(NoInformationText);
      return false;
    }
    Report(DeviceVersionChecked);
    if (dialog) dialog->SetDeviceVersionText(deviceVersion->c_str());
    return true;
  }
};

// The texts of string ids 0..23 that this run's UI language should show.
struct Language {
  std::string name;
  LANGID uiLanguage;
  bool hasOwnTable;  // false: the setters fall back to the system's choice, version fields keep the engine's texts
  std::vector<std::wstring> texts;
};

inline const std::vector<std::wstring>& EnglishTexts() {
  static const std::vector<std::wstring> texts = {
      L"",
      L"Firmware Upgrade Utility",
      L"Firmware Upgrade Utility",
      L"Select FW Image",
      L"Start FW Upgrade",
      L"Close",
      L"Started firmware upgrade process",
      L"Firmware upgrade completed successfully ",
      L"Firmware upgrade failed. General failure. Please retry.",
      L"Firmware upgrade failed. No Auxillary device found. Please connect the device and restart.",
      L"Firmware upgrade failed. The new firmware image file has lower version than existing image on device. "
      L"Upgrade will not be done.",
      L"Firmware upgrade failed. The new firmware image is not valid.",
      L"Firmware update failed. Copy of firmware image to device failed. Please retry.",
      L"The given firmware image file was not found.",
      L"Failed to read device firmware image version.",
      L"Failed to read new firlware image version.",
      L"Device failed to enter recovery mode.",
      L"Failed to eject the device. Please eject it manually through explorer.",
      L"PMD Image Version",
      L"New Image Version",
      L"Check PMD",
      L"PMD Device Image Version Check ok.",
      L"New Image Version Check ok.",
      L"No Information!!!",
  };
  return texts;
}

inline std::vector<std::wstring> FrenchTexts() {
  std::vector<std::wstring> texts = EnglishTexts();
  for (int id = 2; id <= 17; ++id) texts[id] += L" (Fr)";
  return texts;
}

inline const std::vector<std::wstring>& ChineseTaiwanTexts() {
  static const std::vector<std::wstring> texts = {
      L"",
      L"韌體更新程式",
      L"韌體更新程式",
      L"選擇韌體檔案",
      L"開始更新韌體",
      L"關閉",
      L"開始更新程序",
      L"韌體更新成功",
      L"韌體更新失敗. 一般錯誤. 請重新再試一次",
      L"韌體更新失敗. 裝置未安裝. 請先連接裝置並再試一次",
      L"韌體更新失敗. 韌體檔案版本比裝置內韌體版本較舊",
      L"韌體更新失敗. 韌體檔案不正確",
      L"韌體更新失敗. 複製任體到裝置失敗. 請重新再試ㄧ次",
      L"指定之韌體檔案不存在",
      L"讀取裝置韌體版本失敗",
      L"讀取檔案韌體版本失敗",
      L"裝置進入還原模式失敗",
      L"裝置退出失敗. 請從檔案總管手動退出",
      L"PMD版本",
      L"韌體檔版本",
      L"檢查PMD",
      L"PMD裝置版本檢查OK",
      L"影像檔版本檢查OK",
      L"無資訊!!!",
  };
  return texts;
}

// What a string id shows when the dialog's own lookup finds nothing: the system's choice among the
// library's tables, as LoadStringW makes it.
inline std::vector<std::wstring> SystemChoiceTexts(HMODULE library) {
  std::vector<std::wstring> texts;
  for (UINT id = 0; id <= 23; ++id) {
    wchar_t buffer[512] = {};
    LoadStringW(library, id, buffer, 512);
    texts.emplace_back(buffer);
  }
  return texts;
}

// The language this run is made for, named by NORVANE_UI_LANGUAGE (set by CTest with LC_ALL).
inline std::string RunLanguageName() {
  char buffer[64] = {};
  const DWORD n = GetEnvironmentVariableA("NORVANE_UI_LANGUAGE", buffer, sizeof buffer);
  return n > 0 && n < sizeof buffer ? std::string(buffer) : std::string("en");
}

inline Language RunLanguage(HMODULE library) {
  const std::string name = RunLanguageName();
  if (name == "fr") return {name, 0x040C, true, FrenchTexts()};
  if (name == "zh-TW") return {name, 0x0404, true, ChineseTaiwanTexts()};
  if (name == "zh-HK") return {name, 0x0C04, true, ChineseTaiwanTexts()};
  if (name == "zh-CN") return {name, 0x0804, false, SystemChoiceTexts(library)};
  return {"en", 0x0409, true, EnglishTexts()};
}

// Long enough for any hang to be a fault; no test relies on how long anything takes.
constexpr DWORD kHangGuardMs = 30000;

// Serves the thread's queue until it is empty; notes a quit message. asHost: each message goes
// through the host's loop (the dialog's keyboard navigation, keys translated) before dispatch.
struct Pump {
  bool quitSeen = false;
  WPARAM quitCode = ~WPARAM{0};
  bool asHost = false;
  void Drain() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        quitSeen = true;
        quitCode = msg.wParam;
        continue;
      }
      if (asHost) {
        if (host::app::TranslateDialogMessage(msg)) continue;
        TranslateMessage(&msg);
      }
      DispatchMessageW(&msg);
    }
  }
  // Serves the queue (sent messages included) until `handle` is signalled; false on a hang.
  bool Until(HANDLE handle) {
    for (;;) {
      const DWORD r = MsgWaitForMultipleObjects(1, &handle, FALSE, kHangGuardMs, QS_ALLINPUT);
      Drain();
      if (r == WAIT_OBJECT_0) return true;
      if (r != WAIT_OBJECT_0 + 1) return false;
    }
  }
};

// Runs `work` on a thread of its own and returns the thread's handle (the caller closes it).
inline HANDLE StartThread(std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  return CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        auto* fn = static_cast<std::function<void()>*>(p);
        (*fn)();
        delete fn;
        return 0;
      },
      heap, 0, nullptr);
}

}  // namespace nv::tests
