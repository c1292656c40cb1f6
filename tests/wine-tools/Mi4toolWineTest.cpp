// The real mi4tool.exe under Wine: fix-crc on a file that is read-only or that another program holds open.
#include "WindowsGate.h"

#include <gtest/gtest.h>

#include <string>

#include "ProgramRun.h"

namespace nv::tests {
namespace {

// Makes one image with mi4tool.exe, damages a byte, and runs fix-crc on it under three conditions
// of access. ReadAll and WriteAll use the Windows calls directly to control sharing and attributes
// around each run.
std::wstring TempFile(const wchar_t* name) {
  wchar_t temp[MAX_PATH];
  ::GetTempPathW(MAX_PATH, temp);
  return std::wstring(temp) + L"nv-tools-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + name;
}

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadAll(const std::wstring& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              0, nullptr);
  std::string bytes;
  char buffer[4096];
  DWORD got = 0;
  while (file != INVALID_HANDLE_VALUE && ::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0)
    bytes.append(buffer, got);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
  return bytes;
}

// The attributes are reset first because CREATE_ALWAYS fails on a read-only file.
void WriteAll(const std::wstring& path, const std::string& bytes) {
  ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  ::CloseHandle(file);
}

// Runs mi4tool.exe with the arguments; its exit code.
DWORD Mi4(const std::wstring& arguments) { return RunProgram(FromBuild(MI4TOOL_EXE), arguments, L""); }

TEST(Mi4toolWine, FixCrcChangesNothingItMayNotTouch) {
  const std::wstring image = TempFile(L"fw.mi4");
  ASSERT_EQ(Mi4(L"make -o \"" + image + L"\" --version-text PLT-3.10-AB-2-XY-7-REL --build-date x --build-text y"), 0u);
  std::string broken = ReadAll(image);
  ASSERT_GT(broken.size(), 1000u);
  // XOR with a nonzero value is sure to change the byte, and the size check above guarantees that
  // index 1000 exists.
  broken[1000] ^= 0x5A;
  const std::wstring quoted = L"\"" + image + L"\"";

  struct Row {
    const char* name;
    bool readOnly, heldOpen;
    DWORD exitCode;
  };
  const Row rows[] = {
      {"read-only", true, false, 3},
      {"held open by another program", false, true, 3},
      {"free to change", false, false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts from the same damaged bytes.
    WriteAll(image, broken);
    if (row.readOnly) ::SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_READONLY);
    // Sharing is 0, so mi4tool.exe cannot open the file even for reading.
    HANDLE held = row.heldOpen ? ::CreateFileW(image.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr)
                               : INVALID_HANDLE_VALUE;
    EXPECT_EQ(Mi4(L"fix-crc " + quoted), row.exitCode);
    if (held != INVALID_HANDLE_VALUE) ::CloseHandle(held);
    ::SetFileAttributesW(image.c_str(), FILE_ATTRIBUTE_NORMAL);
    const std::string after = ReadAll(image);
    if (row.exitCode == 0) {
      EXPECT_EQ(after.size(), broken.size());
      // Only the first 16 bytes may differ: fix-crc leaves the damaged byte as it is, and verify
      // then accepts the image.
      EXPECT_EQ(after.substr(16), broken.substr(16));
      EXPECT_EQ(Mi4(L"verify " + quoted), 0u);
    } else {
      // EXPECT_TRUE keeps a failure from printing the whole binary image.
      EXPECT_TRUE(after == broken) << "the file changed";
      EXPECT_EQ(Mi4(L"verify " + quoted), 1u);
    }
  }
  ::DeleteFileW(image.c_str());
  // The file is gone by now: 3 stands for no access, as against 1 for a failed check.
  EXPECT_EQ(Mi4(L"verify " + quoted), 3u);
  EXPECT_EQ(Mi4(L"--version"), 0u);
}

}  // namespace
}  // namespace nv::tests
