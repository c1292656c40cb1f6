// The device-change window: decoding of WM_DEVICECHANGE broadcasts and the engine's two callbacks.
#include <gtest/gtest.h>

#include <vector>

#include "DeviceBroadcast.h"
#include "DeviceChange.h"
#include "DeviceWorld.h"

namespace nv::tests {
namespace {

// Checks how a WM_DEVICECHANGE message turns into a volume change, first in the decoder alone and
// then through the engine's window. The decoder table builds a volume record, patches its device
// type and hands over a chosen number of bytes. The window tests pass the record's address as
// lParam through Deliver, then look at the handler's result and at the engine's event. An arrival
// sets that event when the device is found, a removal when the decoded letter is the one set with
// SetEjectDriveLetter, so device and letter must be in place before the message is delivered.
struct DecodeCase {
  const char* name;
  std::uintptr_t eventCode;
  std::uint32_t deviceType;
  // Bit n stands for the letter n places after A, so 1u << 4 is E.
  std::uint32_t unitMask;
  // May be smaller than the record really is: 12 bytes stop just before the unit mask, 16 end
  // right after it.
  std::size_t recordSize;  // readable bytes handed to the decoder
  host::VolumeChange::Kind kind;
  // Compared only when kind is not Ignored; the ignored rows leave it 0.
  char16_t letter;
};

TEST(DecodeDeviceChange, Table) {
  // With several bits set the lowest one names the drive: bits 3, 5 and 25 stand for D, F and Z,
  // and D is expected.
  const DecodeCase cases[] = {
      {"arrival of E", 0x8000, 2, 1u << 4, 20, host::VolumeChange::Arrival, u'E'},
      {"removal of G", 0x8004, 2, 1u << 6, 20, host::VolumeChange::Removal, u'G'},
      {"several bits: lowest", 0x8000, 2, (1u << 3) | (1u << 5) | (1u << 25), 20, host::VolumeChange::Arrival, u'D'},
      {"drive A", 0x8004, 2, 0x1, 20, host::VolumeChange::Removal, u'A'},
      {"zero mask", 0x8000, 2, 0, 20, host::VolumeChange::Ignored, 0},
      {"device-interface broadcast", 0x8000, 5, 1u << 4, 20, host::VolumeChange::Ignored, 0},
      {"query remove", 0x8001, 2, 1u << 4, 20, host::VolumeChange::Ignored, 0},
      {"remove pending", 0x8003, 2, 1u << 4, 20, host::VolumeChange::Ignored, 0},
      {"devnodes changed", 0x0007, 2, 1u << 4, 20, host::VolumeChange::Ignored, 0},
      {"record without unit mask", 0x8000, 2, 1u << 4, 12, host::VolumeChange::Ignored, 0},
      {"record of mask only", 0x8000, 2, 1u << 4, 16, host::VolumeChange::Arrival, u'E'},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto record = platform::MakeVolumeBroadcast(c.unitMask);
    // The builder takes only the mask, so the type is patched in afterwards. The row with type 5
    // thus has a valid mask and is ignored for its type alone.
    WriteLe32(&record[platform::DevBroadcastVolume::kDeviceType], c.deviceType);
    // The row's size is passed, not record.size(), so a short record can be tested while the
    // memory behind it stays whole.
    const host::VolumeChange change = host::DecodeDeviceChange(c.eventCode, record.data(), c.recordSize);
    EXPECT_EQ(change.kind, c.kind);
    if (c.kind != host::VolumeChange::Ignored) {
      EXPECT_EQ(change.driveLetter, c.letter);
    }
  }
}

TEST(DecodeDeviceChange, NoRecordIsIgnored) {
  EXPECT_EQ(host::DecodeDeviceChange(0x8000, nullptr, 0).kind, host::VolumeChange::Ignored);
}

// The window's handler as the message loop calls it: always handled, result 1.
std::intptr_t Deliver(DeviceWorld& world, std::uintptr_t eventCode, std::uint32_t unitMask,
                      std::uint32_t deviceType = platform::dbt::kDevtypVolume) {
  // The record is local to this call, so its address is good as lParam only until Deliver returns.
  auto record = platform::MakeVolumeBroadcast(unitMask);
  WriteLe32(&record[platform::DevBroadcastVolume::kDeviceType], deviceType);
  // Starts at 0 so that a returned 1 can only have been written by the handler.
  std::intptr_t result = 0;
  EXPECT_TRUE(world.engine->GetDeviceChangeWindow()->HandleMessage(platform::kWmDeviceChange, eventCode,
                                                              reinterpret_cast<std::intptr_t>(record.data()),
                                                              &result));
  return result;
}

// Any process may send WM_DEVICECHANGE: with a code that carries no record, lParam is a number
// (the window system hands it over as such) and is never read as a pointer.
TEST(DeviceChangeWindow, CodesWithoutARecordNeverReadLParam) {
  DeviceWorld world;
  world.pc.AddStandardDevice();
  // With the device attached and E set, an arrival or a removal of E wrongly decoded from these
  // messages would set the event, which gives the final check its force.
  world.engine->SetEjectDriveLetter(u'E');
  // The arrival and removal codes 0x8000 and 0x8004 are left out, because with them lParam does
  // point to a record.
  const std::uintptr_t codes[] = {0x0007, 0x0018, 0x8001, 0x8003, 0x8005, 0x8006, 0xFFFF};
  for (std::uintptr_t code : codes) {
    for (std::intptr_t number : {std::intptr_t{1}, std::intptr_t{0x10}, std::intptr_t{-1}}) {
      SCOPED_TRACE(testing::Message() << "code 0x" << std::hex << code << ", lParam " << number);
      std::intptr_t result = 0;
      EXPECT_TRUE(world.engine->GetDeviceChangeWindow()->HandleMessage(platform::kWmDeviceChange, code, number,
                                                                        &result));
      EXPECT_EQ(result, 1);
    }
  }
  // One check covers all 21 messages, seven codes with three numbers each.
  EXPECT_FALSE(world.EventSet());
}

TEST(DeviceChangeWindow, CreatedHiddenWithItsName) {
  DeviceWorld world;
  const platform::WindowHandle window = world.engine->GetDeviceChangeWindow()->window();
  // An assertion, because the name lookup below needs a real window.
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(world.pc.core().WindowName(window), u"PCDevTrackWnd");
  std::intptr_t result = 0;
  EXPECT_FALSE(world.engine->GetDeviceChangeWindow()->HandleMessage(0x0010, 0, 0, &result))
      << "others go to the default";
}

// Both rows announce the same drive, D, which belongs to the unrelated stick. The letter therefore
// does not decide; what counts is whether the device is found when the message comes in.
TEST(DeviceChangeWindow, ArrivalSetsTheEventOnlyWithTheDevicePresent) {
  struct Row {
    const char* name;
    bool devicePresent;
    bool set;
  };
  const Row rows[] = {{"device attached", true, true}, {"only an unrelated stick", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new world for each row, so that an event set by one row cannot be seen by the next.
    DeviceWorld world;
    world.pc.AddUnrelatedStick(u'D');
    if (row.devicePresent) world.pc.AddStandardDevice();
    EXPECT_EQ(Deliver(world, 0x8000, 1u << 3), 1);
    EXPECT_EQ(world.EventSet(), row.set);
  }
}

// The letters are compared without regard to case, and only the lowest bit of the mask takes part:
// bits 4 and 6 decode to E, so an eject of G is not confirmed by that message. A blank is the
// letter before any eject and matches no drive.
TEST(DeviceChangeWindow, RemovalSetsTheEventForTheEjectedLetterOnly) {
  struct Row {
    const char* name;
    char16_t ejectLetter;
    std::uintptr_t eventCode;
    std::uint32_t deviceType;
    std::uint32_t unitMask;
    bool set;
  };
  const Row rows[] = {
      {"G removed, g ejected", u'g', 0x8004, platform::dbt::kDevtypVolume, 1u << 6, true},
      {"G removed, G ejected", u'G', 0x8004, platform::dbt::kDevtypVolume, 1u << 6, true},
      {"lowest of several letters", u'E', 0x8004, platform::dbt::kDevtypVolume, (1u << 4) | (1u << 6), true},
      {"G is not the lowest", u'G', 0x8004, platform::dbt::kDevtypVolume, (1u << 4) | (1u << 6), false},
      {"before any eject", u' ', 0x8004, platform::dbt::kDevtypVolume, 1u << 6, false},
      {"another letter", u'E', 0x8004, platform::dbt::kDevtypVolume, 1u << 6, false},
      {"zero mask", u'A', 0x8004, platform::dbt::kDevtypVolume, 0, false},
      {"device-interface broadcast", u'G', 0x8004, 5, 1u << 6, false},
      {"query remove", u'G', 0x8001, platform::dbt::kDevtypVolume, 1u << 6, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    world.engine->SetEjectDriveLetter(row.ejectLetter);
    // The result is 1 for ignored messages too, so only the event tells whether the removal
    // counted.
    EXPECT_EQ(Deliver(world, row.eventCode, row.unitMask, row.deviceType), 1);
    EXPECT_EQ(world.EventSet(), row.set);
  }
}

}  // namespace
}  // namespace nv::tests
