// Helpers of the Windows build's tests: the executable's folder, temporary folders, host files,
// and second instances of the test executable run for the cross-process cases.
#pragma once

#include "WindowsGate.h"
#include "LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

namespace nv::tests {

// The folder of the running test executable.
inline std::filesystem::path ExecutableFolder() {
  wchar_t path[MAX_PATH] = {};
  ::GetModuleFileNameW(nullptr, path, MAX_PATH);
  return std::filesystem::path(path).parent_path();
}

inline std::u16string ToU16(const std::filesystem::path& path) {
  const std::wstring wide = path.wstring();
  return std::u16string(wide.begin(), wide.end());
}

// A folder of its own under the test's temporary folder, removed at the end.
class TestFolder {
 public:
  TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("nvw_" + std::string(info ? info->name() : "test") + "_" + std::to_string(::GetCurrentProcessId()));
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file that exists for the length of a scope.
class HostFile {
 public:
  HostFile(std::filesystem::path path, const std::string& bytes) : path_(std::move(path)) {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  explicit HostFile(std::filesystem::path path) : path_(std::move(path)) {}
  ~HostFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Dispatches what this thread's queue holds now, the messages sent from elsewhere among them.
inline void DispatchPending() {
  MSG msg;
  while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
}

// Serves this thread's messages until one of the handles is signalled, then once more for what
// was posted before it; the limit only keeps a broken run from hanging. The index of the first
// signalled handle, or -1.
inline int PumpUntilAnySignalled(std::initializer_list<HANDLE> objects, DWORD limitMs = 60000) {
  const std::vector<HANDLE> handles(objects);
  const DWORD count = static_cast<DWORD>(handles.size());
  const ULONGLONG end = ::GetTickCount64() + limitMs;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    if (now >= end) return -1;
    const DWORD r = ::MsgWaitForMultipleObjects(count, handles.data(), FALSE, static_cast<DWORD>(end - now),
                                                QS_ALLINPUT);
    DispatchPending();
    if (r < WAIT_OBJECT_0 + count) return static_cast<int>(r - WAIT_OBJECT_0);
    if (r != WAIT_OBJECT_0 + count) return -1;
  }
}

inline bool PumpUntilSignalled(HANDLE object, DWORD limitMs = 60000) {
  return PumpUntilAnySignalled({object}, limitMs) == 0;
}

// This executable run again with the arguments.
class SecondInstance {
 public:
  explicit SecondInstance(const std::wstring& arguments) {
    wchar_t self[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring commandLine = L"\"" + std::wstring(self) + L"\" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(self, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                         &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
    }
  }
  ~SecondInstance() {
    if (process_ == nullptr) return;
    if (::WaitForSingleObject(process_, 0) != WAIT_OBJECT_0) ::TerminateProcess(process_, 1);
    ::CloseHandle(process_);
  }
  SecondInstance(const SecondInstance&) = delete;
  SecondInstance& operator=(const SecondInstance&) = delete;

  HANDLE process() const { return process_; }
  // Serves this thread's messages until it ends: its exit code, -1 when it never ran or ended.
  int ExitCode() {
    DWORD code = static_cast<DWORD>(-1);
    if (process_ != nullptr && PumpUntilSignalled(process_)) ::GetExitCodeProcess(process_, &code);
    return static_cast<int>(code);
  }

 private:
  HANDLE process_ = nullptr;
};

// Ends the given thread's message loop when the run takes far longer than it ever should, so a
// broken run fails in place of hanging; the limit is no expectation of the run's duration.
class Watchdog {
 public:
  explicit Watchdog(DWORD loopThread, DWORD limitMs = 120000) : loopThread_(loopThread), limitMs_(limitMs) {
    done_ = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread_ = ::CreateThread(nullptr, 0, &Watchdog::Run, this, 0, nullptr);
  }
  ~Watchdog() {
    ::SetEvent(done_);
    ::WaitForSingleObject(thread_, INFINITE);
    ::CloseHandle(thread_);
    ::CloseHandle(done_);
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  bool fired() const { return fired_ != 0; }

 private:
  static DWORD WINAPI Run(void* self) {
    auto& dog = *static_cast<Watchdog*>(self);
    if (::WaitForSingleObject(dog.done_, dog.limitMs_) == WAIT_TIMEOUT) {
      ::InterlockedExchange(&dog.fired_, 1);
      ::PostThreadMessageW(dog.loopThread_, WM_QUIT, 0, 0);
    }
    return 0;
  }
  DWORD loopThread_;
  DWORD limitMs_;
  HANDLE done_ = nullptr;
  HANDLE thread_ = nullptr;
  volatile LONG fired_ = 0;
};

}  // namespace nv::tests
