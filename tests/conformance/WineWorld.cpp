// The conformance tables' world under Wine: the real Win32 backend, folders in the prefix's temporary folder, the real registry.
#include "WindowsGate.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ConformanceWorld.h"
#include "Win32Platform.h"
#include "WineSupport.h"

namespace nv::tests::conformance {

namespace {

// Runs the cases against real Win32 calls, with files in a temporary folder and keys in the actual
// HKEY_LOCAL_MACHINE. Construction first probes whether read-only files are respected, since that
// depends on the user Wine runs as. NewFolder then sets the host path and its UTF-16 form
// together, and the accessors return whatever the latest call set. Registry setup calls Win32
// directly and bypasses the platform object that the cases exercise.
class WineWorld final : public World {
 public:
  WineWorld() : honoursReadOnly_(Probe()) {}

  WorldKind kind() const override { return WorldKind::Wine; }
  platform::Platform& platform() override { return platform_; }

  void NewFolder() override {
    host_ = root_.path() / ("case" + std::to_string(++cases_));
    std::filesystem::create_directories(host_);
    folder_ = ToU16(host_);
  }
  std::filesystem::path hostFolder() const override { return host_; }
  std::u16string folder() const override { return folder_; }

  void AddRegistryKey(const std::u16string& key) override {
    HKEY made = nullptr;
    // RegCreateKeyExW makes missing parents and simply opens a key that already exists, so adding
    // the same key repeatedly is harmless. Only the key's existence matters here, hence the
    // immediate close.
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, platform::win32::AsWide(key.c_str()), 0, nullptr, 0, KEY_ALL_ACCESS,
                          nullptr, &made, nullptr) == ERROR_SUCCESS)
      ::RegCloseKey(made);
  }
  void SetRegistryValue(const std::u16string& key, const std::u16string& name, std::uint32_t type,
                        const std::vector<std::uint8_t>& data) override {
    AddRegistryKey(key);
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, platform::win32::AsWide(key.c_str()), platform::win32::AsWide(name.c_str()),
                      type, data.data(), static_cast<DWORD>(data.size()));
  }
  // The tree is emptied first because RegDeleteKeyW refuses a key that still has subkeys.
  void ClearRegistry() override {
    ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, platform::win32::AsWide(kRegistryRoot));
    ::RegDeleteKeyW(HKEY_LOCAL_MACHINE, platform::win32::AsWide(kRegistryRoot));
  }

  bool HonoursReadOnly() const override { return honoursReadOnly_; }

 private:
  // Whether this Wine refuses to open a read-only file for writing (it does not when run as root).
  bool Probe() {
    const std::filesystem::path file = root_.path() / "read-only probe";
    // The temporary stream is closed at the end of this statement. Otherwise the probe's open,
    // which shares nothing, could fail for that reason and look like read-only protection.
    std::ofstream(file) << "x";
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::remove);
    const HANDLE opened = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened != INVALID_HANDLE_VALUE) ::CloseHandle(opened);
    // Write permission comes back before the removal because Windows refuses to delete a read-only
    // file.
    std::filesystem::permissions(file, std::filesystem::perms::owner_write, std::filesystem::perm_options::add);
    std::filesystem::remove(file);
    return opened == INVALID_HANDLE_VALUE;
  }

  TestFolder root_;
  platform::win32::Win32Platform win32_;
  platform::Platform platform_ = win32_.platform();
  int cases_ = 0;
  std::filesystem::path host_;
  std::u16string folder_;
  // Probe runs while this member is initialised and uses root_, so it has to stay declared after
  // root_.
  const bool honoursReadOnly_;
};

}  // namespace

std::vector<std::string> WorldForms() { return {"Wine"}; }

// WorldForms offers a single form, so the argument makes no difference.
std::unique_ptr<World> MakeWorld(const std::string&) { return std::make_unique<WineWorld>(); }

}  // namespace nv::tests::conformance
