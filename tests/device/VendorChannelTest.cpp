// The vendor-descriptor channel: the hub walk, the fit of a port, the reply's acceptance, recovery requests.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceWorld.h"
#include "LittleEndian.h"
#include "UsbIoctl.h"
#include "device/UsbHelp.h"
#include "device/VendorChannel.h"

namespace nv::tests {
namespace {

using sim::SimEventKind;

// Checks the requests sent to a device through the hubs above it. A walk starts at the parent hub,
// visits its ports in order, goes down into further hubs, and sends the request to each port whose
// vendor and product numbers occur in the matched text. An accepted reply goes into a buffer
// shared by the whole walk, so a later one replaces an earlier one. The tests attach devices and
// hubs, alter replies or hub answers, and then look at the text read and at the events each device
// noted. Fitting makes a device with the default numbers, told apart by its version text and
// serial.
sim::SimDeviceOptions Fitting(const std::string& version, const std::u16string& serial) {
  sim::SimDeviceOptions options;
  options.versionText = version;
  options.serial = serial;
  return options;
}

constexpr char16_t kMatched[] = u"vid_1234&pid_5678";  // what detection matched for the standard player

// The length byte is independent of the number of payload bytes, so a reply can claim more or less
// than it carries: Reply(10, 0x5A, 3) is five bytes long but claims ten of payload.
std::vector<std::uint8_t> Reply(std::uint8_t length, std::uint8_t tag, std::size_t payloadBytes, char fill = 'v') {
  std::vector<std::uint8_t> reply = {length, tag};
  reply.insert(reply.end(), payloadBytes, static_cast<std::uint8_t>(fill));
  return reply;
}

// Zero must give one digit: an empty text would be found in any string and make every port fit.
TEST(HexText, LowerCaseWithoutLeadingZeros) {
  EXPECT_EQ(host::device::HexText(0x0ABC), u"abc");
  EXPECT_EQ(host::device::HexText(0x1A00), u"1a00");
  EXPECT_EQ(host::device::HexText(0xFFFF), u"ffff");
  EXPECT_EQ(host::device::HexText(0), u"0");
}

// The parent's ID has its backslashes turned into '#', and the class of USB hub interfaces is
// added after one more '#'.
TEST(BuildParentHubPath, RootHubInterfacePath) {
  DeviceWorld world;
  world.pc.AddStandardDevice();
  EXPECT_EQ(host::device::BuildParentHubPath(world.devices, world.DetectedDevice()),
            u"USB#ROOT_HUB20#4&2F1A3C&0#{f18a0e88-c30c-11d0-8815-00a0c906bed8}");
}

TEST(BuildParentHubPath, IdWithoutTerminatorIsCutAtTheBuffer) {
  DeviceWorld world;
  world.pc.AddStandardDevice();
  // The instance is fetched first, since detection would otherwise run on the replaced ID query
  // too.
  const platform::DevInst device = world.DetectedDevice();
  world.devices.deviceId = [](platform::DevInst, char16_t* buffer,
                              std::uint32_t capacity) -> std::optional<std::uint32_t> {
    // Fills the whole buffer and reports success without a terminator, so the reader has to stop
    // at the capacity by itself.
    for (std::uint32_t i = 0; i < capacity; ++i) buffer[i] = u'H';
    return platform::kCrSuccess;
  };
  const std::u16string path = host::device::BuildParentHubPath(world.devices, device);
  // The filler holds no '#', so the first one found is the separator put after the ID, and its
  // index equals the ID's length.
  EXPECT_EQ(path.find(u'#'), 201u) << "the ID ends where the buffer does";
}

TEST(ReadDeviceVersion, ReadsTheTextAndFillsTheRecord) {
  DeviceWorld world;
  world.pc.AddStandardDevice();
  const std::optional<host::device::DeviceVersion> version =
      host::device::ReadDeviceVersion(world.devices, world.DetectedDevice(), kMatched);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text, u"PLT-3.06-AB-2-XY-9-REL (118)");
  // Compared with the parser's own result for the same text, so this test checks the hand-over and
  // not the parsing.
  EXPECT_EQ(version->record.build, host::image::ParseBuildNumber(u"PLT-3.06-AB-2-XY-9-REL (118)"));
  // The engine keeps the text and fills the caller's record.
  ASSERT_TRUE(world.EngineDetect());
  host::image::VersionInfo record;
  ASSERT_TRUE(world.engine->ReadDeviceVersion(record));
  EXPECT_EQ(world.engine->GetDeviceVersionText(), u"PLT-3.06-AB-2-XY-9-REL (118)");
  EXPECT_EQ(record.build, version->record.build);
  EXPECT_EQ(record.tag1, u"AB");
}

TEST(ReadDeviceVersion, NoDeviceSendsNothing) {
  DeviceWorld world;
  // A device is attached so that the missing events prove nothing was sent, not merely that nobody
  // was there to receive it.
  sim::SimDevice& device = world.pc.AddStandardDevice();
  EXPECT_FALSE(host::device::ReadDeviceVersion(world.devices, 0, kMatched));
  EXPECT_FALSE(host::device::EnterRecoveryMode(world.devices, 0, kMatched));
  host::image::VersionInfo record;
  EXPECT_FALSE(world.engine->ReadDeviceVersion(record)) << "nothing detected yet";
  EXPECT_FALSE(world.engine->EnterRecoveryMode());
  // Checked once at the end, which covers the free functions and the engine's calls together.
  EXPECT_FALSE(device.HasEvent(SimEventKind::VersionRequested));
  EXPECT_FALSE(device.HasEvent(SimEventKind::RecoveryArmed));
}

// A reply is a length byte, the tag 0x5A and then the text. The tag decides on acceptance; the
// text then ends at the claimed length, at the first NUL or at the end of the returned bytes,
// whichever comes first. An empty text is still an accepted reply.
TEST(ReadDeviceVersion, ReplyAcceptance) {
  struct Row {
    const char* name;
    std::vector<std::uint8_t> reply;
    bool accepted;
    std::size_t textLength;
  };
  std::vector<std::uint8_t> withNul = Reply(6, 0x5A, 6);
  // Skips the length and tag bytes and clears the fourth of six characters, which leaves a text of
  // three.
  withNul[2 + 3] = 0;
  const Row rows[] = {
      {"payload length 0", Reply(0, 0x5A, 0), true, 0},
      {"payload length 255", Reply(255, 0x5A, 255), true, 255},
      {"bytes beyond the length ignored", Reply(3, 0x5A, 40), true, 3},
      {"text ends at its first NUL", withNul, true, 3},
      {"wrong tag", Reply(4, 0x5B, 4), false, 0},
      {"one byte only", {4}, false, 0},
      // The length byte is taken as it is: what the hub did not return reads as the zeros the
      // request was cleared to, so the text ends where the returned bytes do.
      {"shorter than it claims", Reply(10, 0x5A, 3), true, 3},
      {"claims 255, has none", Reply(255, 0x5A, 0), true, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    sim::SimDeviceOptions options;
    options.versionReply = sim::VersionReply::Raw;
    options.rawReply = row.reply;
    world.pc.AddStandardDevice(options);
    const std::optional<host::device::DeviceVersion> version =
        host::device::ReadDeviceVersion(world.devices, world.DetectedDevice(), kMatched);
    EXPECT_EQ(version.has_value(), row.accepted);
    if (version) {
      // The payload is made of 'v' only, so comparing with that many of them checks length and
      // content at once.
      EXPECT_EQ(version->text, std::u16string(row.textLength, u'v'));
    }
  }
}

// A hub that writes more of the request than the count it reports: only the counted bytes are
// the reply; the rest is read as if the hub had left the cleared request alone.
TEST(ReadDeviceVersion, BytesBeyondTheReturnedCountAreNotTheReply) {
  DeviceWorld world;
  world.pc.AddStandardDevice();
  world.devices.control = [](platform::Handle, std::uint32_t code, const void*, std::uint32_t, void* out,
                             std::uint32_t outSize, std::uint32_t* returned) -> std::optional<bool> {
    // An empty optional passes the call on to the simulation, so the hubs are still walked
    // normally and only the descriptor reply is forged.
    if (code != platform::kIoctlUsbGetDescriptorFromNodeConnection) return std::nullopt;
    auto* bytes = static_cast<std::uint8_t*>(out);
    // Fills the whole data area with a letter that would show up in the text if uncounted bytes
    // were used.
    std::memset(bytes + platform::UsbDescriptorRequest::kData, 'x', outSize - platform::UsbDescriptorRequest::kData);
    // Claims 20 characters but carries three. Without regard to the returned count the text would
    // be vvv followed by 17 times x.
    const std::uint8_t reply[] = {20, 0x5A, 'v', 'v', 'v'};
    std::memcpy(bytes + platform::UsbDescriptorRequest::kData, reply, sizeof reply);
    *returned = static_cast<std::uint32_t>(platform::UsbDescriptorRequest::kData + sizeof reply);
    return true;
  };
  const std::optional<host::device::DeviceVersion> version =
      host::device::ReadDeviceVersion(world.devices, world.DetectedDevice(), kMatched);
  ASSERT_TRUE(version);
  EXPECT_EQ(version->text, u"vvv");
}

TEST(ReadDeviceVersion, WrongTagKeepsTheEarlierText) {
  DeviceWorld world;
  sim::SimDevice& device = world.pc.AddStandardDevice();
  ASSERT_TRUE(world.EngineDetect());
  host::image::VersionInfo record;
  ASSERT_TRUE(world.engine->ReadDeviceVersion(record));
  // Each refusal comes with a new version text on the device, so any leak of the refused reply
  // into the stored text would be noticed.
  for (sim::VersionReply reply : {sim::VersionReply::WrongTag, sim::VersionReply::Short, sim::VersionReply::None}) {
    device.Update([&](sim::SimDeviceOptions& o) {
      o.versionReply = reply;
      o.versionText = "OTHER-9.99";
    });
    EXPECT_FALSE(world.engine->ReadDeviceVersion(record));
    EXPECT_EQ(world.engine->GetDeviceVersionText(), u"PLT-3.06-AB-2-XY-9-REL (118)");
  }
}

// The detected device hangs on the root hub; more fitting devices sit on its ports and below a
// downstream hub. The buffer keeps the last accepted reply in walk order (depth first).
TEST(VendorWalk, LastAcceptedReplyInWalkOrderWins) {
  struct Row {
    const char* name;
    std::uint32_t hubPort;    // the downstream hub on the root hub
    std::uint32_t secondPort; // a second fitting device on the root hub
    bool secondReplies;
    std::u16string expected;
  };
  // Walk order follows port numbers. With the hub on port 2 and the second device on 3 the replies
  // come as FIRST, BELOW, SECOND-AND-LONGER; with the two swapped BELOW is last. It is shorter
  // than the reply before it, so leftover characters of that one would show.
  const Row rows[] = {
      {"later root port wins", 2, 3, true, u"SECOND-AND-LONGER"},
      {"below a later hub wins, shorter text whole", 3, 2, true, u"BELOW"},
      {"a refused later reply keeps the earlier", 2, 3, false, u"BELOW"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    world.pc.AddDevice(Fitting("FIRST", u"S1"), 0, 1);
    const platform::DevInst hub = world.pc.AddHub(0, row.hubPort);
    sim::SimDeviceOptions second = Fitting("SECOND-AND-LONGER", u"S2");
    // The request still reaches this device, but its reply is refused and must leave the buffer as
    // it was.
    if (!row.secondReplies) second.versionReply = sim::VersionReply::WrongTag;
    world.pc.AddDevice(second, 0, row.secondPort);
    sim::SimDevice& below = world.pc.AddDevice(Fitting("BELOW", u"S3"), hub, 1);
    // Detection keeps the last matching device; ask for the one on the root hub's first port.
    const std::optional<host::device::DeviceVersion> version =
        host::device::ReadDeviceVersion(world.devices, world.pc.usb().AtPort(world.pc.RootHub(), 1), kMatched);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text, row.expected);
    // Holds in the first row too, where the reply from below is replaced by a later one and the
    // text alone would not show it.
    EXPECT_TRUE(below.HasEvent(SimEventKind::VersionRequested)) << "the walk reaches below the downstream hub";
  }
}

// The walk goes to the hub's last port: a device sits wherever it was plugged in.
TEST(VendorWalk, TheLastPortIsWalkedToo) {
  for (const std::uint8_t ports : {std::uint8_t{1}, std::uint8_t{4}, std::uint8_t{7}}) {
    SCOPED_TRACE("a hub of " + std::to_string(ports) + " ports");
    DeviceWorld world;
    const platform::DevInst hub = world.pc.AddHub(0, 0, ports);
    // The port number equals the hub's port count, so a loop that ends one port early misses the
    // device.
    sim::SimDevice& device = world.pc.AddDevice(Fitting("ON-THE-LAST", u"S1"), hub, ports);
    const std::optional<host::device::DeviceVersion> version =
        host::device::ReadDeviceVersion(world.devices, world.DetectedDevice(), kMatched);
    ASSERT_TRUE(version);
    EXPECT_EQ(version->text, u"ON-THE-LAST");
    // Recovery requests use the same walk and so must reach the last port as well.
    EXPECT_TRUE(host::device::EnterRecoveryMode(world.devices, device.devInst(), kMatched));
    EXPECT_TRUE(device.HasEvent(SimEventKind::RecoveryRequested));
  }
}

// The numbers are looked for as hexadecimal text without leading zeros: 0x0ABC becomes abc, which
// occurs in vid_0abc&pid_1a00. Their places are not checked, so the row with vendor and product
// swapped fits too.
TEST(VendorWalk, PortFitsWhenBothNumbersOccur) {
  struct Row {
    const char* name;
    std::uint16_t vendor;
    std::uint16_t product;
    bool fits;
  };
  const Row rows[] = {
      {"both occur", 0x0ABC, 0x1A00, true},
      {"product differs", 0x0ABC, 0x1A01, false},
      {"each searched on its own", 0x1A00, 0x0ABC, true},
      {"vendor differs", 0x0ABD, 0x1A00, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    sim::SimDeviceOptions options;
    options.vendorId = row.vendor;
    options.productId = row.product;
    sim::SimDevice& device = world.pc.AddDevice(options);
    host::device::VendorRequestBuffer buffer{};
    // The first two bytes hold the request; the reply is placed behind them, with its length at
    // index 2 and its tag at index 3.
    buffer[0] = 0xEF;
    buffer[1] = 0xA1;
    host::device::CUsbHelp help(world.platform.devices);
    help.SendVendorRequest(sim::SimUsb::HubInterfacePath(sim::kStandardRootHubId), &buffer, u"vid_0abc&pid_1a00");
    EXPECT_EQ(device.HasEvent(SimEventKind::VersionRequested), row.fits);
    EXPECT_EQ(buffer[3] == 0x5A, row.fits);
    // The longest reply has 2 + 255 bytes and fills indexes 2 to 258. Index 259 stays zero and so
    // ends even the longest text.
    EXPECT_EQ(buffer[259], 0) << "the last byte is never written";
  }
}

// Hubs that lie in their answers: nothing is read or written outside a buffer, and a hub name
// that is not whole and terminated is not walked.
TEST(VendorWalk, HostileHubAnswers) {
  struct Row {
    const char* name;
    bool onRoot;  // the quirk sits on the root hub (else on the downstream hub)
    sim::HubQuirks quirks;
    bool readsVersion;  // the detected device on the root hub answers
    bool walksBelow;    // the fitting device below the downstream hub is reached
  };
  // Lets a row change one quirk and keep the honest defaults for the others.
  auto q = [](auto change) {
    sim::HubQuirks quirks;
    change(quirks);
    return quirks;
  };
  const Row rows[] = {
      {"honest hubs", true, {}, true, true},
      {"name length overruns", true, q([](auto& h) { h.nameLengthOverrun = 6; }), true, false},
      {"absurd name length", true, q([](auto& h) { h.nameLengthOverrun = 0x7FFFFF00; }), true, false},
      {"name without terminator", true, q([](auto& h) { h.nameWithoutTerminator = true; }), true, false},
      {"short replies", true, q([](auto& h) { h.shortReplies = true; }), false, false},
      {"255 ports claimed", true, q([](auto& h) { h.reportedPorts = 255; }), true, true},
      {"hub's port fails", true, q([](auto& h) { h.failingPorts = {2}; }), true, false},
      {"downstream information fails", false, q([](auto& h) { h.nodeInformationFails = true; }), true, false},
      {"downstream cannot be opened", false, q([](auto& h) { h.openFails = true; }), true, false},
      {"downstream claims 255 ports", false, q([](auto& h) { h.reportedPorts = 255; }), true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    world.pc.AddDevice(Fitting("ROOT", u"S1"), 0, 1);
    const platform::DevInst hub = world.pc.AddHub(0, 2);
    sim::SimDevice& below = world.pc.AddDevice(Fitting("BELOW", u"S2"), hub, 1);
    // Set once the tree is complete, so the quirk bears on the walk and not on the building of the
    // tree.
    world.pc.usb().SetQuirks(row.onRoot ? world.pc.RootHub() : hub, row.quirks);
    const std::optional<host::device::DeviceVersion> version =
        host::device::ReadDeviceVersion(world.devices, world.pc.usb().AtPort(world.pc.RootHub(), 1), kMatched);
    // One accepted reply from anywhere in the walk is enough for success, although the question
    // was asked for the device on the root hub.
    EXPECT_EQ(version.has_value(), row.readsVersion || row.walksBelow);
    EXPECT_EQ(below.HasEvent(SimEventKind::VersionRequested), row.walksBelow);
    if (version) {
      // The downstream hub is on port 2, after the device on port 1, so its device's reply is the
      // one kept whenever it is reached.
      EXPECT_EQ(version->text, row.walksBelow ? u"BELOW" : u"ROOT");
    }
    // Each handle opened must be closed again, also when a hub's answer breaks off the walk.
    EXPECT_EQ(world.pc.usb().OpenHandleCount(), 0);
  }
}

// A hub that names itself on each of its 255 ports: the walk ends, bounded in depth and size.
TEST(VendorWalk, SelfNamingHubEnds) {
  DeviceWorld world;
  // Only compared and never followed as a pointer; it marks the calls that the replacements below
  // have to answer themselves.
  platform::Handle const loop = reinterpret_cast<platform::Handle>(std::uintptr_t{0x100});
  int opens = 0;
  world.devices.open = [&](const std::u16string& path) -> std::optional<platform::Handle> {
    // The walk puts the device prefix before the hub's name, so the name LOOP is opened under this
    // path. Other paths go on to the simulation.
    if (path != u"\\\\.\\LOOP") return std::nullopt;
    ++opens;
    return loop;
  };
  world.devices.close = [&](platform::Handle h) -> std::optional<bool> {
    // The simulation never issued this handle, so closing it has to be answered here.
    if (h == loop) return true;
    return std::nullopt;
  };
  world.devices.control = [&](platform::Handle h, std::uint32_t code, const void*, std::uint32_t, void* out,
                              std::uint32_t outSize, std::uint32_t* returned) -> std::optional<bool> {
    if (h != loop) return std::nullopt;
    auto* bytes = static_cast<std::uint8_t*>(out);
    *returned = outSize;
    if (code == platform::kIoctlUsbGetNodeInformation) {
      bytes[platform::UsbNodeInformation::kNumberOfPorts] = 255;
    } else if (code == platform::kIoctlUsbGetNodeConnectionInformation) {
      // Every port reports a connected hub, which makes the walk ask for a name and go down at
      // each of them.
      nv::WriteLe32(bytes + platform::UsbNodeConnectionInformation::kConnectionStatus, platform::kDeviceConnected);
      bytes[platform::UsbNodeConnectionInformation::kDeviceIsHub] = 1;
    } else if (code == platform::kIoctlUsbGetNodeConnectionName) {
      const std::u16string name = u"LOOP";
      // Four bytes of port index, four of length, then the name with its terminator: 8 + 2 * 5 =
      // 18 bytes for LOOP.
      const std::uint32_t actual = static_cast<std::uint32_t>(8 + 2 * (name.size() + 1));
      nv::WriteLe32(bytes + 4, actual);
      // A caller whose buffer is too small gets only the needed length and can ask again with
      // enough room.
      if (outSize >= actual) {
        // Runs one step past the last letter to write the terminator, without which the name would
        // not be walked.
        for (std::size_t i = 0; i <= name.size(); ++i) nv::WriteLe16(bytes + 8 + 2 * i, i < name.size() ? name[i] : 0);
        *returned = actual;
      }
    } else {
      return false;
    }
    return true;
  };
  host::device::VendorRequestBuffer buffer{};
  host::device::CUsbHelp help(world.platform.devices);
  help.SendVendorRequest(u"LOOP", &buffer, u"vid_1234&pid_5678");
  EXPECT_GT(opens, 1) << "the downstream name was followed";
  // A limit on depth alone would not do: 255 ports on each level already mean 65025 opens two
  // levels down.
  EXPECT_LE(opens, host::device::kMaxHubsPerWalk);
}

TEST(VendorWalk, ChainOfHubsIsWalkedToTheLegalDepth) {
  struct Row {
    const char* name;
    int hubsBelow;  // hubs chained below the root hub
    bool reached;
  };
  // The root hub is not counted here. USB allows five hubs in a row below it, so a device behind
  // the fifth is reached and one behind a sixth is not.
  const Row rows[] = {{"five tiers", 5, true}, {"six tiers", 6, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    // This device replies in both rows, so the read succeeds even when the deepest one is out of
    // reach and only the latter's event tells the rows apart.
    world.pc.AddDevice(Fitting("ROOT", u"S1"), 0, 1);
    platform::DevInst hub = world.pc.RootHub();
    // Each new hub hangs on port 2 of the one before, which leaves port 1 of the last free for the
    // device.
    for (int i = 0; i < row.hubsBelow; ++i) hub = world.pc.AddHub(hub, 2);
    sim::SimDevice& deepest = world.pc.AddDevice(Fitting("DEEP", u"S2"), hub, 1);
    EXPECT_TRUE(host::device::ReadDeviceVersion(world.devices, world.pc.usb().AtPort(world.pc.RootHub(), 1), kMatched));
    EXPECT_EQ(deepest.HasEvent(SimEventKind::VersionRequested), row.reached);
  }
}

// The device must note both steps, the arming and the request itself. Afterwards the engine holds
// no mode and no instance, so a new detection is needed before it can talk to a device again.
TEST(EnterRecoveryMode, SendsBothRequestsAndClearsTheFields) {
  DeviceWorld world;
  sim::SimDevice& device = world.pc.AddStandardDevice();
  ASSERT_TRUE(world.EngineDetect());
  EXPECT_TRUE(world.engine->EnterRecoveryMode());
  EXPECT_TRUE(device.HasEvent(SimEventKind::RecoveryArmed));
  EXPECT_TRUE(device.HasEvent(SimEventKind::RecoveryRequested));
  EXPECT_EQ(world.engine->GetDeviceMode(), host::device::None);
  EXPECT_EQ(world.engine->GetDeviceInstance(), 0u);
}

// The result tells only that a detected device was there to work on, not that a request arrived:
// the hub stays shut, the device notes nothing, and yet the call returns true and clears the
// fields.
TEST(EnterRecoveryMode, UnopenableHubStillClearsTheFields) {
  DeviceWorld world;
  sim::SimDevice& device = world.pc.AddStandardDevice();
  ASSERT_TRUE(world.EngineDetect());
  sim::HubQuirks quirks;
  quirks.openFails = true;
  // Set after detection, which has to succeed first so that there are fields to clear.
  world.pc.usb().SetQuirks(world.pc.RootHub(), quirks);
  EXPECT_TRUE(world.engine->EnterRecoveryMode());
  EXPECT_FALSE(device.HasEvent(SimEventKind::RecoveryArmed));
  EXPECT_EQ(world.engine->GetDeviceMode(), host::device::None);
  EXPECT_EQ(world.engine->GetDeviceInstance(), 0u);
}

}  // namespace
}  // namespace nv::tests
