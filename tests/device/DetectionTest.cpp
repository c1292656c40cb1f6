// Finding the configured device among the present USB devices and telling its mode.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceWorld.h"

namespace nv::tests {
namespace {

// Checks how a configured USB ID is matched against present devices and how a device's
// capabilities become a mode. Most tests build a world, add simulated devices with chosen
// properties and compare the returned Detection, whose optional fields tell "not written" from a
// written None. Several repeat the check on the engine, which keeps its fields between calls, so
// what a failed detection leaves behind matters as well. The last test calls the matching function
// directly, without a device.
sim::SimDeviceOptions Player(std::optional<std::uint32_t> capabilities,
                             std::vector<std::u16string> hardwareIds = {}) {
  sim::SimDeviceOptions options;
  options.normalCapabilities = capabilities;
  options.hardwareIds = std::move(hardwareIds);
  return options;
}

TEST(DetectDevice, CapabilitiesGiveTheMode) {
  struct Row {
    const char* name;
    std::optional<std::uint32_t> capabilities;
    bool found;
    std::optional<host::device::DeviceMode> mode;  // nothing: the mode is not written
  };
  // The mode depends on the whole value, not on single bits. Normal 0x94 is 0x80 + 0x10 + 0x04,
  // and 0x14 is the same without the surprise-removal bit 0x80. 0x84 also consists only of bits
  // found in 0x94, yet it yields None and the device does not count as found.
  const Row rows[] = {
      {"recovery loader", 0x04, true, host::device::Recovery},
      {"normal firmware", 0x94, true, host::device::Normal},
      {"normal, no surprise removal", 0x14, true, host::device::NormalNoSurpriseRemoval},
      {"bits of normal, not the value", 0x84, false, host::device::None},
      {"removable plus another bit", 0x16, false, host::device::None},
      {"capabilities unreadable", std::nullopt, false, std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    sim::SimDevice& device = world.pc.AddDevice(Player(row.capabilities));
    const host::device::Detection found = world.Detect();
    EXPECT_EQ(found.found, row.found);
    EXPECT_EQ(found.mode, row.mode);
    EXPECT_EQ(found.deviceInstance.value_or(0), row.found ? device.devInst() : 0u);
    // This holds in every row, even where nothing is found, so the ID is recorded whether or not
    // the capabilities turn out to be usable.
    EXPECT_EQ(found.matchedDeviceId, std::u16string(u"vid_1234&pid_5678"));
    // The engine keeps what detection wrote, over the cleared fields.
    EXPECT_EQ(world.EngineDetect(), row.found);
    // A mode that detection did not write reads as None here, since the engine's fields were
    // cleared before the call.
    EXPECT_EQ(world.engine->GetDeviceMode(), row.mode.value_or(host::device::None));
    EXPECT_EQ(world.engine->GetDeviceInstance(), row.found ? device.devInst() : 0u);
  }
}

TEST(DetectDevice, OnlyTheFirstHardwareIdIsSearched) {
  struct Row {
    const char* name;
    std::vector<std::u16string> hardwareIds;
    bool found;
  };
  // The second row carries the configured ID, but only in its second string, and must not match.
  const Row rows[] = {
      {"mixed case first", {u"USB\\Vid_1234&Pid_5678&Rev_0100"}, true},
      {"only in the second", {u"USB\\VID_9999&PID_0001&REV_0100", u"USB\\VID_1234&PID_5678"}, false},
      {"product differs", {u"USB\\VID_1234&PID_5679&REV_0100"}, false},
      {"no hardware ID at all", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    sim::SimDeviceOptions options = Player(0x94, row.hardwareIds);
    // An empty list would not do: the other tests pass one through Player and still get a matching
    // device.
    if (row.hardwareIds.empty()) options.hardwareIds = {u""};  // an empty first string
    world.pc.AddDevice(options);
    EXPECT_EQ(world.Detect().found, row.found);
  }
}

TEST(DetectDevice, TwoMatchingDevicesTheLaterOverwrites) {
  DeviceWorld world;
  sim::SimDevice& first = world.pc.AddDevice(Player(0x94));
  // This device matches the ID too, but 0x84 is no known mode. The outcome mixes both devices:
  // found and the instance stay from the first, while the mode is overwritten with None by the
  // second.
  sim::SimDeviceOptions second = Player(0x84);
  second.serial = u"SECOND";
  world.pc.AddDevice(second);
  const host::device::Detection found = world.Detect();
  EXPECT_TRUE(found.found);
  EXPECT_EQ(found.deviceInstance, first.devInst());
  EXPECT_EQ(found.mode, host::device::None) << "the last readable capabilities decide the mode";
}

TEST(DetectDevice, NothingPresentLeavesTheFields) {
  DeviceWorld world;
  // A device is present but does not match, so the search has something to pass over.
  world.pc.AddUnrelatedStick();
  const host::device::Detection found = world.Detect();
  EXPECT_FALSE(found.found);
  EXPECT_FALSE(found.mode);
  EXPECT_FALSE(found.deviceInstance);
  EXPECT_FALSE(found.matchedDeviceId);

  // The engine keeps the fields of an earlier detection.
  sim::SimDevice& player = world.pc.AddStandardDevice();
  ASSERT_TRUE(world.EngineDetect());
  player.Detach();
  // Plants values that the detached player would not produce, so any write by the failing call
  // would show. DetectDevice is then called directly because EngineDetect clears the fields first.
  // The matched ID still comes from the successful detection above.
  world.engine->SetDetectedDevice(host::device::Normal, 77);
  EXPECT_FALSE(world.engine->DetectDevice());
  EXPECT_EQ(world.engine->GetDeviceMode(), host::device::Normal);
  EXPECT_EQ(world.engine->GetDeviceInstance(), 77u);
  EXPECT_EQ(world.engine->GetMatchedDeviceId(), u"vid_1234&pid_5678");
}

TEST(DetectDevice, NoConfiguredIdFindsNothing) {
  // A device that would match is present, so only the empty list of configured IDs can cause the
  // failure.
  DeviceWorld world(std::vector<std::u16string>{});
  world.pc.AddStandardDevice();
  EXPECT_FALSE(world.Detect().found);
  EXPECT_FALSE(world.EngineDetect());
}

// A hardware-ID property that fills the whole buffer without any NUL, or claims more than fits.
TEST(DetectDevice, HardwareIdWithoutTerminatorStaysInsideTheBuffer) {
  struct Row {
    const char* name;
    std::uint32_t reportedSize;
  };
  // The reported size must not steer the search: the ID has to be found whether the size equals
  // the buffer, far exceeds it or is 0.
  const Row rows[] = {{"exactly the buffer", 1024}, {"claims more than the buffer", 0x7FFFFFFF}, {"no size", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    world.pc.AddDevice(Player(0x94));
    world.devices.property = [&](std::uint32_t property, std::uint8_t* buffer, std::uint32_t size,
                                 std::uint32_t* required) -> std::optional<bool> {
      // Returning nothing leaves other properties to the simulated device, so its capabilities
      // 0x94 are still read and the device can count as found.
      if (property != platform::kSpdrpHardwareId) return std::nullopt;
      // The text fills the buffer without a NUL. With 1024 bytes there are 512 units, and the
      // 17-unit ID takes up units 495 to 511, so a search that stops even one unit early misses
      // it.
      std::u16string text(size / 2, u'x');
      const std::u16string id = u"VID_1234&PID_5678";
      text.replace(text.size() - id.size(), id.size(), id);  // the match sits in the last units
      std::memcpy(buffer, text.data(), size);
      if (required) *required = row.reportedSize;
      return true;
    };
    EXPECT_TRUE(world.Detect().found);
  }
}

TEST(MatchHardwareId, ListOrderAndCaseFolding) {
  struct Row {
    const char* name;
    std::vector<std::u16string> configured;
    std::u16string hardwareId;
    std::optional<std::u16string> matched;
  };
  // Order in the configured list decides, not position in the hardware ID: PID_5678 wins when
  // listed first although the VID part comes earlier in the string. The result is the configured
  // entry with A to Z lowered, so U+00C9 stays as it is and does not match U+00E9.
  const Row rows[] = {
      {"upper-case entry, mixed-case ID", {u"VID_1234&PID_5678"}, u"USB\\Vid_1234&Pid_5678&Rev_0100",
       u"vid_1234&pid_5678"},
      {"first listed wins", {u"PID_5678", u"VID_1234"}, u"USB\\VID_1234&PID_5678", u"pid_5678"},
      {"first listed wins, other order", {u"VID_1234", u"PID_5678"}, u"USB\\VID_1234&PID_5678", u"vid_1234"},
      {"empty entry skipped", {u"", u"Pid_5678"}, u"USB\\VID_1234&PID_5678", u"pid_5678"},
      {"no entry occurs", {u"VID_1234&PID_5678"}, u"USB\\VID_1234&PID_5679", std::nullopt},
      {"only A to Z are folded", {u"VID_\u00C9"}, u"USB\\vid_\u00E9", std::nullopt},
      {"the same non-ASCII letter", {u"VID_\u00C9"}, u"USB\\vid_\u00C9", u"vid_\u00C9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::device::MatchHardwareId(row.hardwareId, row.configured), row.matched);
    // The engine takes a match as its matched ID and keeps the earlier one otherwise.
    DeviceWorld world(row.configured);
    // A miss on a new engine must leave the matched ID empty; rows without a match rely on that in
    // the last check.
    ASSERT_FALSE(world.engine->MatchHardwareId(u"nothing configured occurs here"));
    EXPECT_EQ(world.engine->MatchHardwareId(row.hardwareId), row.matched.has_value());
    EXPECT_EQ(world.engine->GetMatchedDeviceId(), row.matched.value_or(u""));
  }
}

}  // namespace
}  // namespace nv::tests
