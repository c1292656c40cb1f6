// The simulated hubs: interface paths and the four hub I/O controls, byte for byte, and the ways a hub lies.
#include <gtest/gtest.h>

#include <functional>

#include "SimDevicesSupport.h"

namespace nv::tests {
namespace {

namespace C = platform::UsbNodeConnectionInformation;
namespace N = platform::UsbNodeConnectionName;

// Root hub: the player on port 1, a hub on port 2 (with a stick on its port 3), port 3 empty.
struct HubWorld {
  // Default member initializers run in declaration order, so pc must come first, hub before stick,
  // and both before hubName. Reordering the fields would use a PC or hub that has not been built
  // yet.
  sim::SimPC pc;
  sim::SimDevice& player = pc.AddStandardDevice({}, 0, 1);
  platform::DevInst hub = pc.AddHub(0, 2);
  sim::SimDevice& stick = pc.AddUnrelatedStick(u'D', hub, 3);
  std::u16string hubName = sim::SimUsb::HubInterfacePath(pc.usb().InstanceId(hub));
};

// Opens hub paths through CreateFile and compares only whether a valid handle came back. A row
// passes when the prefix, the instance and the interface GUID fit together, whatever the letter
// case.
TEST(Hub, OpensByInterfacePathInAnyCase) {
  HubWorld w;
  const std::u16string good = RootHubName();
  std::u16string lower = good;
  // Lowers ASCII letters only, which is enough for an interface path: 'U' (0x55) becomes 'u'
  // (0x75), while digits, '#' and '&' stay as they are.
  for (auto& c : lower) c = (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 32) : c;
  // The failing rows each break one thing: the prefix is left off, the hub path is built from the
  // player's instance ID, or the root hub's instance is paired with a different GUID.
  const struct {
    const char* name;
    std::u16string path;
    bool opens;
  } rows[] = {
      {"as built", u"\\\\.\\" + good, true},
      {"lower case", u"\\\\.\\" + lower, true},
      {"downstream hub", u"\\\\.\\" + w.hubName, true},
      {"no prefix", good, false},
      {"device, not a hub", u"\\\\.\\" + sim::SimUsb::HubInterfacePath(w.pc.usb().InstanceId(w.player.devInst())),
       false},
      {"other interface", u"\\\\.\\USB#ROOT_HUB20#4&2F1A3C&0#{00000000-c30c-11d0-8815-00a0c906bed8}", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    platform::Handle h = w.pc.devicesApi().CreateFile(row.path.c_str(), platform::kGenericWrite,
                                                      platform::kFileShareWrite, platform::kOpenExisting, 0);
    EXPECT_EQ(platform::IsValid(h), row.opens);
    if (platform::IsValid(h)) {
      EXPECT_TRUE(w.pc.devicesApi().CloseHandle(h));
    }
  }
  // Opened handles were closed in the loop, so a count above zero here would mean that a refused
  // open had left a handle behind.
  EXPECT_EQ(w.pc.usb().OpenHandleCount(), 0);
}

TEST(Hub, NodeInformationGivesThePortCount) {
  HubWorld w;
  HubClient root(w.pc.devicesApi(), RootHubName());
  ASSERT_TRUE(root.open());
  std::vector<std::uint8_t> out;
  std::uint32_t returned = 0;
  ASSERT_TRUE(root.NodeInformation(out, &returned));
  EXPECT_EQ(returned, 76u);
  EXPECT_EQ(nv::ReadLe32(&out[0]), platform::kUsbHub);
  // The hub descriptor follows the 4-byte node type. Its length is at offset 4 and its type at
  // offset 5, with the port count right after.
  EXPECT_EQ(out[5], 0x29);  // hub descriptor type
  EXPECT_EQ(out[platform::UsbNodeInformation::kNumberOfPorts], 8);

  HubClient downstream(w.pc.devicesApi(), w.hubName);
  // This client goes straight to a request without calling open() first, unlike the root client
  // above.
  ASSERT_TRUE(downstream.NodeInformation(out, &returned));
  EXPECT_EQ(out[platform::UsbNodeInformation::kNumberOfPorts], 4);

  // One byte less than the 76-byte record must fail outright instead of giving a shortened reply.
  std::vector<std::uint8_t> small(75, 0);
  EXPECT_FALSE(root.Control(platform::kIoctlUsbGetNodeInformation, small, &returned));
}

TEST(Hub, ConnectionInformationPerPort) {
  HubWorld w;
  HubClient root(w.pc.devicesApi(), RootHubName());
  // A reply is 35 fixed bytes plus 11 for each open pipe: the player's two make 57, the hub's one
  // makes 46. A 365-byte buffer has room for 30 pipes, since 35 + 30 * 11 = 365. With exactly 35
  // bytes the call succeeds without pipes, and with 34 it fails.
  const struct {
    const char* name;
    std::uint32_t port;
    std::size_t size;
    bool ok;
    std::uint32_t returned, status, vendor, product, isHub;
  } rows[] = {
      {"player", 1, 365, true, 35 + 2 * 11, platform::kDeviceConnected, 0x1234, 0x5678, 0},
      {"hub", 2, 365, true, 35 + 11, platform::kDeviceConnected, 0x0F1E, 0x0A11, 1},
      {"empty port", 3, 365, true, 35, platform::kNoDeviceConnected, 0, 0, 0},
      {"fixed part only", 1, 35, true, 35, platform::kDeviceConnected, 0x1234, 0x5678, 0},
      {"one byte short", 1, 34, false, 0, 0, 0, 0, 0},
      {"port 0", 0, 365, false, 0, 0, 0, 0, 0},
      {"past the last port", 9, 365, false, 0, 0, 0, 0, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<std::uint8_t> out;
    std::uint32_t returned = 0;
    ASSERT_EQ(root.Connection(row.port, out, &returned, row.size), row.ok);
    // Rows that must fail end here, so the zeros in their remaining columns are never compared.
    if (!row.ok) continue;
    EXPECT_EQ(returned, row.returned);
    EXPECT_EQ(nv::ReadLe32(&out[C::kConnectionIndex]), row.port);
    EXPECT_EQ(nv::ReadLe32(&out[C::kConnectionStatus]), row.status);
    EXPECT_EQ(nv::ReadLe16(&out[C::kIdVendor]), row.vendor);
    EXPECT_EQ(nv::ReadLe16(&out[C::kIdProduct]), row.product);
    EXPECT_EQ(out[C::kDeviceIsHub], row.isHub);
  }
}

TEST(Hub, DownstreamNameTakesTwoCalls) {
  HubWorld w;
  HubClient root(w.pc.devicesApi(), RootHubName());
  std::vector<std::uint8_t> out;
  std::uint32_t returned = 0;

  // Sizing call: the 10-byte record gets ActualLength (name, NUL and the 8-byte head).
  ASSERT_TRUE(root.Name(2, N::kSize, out, &returned));
  const std::uint32_t actual = nv::ReadLe32(&out[N::kActualLength]);
  // The constant is 8 bytes of head plus 2 for the NUL. A name of 40 characters would give 10 + 80
  // = 90.
  EXPECT_EQ(actual, 10 + 2 * w.hubName.size());

  ASSERT_TRUE(root.Name(2, actual, out, &returned));
  EXPECT_EQ(returned, actual);
  std::u16string name;
  // The loop stops only at the NUL, so it relies on an honest hub. LyingHubs scans by the returned
  // length instead, because its hubs may leave the terminator out.
  for (std::size_t i = N::kNodeName; nv::ReadLe16(&out[i]) != 0; i += 2) name.push_back(nv::ReadLe16(&out[i]));
  EXPECT_EQ(name, w.hubName);
  HubClient downstream(w.pc.devicesApi(), name);
  EXPECT_TRUE(downstream.open());

  // A port without a hub names nothing.
  ASSERT_TRUE(root.Name(1, N::kSize, out, &returned));
  // With no hub on the port the length covers just the 8-byte head and a lone NUL. One byte less,
  // as in the 9-byte call below, is refused.
  EXPECT_EQ(nv::ReadLe32(&out[N::kActualLength]), 10u);
  EXPECT_EQ(nv::ReadLe16(&out[N::kNodeName]), 0);
  EXPECT_FALSE(root.Name(1, 9, out, &returned));
  EXPECT_FALSE(root.Name(0, N::kSize, out, &returned));
}

TEST(Hub, DescriptorRequestsReachTheDeviceOnThePort) {
  HubWorld w;
  HubClient root(w.pc.devicesApi(), RootHubName());
  HubClient downstream(w.pc.devicesApi(), w.hubName);
  std::vector<std::uint8_t> out;
  std::uint32_t returned = 0;

  ASSERT_TRUE(root.Descriptor(1, 0xEF, 0xA1, out, &returned));
  const std::string version = "PLT-3.06-AB-2-XY-9-REL (118)";
  // The reply repeats the 12-byte request, then has a length byte, a type byte and the text: 12 +
  // 2 + 28 = 42 bytes here.
  EXPECT_EQ(returned, 12 + 2 + version.size());
  EXPECT_EQ(nv::ReadLe32(&out[0]), 1u);
  // wValue carries the descriptor type in its high byte and the index in its low byte, so 0xEF and
  // 0xA1 give 0xEFA1.
  EXPECT_EQ(nv::ReadLe16(&out[platform::UsbDescriptorRequest::kWValue]), 0xEFA1);
  // This length byte counts the characters alone, 28 and not 30, so the two leading bytes must not
  // be subtracted from it. The type byte after it is 0x5A, not the 0xEF that was asked for.
  EXPECT_EQ(out[12], version.size());
  EXPECT_EQ(out[13], 0x5A);
  EXPECT_EQ(std::string(out.begin() + 14, out.begin() + 14 + version.size()), version);

  ASSERT_TRUE(root.Descriptor(1, 1, 0, out, &returned));  // the standard device descriptor
  EXPECT_EQ(returned, 12u + 18u);
  EXPECT_EQ(nv::ReadLe16(&out[12 + platform::UsbDeviceDescriptor::kIdVendor]), 0x1234);

  EXPECT_FALSE(root.Descriptor(3, 0xEF, 0xA1, out, &returned));        // empty port
  EXPECT_FALSE(root.Descriptor(2, 0xEF, 0xA1, out, &returned));        // the hub stalls it
  EXPECT_FALSE(downstream.Descriptor(3, 0xEF, 0xA1, out, &returned));  // the stick stalls it
  // The stick does answer a standard request, so the refusal just above comes from the descriptor
  // asked for and not from the route through the downstream hub.
  EXPECT_TRUE(downstream.Descriptor(3, 1, 0, out, &returned));
}

// Builds a changed HubQuirks inside an expression, so that a table row can name the one field it
// alters and leave the others at their defaults.
sim::HubQuirks Quirks(const std::function<void(sim::HubQuirks&)>& set) {
  sim::HubQuirks q;
  set(q);
  return q;
}

TEST(Hub, LyingHubs) {
  // Spelled out because the expected name lengths need it outside any HubWorld. The assertion in
  // the loop ties it to the hub that each world really builds.
  const std::u16string name = sim::SimUsb::HubInterfacePath(u"USB\\VID_0F1E&PID_0A11\\5&2A1B3C01&0&2");
  const struct {
    const char* name;
    sim::HubQuirks quirks;
    // The defaults describe an honest hub, and rows fill the fields by position. A new field
    // therefore belongs at the end, or the existing rows shift their meaning.
    bool opens = true, info = true;
    std::uint8_t ports = 8;
    bool port1 = true;
    // A short reply of 7 bytes still reaches the port count at offset 6, which is why that row
    // keeps 8 ports.
    std::uint32_t infoReturned = 76;
    int actualDelta = 0;  // ActualLength against an honest hub's
    bool terminated = true;
  } rows[] = {
      {"honest", {}},
      {"too many ports", Quirks([](auto& q) { q.reportedPorts = 20; }), true, true, 20},
      {"name length overrun", Quirks([](auto& q) { q.nameLengthOverrun = 1000; }), true, true, 8, true, 76, 1000},
      {"name without terminator", Quirks([](auto& q) { q.nameWithoutTerminator = true; }), true, true, 8, true, 76, -2,
       false},
      {"short replies", Quirks([](auto& q) { q.shortReplies = true; }), true, true, 8, true, 7, 0, false},
      {"no node information", Quirks([](auto& q) { q.nodeInformationFails = true; }), true, false},
      {"cannot be opened", Quirks([](auto& q) { q.openFails = true; }), false},
      {"port 1 fails", Quirks([](auto& q) { q.failingPorts = {1}; }), true, true, 8, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    HubWorld w;
    ASSERT_EQ(w.hubName, name);
    // Quirks go in before the client opens the hub, since one of them makes the open itself fail.
    w.pc.usb().SetQuirks(w.pc.RootHub(), row.quirks);
    HubClient root(w.pc.devicesApi(), RootHubName());
    ASSERT_EQ(root.open(), row.opens);
    if (!row.opens) continue;
    std::vector<std::uint8_t> out;
    std::uint32_t returned = 0;
    ASSERT_EQ(root.NodeInformation(out, &returned), row.info);
    if (!row.info) continue;
    EXPECT_EQ(returned, row.infoReturned);
    EXPECT_EQ(out[platform::UsbNodeInformation::kNumberOfPorts], row.ports);
    // A hub claiming 20 ports still has only 8 behind it, so port 9 fails. For the other rows port
    // 0 serves as the invalid port.
    EXPECT_FALSE(root.Connection(row.ports > 8 ? 9 : 0, out, &returned));
    EXPECT_EQ(root.Connection(1, out, &returned), row.port1);

    ASSERT_TRUE(root.Name(2, N::kSize, out, &returned));
    const std::uint32_t actual = nv::ReadLe32(&out[N::kActualLength]);
    EXPECT_EQ(actual, 10 + 2 * name.size() + row.actualDelta);
    // The buffer is sized by the hub's own claim. After an overrun it is 1000 bytes larger than
    // the name needs, and the reply may still not exceed it.
    ASSERT_TRUE(root.Name(2, actual, out, &returned));
    EXPECT_LE(returned, actual);
    // A terminated name ends in a NUL inside what was returned; the others fill no NUL at all.
    bool nul = false;
    // The i + 1 bound keeps both bytes of a character inside the returned part, so a NUL in the
    // unused rest of the buffer is not counted.
    for (std::size_t i = N::kNodeName; i + 1 < returned; i += 2) nul = nul || nv::ReadLe16(&out[i]) == 0;
    EXPECT_EQ(nul, row.terminated);
  }
}

}  // namespace

}  // namespace nv::tests
