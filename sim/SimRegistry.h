// The simulated PC's registry (HKEY_LOCAL_MACHINE, read through nv::IRegistry) and the mount manager's records.
//
// Keys and value names compare without regard to letter case; in a key path, doubled and
// trailing backslashes are dropped and a leading one is a bad path (ERROR_BAD_PATHNAME).
// RegQueryValueEx follows Win32's size rules: no data buffer reports the size; a buffer too small
// gives ERROR_MORE_DATA with the size needed.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform.h"
#include "SimDeviceHooks.h"

namespace nv::sim {

inline constexpr char16_t kMountedDevicesKey[] = u"SYSTEM\\MountedDevices";
// Device interface classes that end the mount manager's records.
inline constexpr char16_t kDiskInterfaceText[] = u"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";
inline constexpr char16_t kVolumeInterfaceText[] = u"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";

inline constexpr std::int32_t kErrorInvalidHandle = 6;
inline constexpr std::int32_t kErrorAccessDenied = 5;
inline constexpr std::int32_t kErrorInvalidParameter = 87;

class SimRegistry : public platform::IRegistry {
 public:
  explicit SimRegistry(SideLock& lock);
  ~SimRegistry() override;
  SimRegistry(const SimRegistry&) = delete;
  SimRegistry& operator=(const SimRegistry&) = delete;

  // ---- Contents (HKEY_LOCAL_MACHINE relative key paths) ----
  // A key is made with its parents; removing one removes the keys below it.
  void AddKey(const std::u16string& key);
  void RemoveKey(const std::u16string& key);
  void SetValue(const std::u16string& key, const std::u16string& name, std::uint32_t type,
                std::vector<std::uint8_t> data);
  void RemoveValue(const std::u16string& key, const std::u16string& name);
  // Opening any key fails with this error while it is not 0.
  void SetOpenError(std::int32_t error);

  // ---- Mount manager records under SYSTEM\MountedDevices ----
  // "\DosDevices\E:"
  static std::u16string MountValueName(char16_t letter);
  // "\??\" (or "_??_") + the instance ID with '\' as '#' + "#" + interface class.
  static std::u16string MountRecordText(const std::u16string& instanceId, const std::u16string& interfaceText,
                                        bool underscoreForm);
  // REG_BINARY UTF-16 without terminator, as the mount manager writes it.
  void SetMountRecord(char16_t letter, const std::u16string& text);
  // The 12-byte form of fixed-disk partitions: disk signature, then the partition's byte offset.
  void SetDiskSignatureRecord(char16_t letter, std::uint32_t signature, std::uint64_t offset);
  void RemoveMountRecord(char16_t letter);
  std::u16string MountRecord(char16_t letter) const;  // the record as text; empty when none

  // ---- nv::IRegistry ----
  std::int32_t RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, platform::RegKey* key) override;
  std::int32_t RegQueryValueEx(platform::RegKey key, const char16_t* valueName, std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* dataSize) override;
  std::int32_t RegCloseKey(platform::RegKey key) override;
  int OpenKeyCount() const;

 private:
  struct Value {
    std::uint32_t type = 0;
    std::vector<std::uint8_t> data;
  };
  // Hashed, not ordered: nothing lists keys or values in order, and a lookup is one comparison of
  // the whole text rather than several. That comparison goes by std::equal, which compares code
  // units as memcmp does, in one call; equality by the texts' own compare takes a call per unit.
  struct SameText {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
      return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
    }
  };
  template <class T>
  using ByText = std::unordered_map<std::u16string, T, std::hash<std::u16string>, SameText>;
  using Values = ByText<Value>;  // by lower-case name

  SideLock& lock_;
  ByText<Values> keys_;  // by lower-case key path
  std::map<platform::RegKey, std::u16string> open_;  // handle -> lower-case key path
  std::u16string queryName_;  // RegQueryValueEx's value name, lowered, under the lock
  std::uintptr_t nextKey_ = 0;
  std::int32_t openError_ = 0;
};

}  // namespace nv::sim
