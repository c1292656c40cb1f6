// Entry of the Windows build's test executable: the tests, or one of the roles that a test runs
// in a second instance of this executable ("--child=<role> ...").
#include "WindowsGate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "DeviceBroadcast.h"
#include "Win32Platform.h"
#include "ZKPMDFWUpgrade.h"

namespace {

// Exit codes of the roles: 0 done, anything else names what went wrong.
enum ChildExit { kDone = 0, kBadArguments = 1, kEventWasNew = 2, kNoEvent = 3, kNotSet = 4, kNotHandled = 5 };

// Opens the engine's named event, which the parent's engine created, and sets it.
int SetTheEngineEvent() {
  nv::platform::win32::Win32Platform platform;
  nv::platform::Handle event = platform.CreateEvent(true, false, nv::host::kDeviceEventName);
  if (event == nullptr) return kNoEvent;
  const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
  const bool set = existed && platform.SetEvent(event);
  platform.CloseHandle(event);
  if (!existed) return kEventWasNew;
  return set ? kDone : kNotSet;
}

// Sends a volume removal for the drives of unitMask to one window of another process.
int SendRemoval(HWND window, std::uint32_t unitMask) {
  auto record = nv::platform::MakeVolumeBroadcast(unitMask);
  const LRESULT result = ::SendMessageW(window, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE,
                                        reinterpret_cast<LPARAM>(record.data()));
  return result == TRUE ? kDone : kNotHandled;
}

int RunChildRole(int argc, char** argv) {
  const char* role = argv[1] + std::strlen("--child=");
  auto number = [&](int i) { return i < argc ? std::strtoull(argv[i], nullptr, 0) : 0ull; };
  if (std::strcmp(role, "set-event") == 0) return SetTheEngineEvent();
  if (std::strcmp(role, "send-removal") == 0 && argc == 4)
    return SendRemoval(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(number(2))),
                       static_cast<std::uint32_t>(number(3)));
  return kBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::strncmp(argv[1], "--child=", 8) == 0) return RunChildRole(argc, argv);
  ::testing::InitGoogleMock(&argc, argv);
  return RUN_ALL_TESTS();
}
