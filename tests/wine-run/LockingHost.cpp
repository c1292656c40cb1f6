// A stand-in Norvane.exe that writes its log and leaves it locked by a child process after it ends,
// as an antivirus scanner or a second reader would: the child lets go when the test says so.
#include "WindowsGate.h"

#include <cstdint>
#include <cwchar>
#include <string>

namespace {

const wchar_t kRelease[] = L"NorvaneRunTest.ReleaseLog";
const wchar_t kReleased[] = L"NorvaneRunTest.LogReleased";
const wchar_t kMessage[] = L"The given firmware image file was not found.";

int Hold(HANDLE log) {
  HANDLE release = ::OpenEventW(SYNCHRONIZE, FALSE, kRelease);
  if (release != nullptr) ::WaitForSingleObject(release, 120000);
  ::CloseHandle(log);
  if (HANDLE released = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, kReleased)) ::SetEvent(released);
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"hold") == 0)
    return Hold(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::wcstoull(argv[2], nullptr, 10))));

  wchar_t self[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring path(self, length);
  path = path.substr(0, path.rfind(L'\\') + 1) + L"errorLog.log";
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE log = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (log == INVALID_HANDLE_VALUE) return 1;
  DWORD written = 0;
  ::WriteFile(log, kMessage, sizeof kMessage - sizeof(wchar_t), &written, nullptr);

  std::wstring line = L"\"" + std::wstring(self, length) + L"\" hold " +
                      std::to_wstring(reinterpret_cast<std::uintptr_t>(log));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  if (!::CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) return 1;
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  return 0;
}
