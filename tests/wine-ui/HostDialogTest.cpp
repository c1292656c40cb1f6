// The real Norvane.exe with the real NorvaneUI.dll beside it: "/Optional" shows the dialog, more words run silent.
#include "DialogHarness.h"

namespace nv::tests {
namespace {

std::wstring ExeFolder() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring folder(path);
  return folder.substr(0, folder.find_last_of(L"\\/") + 1);
}

// A folder of the test's own holding copies of the two deliverables; removed with its files.
class HostFolder {
 public:
  HostFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    path_ = std::wstring(base) + L"norvane-host-ui-" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(path_.c_str(), nullptr);
    for (const wchar_t* file : {L"Norvane.exe", L"NorvaneUI.dll"}) {
      CopyFileW((ExeFolder() + file).c_str(), (path_ + file).c_str(), FALSE);
    }
  }
  ~HostFolder() {
    for (const wchar_t* file : {L"Norvane.exe", L"NorvaneUI.dll", L"errorLog.log"}) DeleteFileW((path_ + file).c_str());
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring& Path() const { return path_; }

 private:
  std::wstring path_;
};

struct Host {
  PROCESS_INFORMATION pi{};
  bool Start(const std::wstring& folder, const std::wstring& arguments) {
    std::wstring line = L"\"" + folder + L"Norvane.exe\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi) != FALSE;
  }
  ~Host() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  HWND Dialog() const {
    struct Search {
      DWORD pid;
      HWND found;
    } search{pi.dwProcessId, nullptr};
    EnumWindows(
        [](HWND hWnd, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD pid = 0;
          GetWindowThreadProcessId(hWnd, &pid);
          wchar_t cls[16] = {};
          GetClassNameW(hWnd, cls, 16);
          if (pid == s->pid && std::wstring(cls) == L"#32770" && IsWindowVisible(hWnd)) {
            s->found = hWnd;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
  }
};

std::wstring TextOf(HWND hWnd) {
  wchar_t buffer[512] = {};
  DWORD_PTR copied = 0;
  SendMessageTimeoutW(hWnd, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, kHangGuardMs, &copied);
  return buffer;
}

TEST(HostWithDialog, OptionalShowsTheDialogWithTheFirstDeviceCheck) {
  HostFolder folder;
  Host host;
  ASSERT_TRUE(host.Start(folder.Path(), L"/Optional"));
  // Idle for input means the host is in its message loop with the dialog shown.
  ASSERT_EQ(WaitForInputIdle(host.pi.hProcess, kHangGuardMs), 0u);
  const HWND dialog = host.Dialog();
  ASSERT_NE(dialog, nullptr) << "no dialog";
  const auto& texts = EnglishTexts();
  EXPECT_EQ(TextOf(dialog), texts[2]);
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS)), texts[9]) << "no device attached";
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_DEVICE_VERSION)), texts[23]);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_EQ(WaitForSingleObject(host.pi.hProcess, kHangGuardMs), WAIT_OBJECT_0) << "Close did not end the host";
  DWORD code = 1;
  GetExitCodeProcess(host.pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
}

TEST(HostWithDialog, OptionalFollowedByAnotherWordRunsSilent) {
  HostFolder folder;
  Host host;
  ASSERT_TRUE(host.Start(folder.Path(), L"/Optional now"));
  // Silent and without a configured image, the host ends by itself.
  ASSERT_EQ(WaitForSingleObject(host.pi.hProcess, kHangGuardMs), WAIT_OBJECT_0) << "a silent run did not end";
  DWORD code = 1;
  GetExitCodeProcess(host.pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  EXPECT_EQ(host.Dialog(), nullptr);
  EXPECT_NE(GetFileAttributesW((folder.Path() + L"errorLog.log").c_str()), INVALID_FILE_ATTRIBUTES)
      << "silent mode leaves its result log";
}

}  // namespace
}  // namespace nv::tests
