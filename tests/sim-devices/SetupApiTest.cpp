// The simulated SetupAPI and configuration manager: the USB device set, properties and their sizes, tree navigation.
#include <gtest/gtest.h>

#include "LittleEndian.h"
#include "SimDevicesSupport.h"

namespace nv::tests {
namespace {

// Builds the expected bytes of a REG_MULTI_SZ value: each string with its NUL, then one more NUL
// to end the list. "A" and "B" give 4 + 4 + 2 = 10 bytes, and an empty list gives just the final
// 2.
std::vector<std::uint8_t> MultiSz(const std::vector<std::u16string>& strings) {
  std::vector<std::uint8_t> out;
  for (const auto& s : strings) {
    const std::vector<std::uint8_t> bytes = nv::Utf16LeBytes(s);
    out.insert(out.end(), bytes.begin(), bytes.end());
    out.insert(out.end(), {0, 0});
  }
  out.insert(out.end(), {0, 0});
  return out;
}

// Collects the device nodes of one set in the order they are enumerated. The default flags 0x12
// combine "present" (0x02) with "device interface" (0x10), which makes the GUID name an interface
// and not a setup class.
std::vector<platform::DevInst> Members(platform::IDevices& devices, const platform::Guid& guid,
                                       std::uint32_t flags = 0x12) {
  std::vector<platform::DevInst> out;
  platform::DevInfoSet set = devices.SetupDiGetClassDevs(&guid, flags);
  EXPECT_TRUE(platform::IsValid(set));
  platform::DevInfoData data;
  // The enumeration has no count to ask for: the index rises from 0 until the first call that
  // fails. An empty set ends at once and yields an empty list.
  for (std::uint32_t i = 0; devices.SetupDiEnumDeviceInfo(set, i, &data); ++i) out.push_back(data.devInst);
  EXPECT_TRUE(devices.SetupDiDestroyDeviceInfoList(set));
  return out;
}

// The set is flat: a stick behind a hub is listed beside a device on the root hub, while hubs
// appear only under their own interface GUID.
TEST(SetupApi, UsbDeviceSetHoldsPresentDevicesNotHubs) {
  sim::SimPC pc;
  sim::SimDevice& first = pc.AddStandardDevice();
  const platform::DevInst hub = pc.AddHub();
  sim::SimDevice& behindHub = pc.AddUnrelatedStick(u'D', hub);
  sim::SimDevice& absent = pc.AddDevice({}, 0, 0, false);
  (void)absent;

  EXPECT_EQ(Members(pc.devicesApi(), platform::kGuidDevInterfaceUsbDevice),
            (std::vector<platform::DevInst>{first.devInst(), behindHub.devInst()}));
  EXPECT_EQ(Members(pc.devicesApi(), platform::kGuidDevInterfaceUsbHub),
            (std::vector<platform::DevInst>{pc.RootHub(), hub}));
  // Using the wrong kind of GUID gives a valid but empty set, not an error. The next line does the
  // reverse, passing an interface GUID without the interface flag.
  EXPECT_TRUE(Members(pc.devicesApi(), sim::kGuidUsbDeviceClass).empty());
  EXPECT_TRUE(Members(pc.devicesApi(), platform::kGuidDevInterfaceUsbDevice, platform::kDigcfPresent).empty());
  EXPECT_EQ(pc.usb().OpenHandleCount(), 0);
}

// Checks how a property read reports its size, then what happens to the same set once its device
// has left the bus.
TEST(SetupApi, PropertySizeRules) {
  sim::SimPC pc;
  sim::SimDevice& player = pc.AddStandardDevice();
  platform::IDevices& d = pc.devicesApi();
  platform::DevInfoSet set = d.SetupDiGetClassDevs(&platform::kGuidDevInterfaceUsbDevice, 0x12);
  platform::DevInfoData data;
  ASSERT_TRUE(d.SetupDiEnumDeviceInfo(set, 0, &data));
  EXPECT_EQ(data.devInst, player.devInst());

  // The two IDs have 30 and 21 characters. With a NUL each and the final one that is 54
  // characters, so n is 108 bytes.
  const auto ids = MultiSz({u"USB\\VID_1234&PID_5678&REV_0100", u"USB\\VID_1234&PID_5678"});
  const auto n = static_cast<std::uint32_t>(ids.size());
  const struct {
    const char* name;
    std::uint32_t property, size;
    bool ok;
    // A short or absent buffer fails but still reports the needed size and type, which lets a
    // caller ask first and allocate afterwards. An unknown property leaves both at the 0xFFFF
    // marker.
    std::uint32_t required, type;
  } rows[] = {
      {"hardware IDs, no buffer", platform::kSpdrpHardwareId, 0, false, n, sim::kRegMultiSz},
      {"hardware IDs, one byte short", platform::kSpdrpHardwareId, n - 1, false, n, sim::kRegMultiSz},
      {"hardware IDs, exact", platform::kSpdrpHardwareId, n, true, n, sim::kRegMultiSz},
      {"hardware IDs, engine's 1024", platform::kSpdrpHardwareId, 1024, true, n, sim::kRegMultiSz},
      {"capabilities", platform::kSpdrpCapabilities, 4, true, 4, sim::kRegDword},
      {"capabilities, short", platform::kSpdrpCapabilities, 3, false, 4, sim::kRegDword},
      {"unknown property", 0x02, 1024, false, 0xFFFF, 0xFFFF},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Keeps at least one byte so that the vector is never empty. A row of size 0 passes a null
    // buffer to the call anyway.
    std::vector<std::uint8_t> buffer(std::max<std::uint32_t>(row.size, 1), 0xCC);
    std::uint32_t required = 0xFFFF, type = 0xFFFF;
    EXPECT_EQ(d.SetupDiGetDeviceRegistryProperty(set, data, row.property, &type, row.size ? buffer.data() : nullptr,
                                                 row.size, &required),
              row.ok);
    EXPECT_EQ(required, row.required);
    EXPECT_EQ(type, row.type);
    if (row.ok && row.property == platform::kSpdrpHardwareId) {
      // Compares only the first n bytes, because the 1024-byte row has unused buffer after them.
      EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + n), ids);
    }
    if (row.ok && row.property == platform::kSpdrpCapabilities) {
      EXPECT_EQ(nv::ReadLe32(buffer.data()), 0x94u);
    }
  }

  // Gone from the bus since the set was taken: nothing can be read any more.
  player.Detach();
  std::uint8_t buffer[1024];
  // Four bytes were enough for this property in the table above, so the failure can only come from
  // the detached device. The set itself can still be destroyed, but only once.
  EXPECT_FALSE(
      d.SetupDiGetDeviceRegistryProperty(set, data, platform::kSpdrpCapabilities, nullptr, buffer, 4, nullptr));
  EXPECT_TRUE(d.SetupDiDestroyDeviceInfoList(set));
  EXPECT_FALSE(d.SetupDiDestroyDeviceInfoList(set));
}

// Moves from the player up to its hub and down through its disk to the volume, then checks both
// ends of the tree and the buffer rules for IDs.
TEST(SetupApi, ConfigurationManagerWalksTheTree) {
  sim::SimPC pc;
  sim::SimDevice& player = pc.AddStandardDevice({}, 0, 0);
  platform::IDevices& d = pc.devicesApi();
  auto id = [&](platform::DevInst node) {
    // A device ID has at most 200 characters, and the extra place holds the NUL.
    char16_t buffer[201] = {};
    EXPECT_EQ(d.CM_Get_Device_ID(node, buffer, 201), platform::kCrSuccess);
    return A(buffer);
  };
  // The marker 99 shows that asking for a missing child sets the output to 0 instead of leaving it
  // alone.
  platform::DevInst parent = 0, child = 0, grandchild = 0, none = 99;
  ASSERT_EQ(d.CM_Get_Parent(&parent, player.devInst()), platform::kCrSuccess);
  EXPECT_EQ(id(parent), "USB\\ROOT_HUB20\\4&2F1A3C&0");
  EXPECT_EQ(id(player.devInst()), "USB\\VID_1234&PID_5678\\0123456789AB");
  ASSERT_EQ(d.CM_Get_Child(&child, player.devInst()), platform::kCrSuccess);
  EXPECT_EQ(id(child), "USBSTOR\\Disk&Ven_PMD&Prod_Recovery&Rev_1.00\\0123456789AB&0");
  ASSERT_EQ(d.CM_Get_Child(&grandchild, child), platform::kCrSuccess);
  EXPECT_EQ(id(grandchild), "STORAGE\\RemovableMedia\\7&1C3A5E&0&RM");
  EXPECT_EQ(d.CM_Get_Child(&none, grandchild), sim::kCrNoSuchDevNode);
  EXPECT_EQ(none, 0u);

  // Up to the top of the tree, which has no parent.
  platform::DevInst node = parent;
  // The climb starts at the root hub, which is not counted itself. Each call takes node by value
  // and overwrites it with the parent, so the loop ends at the first node without one.
  int steps = 0;
  while (d.CM_Get_Parent(&node, node) == platform::kCrSuccess) ++steps;
  EXPECT_EQ(steps, 2);  // host controller, tree root

  const std::string rootHub = "USB\\ROOT_HUB20\\4&2F1A3C&0";
  char16_t small[64];
  // The buffer length is in characters and must include the NUL: the ID has 25, so 25 is refused
  // and 26 is accepted.
  EXPECT_EQ(d.CM_Get_Device_ID(parent, small, static_cast<std::uint32_t>(rootHub.size())), sim::kCrBufferSmall);
  EXPECT_EQ(d.CM_Get_Device_ID(parent, small, static_cast<std::uint32_t>(rootHub.size() + 1)), platform::kCrSuccess);
  EXPECT_EQ(A(small), rootHub);
  EXPECT_EQ(d.CM_Get_Device_ID(12345, small, 64), sim::kCrInvalidDevNode);
}

}  // namespace

}  // namespace nv::tests
