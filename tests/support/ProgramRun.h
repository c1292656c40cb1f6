// Runs a Windows program of the build in a folder of the test's choosing and waits for its exit code.
#pragma once

#include "WindowsGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nv::tests {

// The build hands its outputs over as Linux paths; Wine shows the root as drive Z:.
inline std::wstring FromBuild(const char* unixPath) {
  std::wstring path = L"Z:";
  for (const char* p = unixPath; *p != '\0'; ++p) path.push_back(*p == '/' ? L'\\' : static_cast<wchar_t>(*p));
  return path;
}

// The program is run as "program" arguments, in currentFolder (empty: the test's own); a run that does not end within
// limitMs (far longer than it ever should take) fails the test and is ended. Its exit code, or
// 0xFFFFFFFF when it could not be started.
inline DWORD RunProgram(const std::wstring& program, const std::wstring& arguments, const std::wstring& currentFolder,
                        DWORD limitMs = 120000) {
  std::wstring line = L"\"" + program + L"\"";
  if (!arguments.empty()) line += L" " + arguments;
  std::vector<wchar_t> buffer(line.begin(), line.end());
  buffer.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        currentFolder.empty() ? nullptr : currentFolder.c_str(), &startup, &process)) {
    ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    return 0xFFFFFFFFu;
  }
  if (::WaitForSingleObject(process.hProcess, limitMs) != WAIT_OBJECT_0) {
    ADD_FAILURE() << "the program did not end";
    ::TerminateProcess(process.hProcess, 1);
    ::WaitForSingleObject(process.hProcess, INFINITE);
  }
  DWORD code = 0;
  ::GetExitCodeProcess(process.hProcess, &code);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return code;
}

}  // namespace nv::tests
