// Finding the configured device among the present USB devices and telling its mode.
#include <gtest/gtest.h>

#include <cstring>

#include "DeviceWorld.h"

namespace nvtest {
namespace {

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
    nv::DeviceMode mode;
  };
  const Row rows[] = {
      {"recovery loader", 0x04, true, nv::Recovery},
      {"normal firmware", 0x94, true, nv::Normal},
      {"normal, no surprise removal", 0x14, true, nv::NormalNoSurpriseRemoval},
      {"bits of normal, not the value", 0x84, false, nv::None},
      {"removable plus another bit", 0x16, false, nv::None},
      {"capabilities unreadable", std::nullopt, false, nv::None},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    sim::SimDevice& device = world.pc.AddDevice(Player(row.capabilities));
    EXPECT_EQ(world.Detect(), row.found);
    EXPECT_EQ(world.engine->deviceMode.load(), row.mode);
    EXPECT_EQ(world.engine->deviceInstance.load(), row.found ? device.devInst() : 0u);
    EXPECT_EQ(world.engine->matchedDeviceId.Get(), u"vid_1234&pid_5678");
  }
}

TEST(DetectDevice, OnlyTheFirstHardwareIdIsSearched) {
  struct Row {
    const char* name;
    std::vector<std::u16string> hardwareIds;
    bool found;
  };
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
    if (row.hardwareIds.empty()) options.hardwareIds = {u""};  // an empty first string
    world.pc.AddDevice(options);
    EXPECT_EQ(world.Detect(), row.found);
  }
}

TEST(DetectDevice, TwoMatchingDevicesTheLaterOverwrites) {
  DeviceWorld world;
  sim::SimDevice& first = world.pc.AddDevice(Player(0x94));
  sim::SimDeviceOptions second = Player(0x84);
  second.serial = u"SECOND";
  world.pc.AddDevice(second);
  EXPECT_TRUE(world.Detect());
  EXPECT_EQ(world.engine->deviceInstance.load(), first.devInst());
  EXPECT_EQ(world.engine->deviceMode.load(), nv::None) << "the last readable capabilities decide the mode";
}

TEST(DetectDevice, NothingPresentLeavesTheFields) {
  DeviceWorld world;
  world.pc.AddUnrelatedStick();
  world.engine->deviceMode = nv::Normal;
  world.engine->deviceInstance = 77;
  world.engine->matchedDeviceId.Set(u"earlier");
  EXPECT_FALSE(world.engine->DetectDevice());
  EXPECT_EQ(world.engine->deviceMode.load(), nv::Normal);
  EXPECT_EQ(world.engine->deviceInstance.load(), 77u);
  EXPECT_EQ(world.engine->matchedDeviceId.Get(), u"earlier");
}

TEST(DetectDevice, NoConfiguredIdFindsNothing) {
  DeviceWorld world(std::vector<std::u16string>{});
  world.pc.AddStandardDevice();
  EXPECT_FALSE(world.Detect());
}

// A hardware-ID property that fills the whole buffer without any NUL, or claims more than fits.
TEST(DetectDevice, HardwareIdWithoutTerminatorStaysInsideTheBuffer) {
  struct Row {
    const char* name;
    std::uint32_t reportedSize;
  };
  const Row rows[] = {{"exactly the buffer", 1024}, {"claims more than the buffer", 0x7FFFFFFF}, {"no size", 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    world.pc.AddDevice(Player(0x94));
    world.devices.property = [&](std::uint32_t property, std::uint8_t* buffer, std::uint32_t size,
                                 std::uint32_t* required) -> std::optional<bool> {
      if (property != nv::kSpdrpHardwareId) return std::nullopt;
      std::u16string text(size / 2, u'x');
      const std::u16string id = u"VID_1234&PID_5678";
      text.replace(text.size() - id.size(), id.size(), id);  // the match sits in the last units
      std::memcpy(buffer, text.data(), size);
      if (required) *required = row.reportedSize;
      return true;
    };
    EXPECT_TRUE(world.Detect());
  }
}

TEST(MatchHardwareId, ListOrderAndCaseFolding) {
  struct Row {
    const char* name;
    std::vector<std::u16string> configured;
    std::u16string hardwareId;
    bool match;
    std::u16string matched;
  };
  const Row rows[] = {
      {"upper-case entry, mixed-case ID", {u"VID_1234&PID_5678"}, u"USB\\Vid_1234&Pid_5678&Rev_0100", true,
       u"vid_1234&pid_5678"},
      {"first listed wins", {u"PID_5678", u"VID_1234"}, u"USB\\VID_1234&PID_5678", true, u"pid_5678"},
      {"first listed wins, other order", {u"VID_1234", u"PID_5678"}, u"USB\\VID_1234&PID_5678", true, u"vid_1234"},
      {"empty entry skipped", {u"", u"Pid_5678"}, u"USB\\VID_1234&PID_5678", true, u"pid_5678"},
      {"no entry occurs", {u"VID_1234&PID_5678"}, u"USB\\VID_1234&PID_5679", false, u"before"},
      {"only A to Z are folded", {u"VID_\u00C9"}, u"USB\\vid_\u00E9", false, u"before"},
      {"the same non-ASCII letter", {u"VID_\u00C9"}, u"USB\\vid_\u00C9", true, u"vid_\u00C9"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world(row.configured);
    world.engine->matchedDeviceId.Set(u"before");
    EXPECT_EQ(world.engine->MatchHardwareId(row.hardwareId), row.match);
    EXPECT_EQ(world.engine->matchedDeviceId.Get(), row.matched);
  }
}

}  // namespace
}  // namespace nvtest
