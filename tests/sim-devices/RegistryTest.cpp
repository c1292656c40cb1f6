// The simulated registry: opening keys, RegQueryValueEx's size rules, and the mount manager's record forms.
#include <gtest/gtest.h>

#include "SimDevicesSupport.h"

namespace nv::tests {
namespace {

// Covers the size argument of RegQueryValueEx, which carries the buffer's capacity in and the
// value's length out, for records of several lengths and types.
TEST(Registry, QuerySizeRules) {
  sim::SimPC pc;
  sim::SimRegistry& r = pc.registry();
  const std::u16string text = u"\\??\\STORAGE#RemovableMedia#7&1C3A5E&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
  r.SetMountRecord(u'E', text);
  r.SetDiskSignatureRecord(u'C', 0x1A2B3C4D, 1048576);
  // One UTF-16 character and its NUL make 4 bytes. The different type shows that the query reports
  // what is stored instead of assuming binary.
  r.SetValue(sim::kMountedDevicesKey, u"\\DosDevices\\S:", platform::kRegSz, {'S', 0, 0, 0});
  r.SetMountRecord(u'L', std::u16string(3000, u'#'));  // 6000 bytes: more than the engine's 4096

  platform::IRegistry& api = pc.registryApi();
  platform::RegKey key = nullptr;
  ASSERT_EQ(api.RegOpenLocalMachineKey(u"system\\mounteddevices", platform::kKeyQueryValue, &key),
            platform::kErrorSuccess);
  // Lengths are in bytes and the record has no terminator: the 79 characters of the text give 158.
  const auto n = static_cast<std::uint32_t>(2 * text.size());
  const struct {
    const char* name;
    const char16_t* value;
    bool withBuffer;
    std::uint32_t size;
    std::int32_t result;
    // A buffer that is too small still reports the full length and the type. A missing value
    // changes neither, so the size stays 4096 and the type keeps its 0xFFFF marker.
    std::uint32_t sizeAfter, type;
  } rows[] = {
      {"size only", u"\\DosDevices\\E:", false, 0, platform::kErrorSuccess, n, platform::kRegBinary},
      {"fits", u"\\DosDevices\\E:", true, 4096, platform::kErrorSuccess, n, platform::kRegBinary},
      {"exact", u"\\DosDevices\\E:", true, n, platform::kErrorSuccess, n, platform::kRegBinary},
      {"one byte short", u"\\DosDevices\\E:", true, n - 1, platform::kErrorMoreData, n, platform::kRegBinary},
      {"name in other case", u"\\dosdevices\\e:", true, 4096, platform::kErrorSuccess, n, platform::kRegBinary},
      {"disk signature", u"\\DosDevices\\C:", true, 4096, platform::kErrorSuccess, 12, platform::kRegBinary},
      {"a text value", u"\\DosDevices\\S:", true, 4096, platform::kErrorSuccess, 4, platform::kRegSz},
      {"over-long", u"\\DosDevices\\L:", true, 4096, platform::kErrorMoreData, 6000, platform::kRegBinary},
      {"missing", u"\\DosDevices\\Q:", true, 4096, platform::kErrorFileNotFound, 4096, 0xFFFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The 0xCC fill makes a write visible: if a refused query had copied part of the value, the
    // first byte would differ.
    std::vector<std::uint8_t> data(4096, 0xCC);
    std::uint32_t size = row.size, type = 0xFFFF;
    EXPECT_EQ(api.RegQueryValueEx(key, row.value, &type, row.withBuffer ? data.data() : nullptr, &size), row.result);
    EXPECT_EQ(size, row.sizeAfter);
    EXPECT_EQ(type, row.type);
    if (row.result == platform::kErrorMoreData) {
      EXPECT_EQ(data[0], 0xCC);  // nothing written
    }
  }
  std::vector<std::uint8_t> data(4096);
  std::uint32_t size = 4096;
  // The type pointer is optional, as this call shows. The size pointer is not once a buffer is
  // given, and the null one below is refused.
  ASSERT_EQ(api.RegQueryValueEx(key, u"\\DosDevices\\E:", nullptr, data.data(), &size), platform::kErrorSuccess);
  // Stored text is UTF-16 little-endian, so the backslash takes two bytes, 5C 00, before the first
  // '?'.
  EXPECT_EQ(data[0], '\\');
  EXPECT_EQ(data[1], 0);
  EXPECT_EQ(data[2], '?');
  EXPECT_EQ(api.RegQueryValueEx(key, u"\\DosDevices\\E:", nullptr, data.data(), nullptr), sim::kErrorInvalidParameter);
  EXPECT_EQ(api.RegCloseKey(key), platform::kErrorSuccess);
  // Closing ends the key's life: a second close and a later query both report an invalid handle
  // instead of success.
  EXPECT_EQ(api.RegCloseKey(key), sim::kErrorInvalidHandle);
  EXPECT_EQ(api.RegQueryValueEx(key, u"\\DosDevices\\E:", nullptr, nullptr, &size), sim::kErrorInvalidHandle);
}

TEST(Registry, OpeningKeys) {
  sim::SimPC pc;
  platform::IRegistry& api = pc.registryApi();
  // Starts as a non-null value so that the check below proves a failed open clears the caller's
  // key.
  platform::RegKey key = reinterpret_cast<platform::RegKey>(1);
  EXPECT_EQ(api.RegOpenLocalMachineKey(u"SYSTEM\\Nothing", platform::kKeyQueryValue, &key),
            platform::kErrorFileNotFound);
  EXPECT_EQ(key, nullptr);
  pc.registry().RemoveKey(sim::kMountedDevicesKey);
  EXPECT_EQ(api.RegOpenLocalMachineKey(sim::kMountedDevicesKey, platform::kKeyQueryValue, &key),
            platform::kErrorFileNotFound);
  pc.registry().AddKey(sim::kMountedDevicesKey);
  // The key exists again at this point, so the refusal comes from the forced error alone. It stays
  // in force until it is set back to 0.
  pc.registry().SetOpenError(sim::kErrorAccessDenied);
  EXPECT_EQ(api.RegOpenLocalMachineKey(sim::kMountedDevicesKey, platform::kKeyQueryValue, &key),
            sim::kErrorAccessDenied);
  pc.registry().SetOpenError(0);
  ASSERT_EQ(api.RegOpenLocalMachineKey(sim::kMountedDevicesKey, platform::kKeyQueryValue, &key),
            platform::kErrorSuccess);
  // Three opens failed before this one succeeded. A count of 1 shows that the failures left no key
  // open.
  EXPECT_EQ(pc.registry().OpenKeyCount(), 1);
  api.RegCloseKey(key);
  EXPECT_EQ(pc.registry().OpenKeyCount(), 0);
}

// Paths are matched by whole names, ignoring case. Doubled and trailing backslashes are tolerated,
// but a leading one is a different error from a key that does not exist.
TEST(Registry, KeyPathsAsTheRegistryReadsThem) {
  struct Row {
    const char16_t* path;
    std::int32_t result;
  };
  // The Mounted and MountedDevicesX rows guard against prefix matching in either direction, and
  // the bare SYSTEM row against knowing only keys that were added by their full path.
  const Row rows[] = {
      {u"SYSTEM\\MountedDevices", platform::kErrorSuccess},
      {u"system\\MOUNTEDDEVICES", platform::kErrorSuccess},
      {u"SYSTEM\\\\MountedDevices", platform::kErrorSuccess},  // an empty name between two backslashes
      {u"SYSTEM\\MountedDevices\\", platform::kErrorSuccess},
      {u"SYSTEM\\MountedDevices\\\\", platform::kErrorSuccess},
      {u"SYSTEM", platform::kErrorSuccess},  // a key's parent is a key
      {u"SYSTEM\\Mounted", platform::kErrorFileNotFound},
      {u"SYSTEM\\MountedDevicesX", platform::kErrorFileNotFound},
      {u"", platform::kErrorFileNotFound},
      {u"\\SYSTEM\\MountedDevices", 161},  // ERROR_BAD_PATHNAME: not a relative key path
  };
  sim::SimPC pc;
  platform::IRegistry& api = pc.registryApi();
  for (const Row& row : rows) {
    SCOPED_TRACE(A(row.path));
    platform::RegKey key = nullptr;
    EXPECT_EQ(api.RegOpenLocalMachineKey(row.path, platform::kKeyQueryValue, &key), row.result);
    // Only successful rows have a key to close, so the zero count after the loop also covers the
    // failed opens.
    if (key != nullptr) api.RegCloseKey(key);
  }
  EXPECT_EQ(pc.registry().OpenKeyCount(), 0);
}

// The record builders are static and need no PC. A lower-case drive letter is raised to upper case
// in the value name.
TEST(Registry, RecordForms) {
  EXPECT_EQ(A(sim::SimRegistry::MountValueName(u'e')), "\\DosDevices\\E:");
  EXPECT_EQ(A(sim::SimRegistry::MountRecordText(u"STORAGE\\RemovableMedia\\7&1C3A5E&0&RM", sim::kVolumeInterfaceText,
                                                false)),
            "\\??\\STORAGE#RemovableMedia#7&1C3A5E&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}");
  EXPECT_EQ(A(sim::SimRegistry::MountRecordText(u"USBSTOR\\Disk&Ven_Vendor&Prod_Product&Rev_1.00\\A1B2C3D4&0",
                                                sim::kDiskInterfaceText, true)),
            "_??_USBSTOR#Disk&Ven_Vendor&Prod_Product&Rev_1.00#A1B2C3D4&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}");
}

}  // namespace

}  // namespace nv::tests
