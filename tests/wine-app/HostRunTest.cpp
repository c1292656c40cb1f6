// The real Norvane.exe under Wine: silent runs and their result log, registration, and where the dialog library is loaded from.
#include "WindowsGate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ProgramRun.h"

namespace nv::tests {
namespace {

// Gives the bytes the log file must hold: each unit low byte first, with no byte order mark and no
// terminator. Comparing raw bytes means that an extra mark, line end or second message in the log
// fails the test.
std::string Utf16Bytes(const wchar_t* text) {
  std::string bytes;
  for (const wchar_t* p = text; *p != L'\0'; ++p) {
    bytes.push_back(static_cast<char>(*p & 0xFF));
    bytes.push_back(static_cast<char>((*p >> 8) & 0xFF));
  }
  return bytes;
}

const wchar_t kImageNotFound[] = L"The given firmware image file was not found.";
// The same text as id 9 of the dialog's English table, the id that belongs to status code 2.
const wchar_t kDeviceNotFound[] =
    L"Firmware upgrade failed. No Auxillary device found. Please connect the device and restart.";

// True for a folder as well as for a file.
bool Exists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Empties the folder before removing it, since RemoveDirectoryW refuses one that still has
// entries. The search is closed first, as its open handle would also stand in the way. Errors are
// ignored, so a folder that does not exist is fine.
void RemoveTree(const std::wstring& folder) {
  WIN32_FIND_DATAW found;
  HANDLE search = ::FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      // Both entries are directories. Following them would recurse into the same folder without
      // end, or climb out and delete what lies beside it.
      if (name == L"." || name == L"..") continue;
      const std::wstring path = folder + L"\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
      else ::DeleteFileW(path.c_str());
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
  }
  ::RemoveDirectoryW(folder.c_str());
}

// A fresh folder under the temp folder, holding a copy of Norvane.exe; removed at the end.
class HostFolder {
 public:
  HostFolder() {
    static int counter = 0;
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    // The process id keeps test programs running at the same time apart, and the counter does so
    // for folders within one process.
    root_ = std::wstring(temp) + L"nv-app-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
            std::to_wstring(++counter);
    // Process ids are reused, so an earlier run that was broken off may have left a folder of this
    // name, with an old log or marker in it.
    RemoveTree(root_);
    ::CreateDirectoryW(root_.c_str(), nullptr);
    ::CreateDirectoryW(host().c_str(), nullptr);
    ::CreateDirectoryW(other().c_str(), nullptr);
    // Needs the host folder made just above. A constructor cannot use the fatal assertions, so the
    // result is kept and each test asserts ready() before it runs anything.
    copied_ = ::CopyFileW(FromBuild(NORVANE_EXE).c_str(), exe().c_str(), FALSE) != FALSE;
  }
  ~HostFolder() { RemoveTree(root_); }
  // The destructor deletes the tree, so a copy would delete it under the other object.
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  bool ready() const { return copied_; }
  std::wstring root() const { return root_; }
  std::wstring host() const { return root_ + L"\\host"; }    // the executable's folder
  std::wstring other() const { return root_ + L"\\other"; }  // a folder the executable does not lie in
  std::wstring exe() const { return host() + L"\\Norvane.exe"; }

  // Replaces a file that is already there. A failed open ends this method only; the calling test
  // goes on, marked as failed.
  void Write(const std::wstring& path, const std::string& bytes) const {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(file);
  }
  std::string Read(const std::wstring& path) const {
    HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    // A text of its own for a file that cannot be opened, so that a log never written differs from
    // an empty one. Rows that expect no log compare with this same text.
    if (file == INVALID_HANDLE_VALUE) return "<missing>";
    std::string bytes;
    char buffer[4096];
    DWORD got = 0;
    while (::ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) bytes.append(buffer, got);
    ::CloseHandle(file);
    return bytes;
  }

  // Runs the copy with the arguments, in currentFolder; returns its exit code.
  DWORD Run(const std::wstring& arguments, const std::wstring& currentFolder) const {
    return RunProgram(exe(), arguments, currentFolder);
  }


 private:
  std::wstring root_;
  bool copied_ = false;
};

// The places where the library can lie when the program starts. The cases expect it to be loaded
// from BesideExe alone.
enum class Plant { Nowhere, BesideExe, CurrentFolder, OnPath };

struct RunCase {
  const char* name;
  const wchar_t* arguments;
  const char* configuration;  // DeviceConfiguration.ini beside the executable, or null
  Plant plant;
  // May be null only with Plant::Nowhere; in the other cases the test copies this file without a
  // check.
  const char* plantedLibrary;  // the stand-in copied in as NorvaneUI.dll
  const wchar_t* expectedLog;  // null: no log at all
  bool expectLoaded;           // the stand-in's marker appears
};

// Names a device and an image, but no case puts update.mi4 into the folder. The expected log still
// speaks of the device, so a missing device is what gets reported here.
const char kImageConfigured[] =
    "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nImageName=update.mi4\r\n";

// A planted library that gives no dialog leaves the same log as no library at all. For those rows
// the log alone cannot show whether it was loaded; only the marker can.
const RunCase kRunCases[] = {
    {"silent, no image configured", L"", nullptr, Plant::Nowhere, nullptr, kImageNotFound, false},
    {"silent, image configured, no device", L"", kImageConfigured, Plant::Nowhere, nullptr, kDeviceNotFound, false},
    {"Optional without the library runs silent", L"/Optional", nullptr, Plant::Nowhere, nullptr, kImageNotFound, false},
    {"Optional, library in the current folder is not loaded", L"/Optional", nullptr, Plant::CurrentFolder, PLANTED_UI,
     kImageNotFound, false},
    {"Optional, library on PATH is not loaded", L"/Optional", nullptr, Plant::OnPath, PLANTED_UI, kImageNotFound,
     false},
    {"Optional, library beside giving no dialog falls back to silent", L"-optional", nullptr, Plant::BesideExe,
     PLANTED_UI, kImageNotFound, true},
    {"Optional, library beside without the export falls back to silent", L"/Optional", kImageConfigured,
     Plant::BesideExe, PLANTED_NOEXPORT, kDeviceNotFound, true},
    // Nothing could end the loop of a dialog that has no window: the run ends at once.
    {"Optional, library beside whose dialog makes no window ends at once", L"/Optional", kImageConfigured,
     Plant::BesideExe, PLANTED_WINDOWLESS, nullptr, true},
};

TEST(HostRun, SilentRunsLeaveTheLastStatusAndExitZero) {
  for (const auto& c : kRunCases) {
    SCOPED_TRACE(c.name);
    HostFolder folder;
    ASSERT_TRUE(folder.ready());
    // Has to be in place before the run.
    if (c.configuration != nullptr) folder.Write(folder.host() + L"\\DeviceConfiguration.ini", c.configuration);

    std::wstring plantFolder;
    if (c.plant == Plant::BesideExe) plantFolder = folder.host();
    if (c.plant == Plant::CurrentFolder || c.plant == Plant::OnPath) plantFolder = folder.other();
    if (!plantFolder.empty()) {
      ASSERT_TRUE(::CopyFileW(FromBuild(c.plantedLibrary).c_str(), (plantFolder + L"\\NorvaneUI.dll").c_str(), FALSE));
    }

    // PATH is changed in the test process itself and put back right after the run, so the next row
    // starts from the old value. No fatal assertion may stand between the change and the restore,
    // or it would leave the test with PATH still altered. 32768 characters is the system's limit
    // for a variable.
    wchar_t savedPath[32768] = L"";
    ::GetEnvironmentVariableW(L"PATH", savedPath, 32768);
    if (c.plant == Plant::OnPath)
      ::SetEnvironmentVariableW(L"PATH", (folder.other() + L";" + savedPath).c_str());
    // The root folder holds no library. In the PATH row the current folder therefore cannot be the
    // reason for a load, and in the current-folder row PATH is left as it was.
    const std::wstring current = c.plant == Plant::CurrentFolder ? folder.other() : folder.root();
    const DWORD code = folder.Run(c.arguments, current);
    ::SetEnvironmentVariableW(L"PATH", savedPath);

    EXPECT_EQ(code, 0u);
    // The log is looked for beside the executable although the current folder is a different one
    // in every row, so this also shows which folder the program writes to.
    EXPECT_EQ(folder.Read(folder.host() + L"\\errorLog.log"), c.expectedLog ? Utf16Bytes(c.expectedLog) : "<missing>");
    // The marker is expected in the folder of the planted copy. Without one the folder's name is
    // empty and the path would point to the root of the drive, so that case is settled first.
    const bool loaded = !plantFolder.empty() && Exists(plantFolder + L"\\planted.marker");
    EXPECT_EQ(loaded, c.expectLoaded);
  }
}

// Any failure to open the key counts as absent, a refused access included.
bool KeyExists(const std::wstring& path) {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  ::RegCloseKey(key);
  return true;
}

std::wstring StringValue(const std::wstring& path, const wchar_t* name) {
  wchar_t data[512] = L"";
  // The size is in bytes, not characters, and keeps one character back for the terminator.
  DWORD bytes = sizeof data - sizeof(wchar_t);
  if (::RegGetValueW(HKEY_CLASSES_ROOT, path.c_str(), name, RRF_RT_REG_SZ, nullptr, data, &bytes) != ERROR_SUCCESS)
    return L"<none>";
  return data;
}

TEST(HostRun, RegServerWritesAndUnregServerRemovesTheEntries) {
  HostFolder folder;
  ASSERT_TRUE(folder.ready());
  // Joining with an empty wide literal makes the macro's text wide as well, as adjacent literals
  // are merged into one.
  const std::wstring appId = L"" NORVANE_APPID;
  const std::wstring appIdKey = L"AppID\\" + appId;
  const std::wstring exeKey = L"AppID\\Norvane.EXE";
  const std::wstring typeLibKey = L"TypeLib\\" L"" NORVANE_LIBID L"\\1.0";

  // Writes real entries under HKEY_CLASSES_ROOT, which the second run below has to take out again;
  // the folder's removal does not touch them.
  EXPECT_EQ(folder.Run(L"/RegServer", folder.host()), 0u);
  EXPECT_EQ(StringValue(appIdKey, nullptr), L"Norvane");
  EXPECT_EQ(StringValue(exeKey, L"AppID"), appId);
  EXPECT_EQ(StringValue(typeLibKey, nullptr), L"Norvane 1.0 Type Library");
  EXPECT_FALSE(Exists(folder.host() + L"\\errorLog.log")) << "registration ran the engine";

  // The switch is given with a dash here and with a slash elsewhere, so both forms are covered.
  EXPECT_EQ(folder.Run(L"-UnregServer", folder.host()), 0u);
  EXPECT_FALSE(KeyExists(appIdKey));
  EXPECT_FALSE(KeyExists(exeKey));
  EXPECT_FALSE(KeyExists(typeLibKey));
  // The parent key is shared with other programs' registrations, so only this program's own
  // entries below it may go.
  EXPECT_TRUE(KeyExists(L"AppID"));

  // A failure is the exit code too: there is no type library left to unregister.
  const DWORD again = folder.Run(L"/UnregServer", folder.host());
  // The exit code is unsigned, while a failed HRESULT is a negative number. The cast brings the
  // sign back; 0x80004005, for example, counts as failed.
  EXPECT_TRUE(FAILED(static_cast<HRESULT>(again))) << std::hex << again;
}

}  // namespace

}  // namespace nv::tests
