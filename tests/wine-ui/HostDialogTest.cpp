// The real Norvane.exe with the real NorvaneUI.dll beside it: "/Optional" shows the dialog, more words run silent.
#include "DialogHarness.h"

#include <dbt.h>

#include <cwchar>
#include <functional>
#include <string>
#include <vector>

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
  // The same with Wine's exception trace on and the host's error output into a file.
  bool StartTraced(const std::wstring& folder, const std::wstring& arguments, const std::wstring& errorFile) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE errors =
        CreateFileW(errorFile.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    if (errors == INVALID_HANDLE_VALUE) return false;
    // The environment block: this one's with WINEDEBUG=+seh in place of any other setting.
    std::vector<wchar_t> environment;
    const wchar_t own[] = L"WINEDEBUG=+seh";
    environment.insert(environment.end(), own, own + wcslen(own) + 1);
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry != L'\0'; entry += wcslen(entry) + 1) {
      if (_wcsnicmp(entry, L"WINEDEBUG=", 10) == 0) continue;
      environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(block);
    environment.push_back(L'\0');
    std::wstring line = L"\"" + folder + L"Norvane.exe\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdError = errors;
    si.hStdOutput = errors;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    const bool started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                                        environment.data(), folder.c_str(), &si, &pi) != FALSE;
    CloseHandle(errors);
    return started;
  }
  ~Host() {
    if (pi.hProcess) {
      if (WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi.hProcess, 1);
      CloseHandle(pi.hProcess);
      CloseHandle(pi.hThread);
    }
  }
  // The host's top-level window of that name (the engine's hidden one: "PCDevTrackWnd").
  HWND WindowNamed(const wchar_t* name) const {
    return FirstWindow([name](HWND hWnd) {
      wchar_t text[64] = {};
      GetWindowTextW(hWnd, text, 64);
      return std::wstring(text) == name;
    });
  }
  HWND Dialog() const {
    return FirstWindow([](HWND hWnd) {
      wchar_t cls[16] = {};
      GetClassNameW(hWnd, cls, 16);
      return std::wstring(cls) == L"#32770" && IsWindowVisible(hWnd);
    });
  }
  // The host's first top-level window that passes the test.
  HWND FirstWindow(const std::function<bool(HWND)>& test) const {
    struct Search {
      DWORD pid;
      const std::function<bool(HWND)>& test;
      HWND found;
    } search{pi.dwProcessId, test, nullptr};
    EnumWindows(
        [](HWND hWnd, LPARAM p) -> BOOL {
          auto* s = reinterpret_cast<Search*>(p);
          DWORD pid = 0;
          GetWindowThreadProcessId(hWnd, &pid);
          if (pid != s->pid || !s->test(hWnd)) return TRUE;
          s->found = hWnd;
          return FALSE;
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

std::string ReadText(const std::wstring& path) {
  std::string text;
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return text;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  return text;
}

LRESULT Send(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  DWORD_PTR result = 0;
  SendMessageTimeoutW(hWnd, message, wParam, lParam, SMTO_ABORTIFHUNG, kHangGuardMs, &result);
  return static_cast<LRESULT>(result);
}

// A second process sends the real windows of a running Norvane.exe messages with garbage in every
// parameter: the device-change window WM_DEVICECHANGE with codes that carry no record (whose
// lParam the window system hands over as a bare number) and records for those that carry one, the
// dialog its private hand-over message and a second WM_INITDIALOG. The window system swallows an
// access violation inside a window procedure, so the trace of Wine's exception handling is read:
// the host must take none, and still end as a user's Close ends it.
TEST(HostWithDialog, ForeignMessagesWithGarbageTakeNoAccessViolation) {
  HostFolder folder;
  const std::wstring errors = folder.Path() + L"host-errors.txt";
  Host host;
  ASSERT_TRUE(host.StartTraced(folder.Path(), L"/Optional", errors));
  ASSERT_EQ(WaitForInputIdle(host.pi.hProcess, kHangGuardMs), 0u);
  const HWND dialog = host.Dialog();
  const HWND tracker = host.WindowNamed(L"PCDevTrackWnd");
  ASSERT_NE(dialog, nullptr);
  ASSERT_NE(tracker, nullptr);

  const LPARAM garbage[] = {1, 0x10, static_cast<LPARAM>(0x0DEADBEEF), -1, static_cast<LPARAM>(0x7FFFFFF0)};
  for (const WPARAM code : {0x0007u, 0x0018u, 0x0017u, 0x0000u, 0x7FFFu}) {
    for (const LPARAM number : garbage) EXPECT_EQ(Send(tracker, WM_DEVICECHANGE, code, number), 1);
  }
  // Codes with bit 0x8000 carry a record, which the window system copies from here.
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof volume;
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  volume.dbcv_unitmask = 1u << 16;  // Q:, which holds nothing
  for (const WPARAM code : {0x8000u, 0x8001u, 0x8003u, 0x8004u, 0x8006u})
    EXPECT_EQ(Send(tracker, WM_DEVICECHANGE, code, reinterpret_cast<LPARAM>(&volume)), 1);

  const UINT handOver = WM_APP + 0x4E56;
  for (const WPARAM ticket : {WPARAM{0}, WPARAM{1}, WPARAM{2}, WPARAM{0x0DEADBEEF}, ~WPARAM{0}}) {
    for (const LPARAM number : garbage) Send(dialog, handOver, ticket, number);
  }
  for (const LPARAM number : garbage) Send(dialog, WM_INITDIALOG, 0, number);

  // Still itself: the first check's status stands and Close ends the run.
  EXPECT_EQ(TextOf(GetDlgItem(dialog, IDC_STATUS)), EnglishTexts()[9]);
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  ASSERT_EQ(WaitForSingleObject(host.pi.hProcess, kHangGuardMs), WAIT_OBJECT_0) << "Close did not end the host";
  DWORD code = 1;
  GetExitCodeProcess(host.pi.hProcess, &code);
  EXPECT_EQ(code, 0u);
  const std::string trace = ReadText(errors);
  EXPECT_EQ(trace.find("c0000005"), std::string::npos) << "an access violation in the host:\n" << trace;
  DeleteFileW(errors.c_str());
}

// A key as the keyboard gives it to the window with the focus in the host: down, then up.
void PressKey(HWND target, UINT key) {
  const LPARAM scan = static_cast<LPARAM>(MapVirtualKeyW(key, MAPVK_VK_TO_VSC)) << 16;
  PostMessageW(target, WM_KEYDOWN, key, scan | 1);
  PostMessageW(target, WM_KEYUP, key, scan | 1 | (LPARAM{1} << 30) | (LPARAM{1} << 31));
}

HWND FocusOf(DWORD thread) {
  GUITHREADINFO info{};
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(thread, &info) ? info.hwndFocus : nullptr;
}

// Waits until the host's window reaches the state that `reached` reads, a round trip to its thread
// at a time, for at most kSettleRounds round trips. Each message sent to the host's thread is served
// at its next retrieval, so each round gives its loop at least one more turn; counting the messages
// posted is not enough, as the window system may serve several sends in one turn (seen under load).
constexpr int kSettleRounds = 2000;
template <class Reached>
bool Settle(HWND dialog, const Reached& reached) {
  for (int i = 0; i < kSettleRounds; ++i) {
    if (reached()) return true;
    Send(dialog, WM_NULL, 0, 0);
  }
  return reached();
}

// The host's loop translates keys and gives the dialog its keyboard navigation: Tab moves from the
// Close button (focused first) to the path field, typing fills it, and Escape is Close.
TEST(HostWithDialog, TypingAndTabReachTheDialog) {
  HostFolder folder;
  Host host;
  ASSERT_TRUE(host.Start(folder.Path(), L"/Optional"));
  ASSERT_EQ(WaitForInputIdle(host.pi.hProcess, kHangGuardMs), 0u);
  const HWND dialog = host.Dialog();
  ASSERT_NE(dialog, nullptr);
  const HWND field = GetDlgItem(dialog, IDC_IMAGE_PATH);
  ASSERT_EQ(FocusOf(host.pi.dwThreadId), GetDlgItem(dialog, IDCANCEL));

  PressKey(FocusOf(host.pi.dwThreadId), VK_TAB);
  Settle(dialog, [&] { return FocusOf(host.pi.dwThreadId) == field; });
  EXPECT_EQ(FocusOf(host.pi.dwThreadId), field) << "Tab moved nowhere";
  for (const UINT key : {UINT{'F'}, UINT{'W'}, UINT{'2'}}) PressKey(field, key);
  Settle(dialog, [&] { return TextOf(field) == L"fw2"; });
  EXPECT_EQ(TextOf(field), L"fw2");

  PressKey(FocusOf(host.pi.dwThreadId), VK_ESCAPE);
  ASSERT_EQ(WaitForSingleObject(host.pi.hProcess, kHangGuardMs), WAIT_OBJECT_0) << "Escape did not close the dialog";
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
