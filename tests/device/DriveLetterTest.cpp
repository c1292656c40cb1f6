// Drive-letter resolution: the device tree against the mount manager's records.
#include <gtest/gtest.h>

#include "DeviceWorld.h"
#include "LittleEndian.h"
#include "SimRegistry.h"

namespace nv::tests {
namespace {

// Checks how a device instance is matched to a drive letter. The search compares the mount record
// of each removable drive with the IDs found below the device in the tree, and LookupMountedDevice
// is the step that turns a record into such an ID. Most tests attach a simulated device in
// recovery mode, may overwrite the record of its letter, and then ask for the drive. The overwrite
// has to follow the attaching, since the record is built from the device's own IDs. Records write
// '#' where IDs have a backslash, which is the change Hashed makes.
std::u16string Hashed(std::u16string id) {
  for (char16_t& c : id)
    if (c == u'\\') c = u'#';
  return id;
}

// Changes ASCII letters only, which is enough for the simulated IDs; digits and separators stay as
// they are.
std::u16string Upper(std::u16string text) {
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  return text;
}

// The type is a parameter so that a row can store the right bytes under the wrong registry type.
void SetRecord(DeviceWorld& world, char16_t letter, std::vector<std::uint8_t> bytes,
               std::uint32_t type = platform::kRegBinary) {
  world.pc.registry().SetValue(sim::kMountedDevicesKey, sim::SimRegistry::MountValueName(letter), type,
                               std::move(bytes));
}

// The tests that look for a drive start from this mode, in which the device shows a volume with a
// letter.
sim::SimDeviceOptions InRecovery(char16_t letter) {
  sim::SimDeviceOptions options;
  options.startMode = sim::SimDeviceOptions::Mode::Recovery;
  options.volume.letter = letter;
  return options;
}

TEST(FindDeviceDrive, NoDeviceNoDrive) {
  DeviceWorld world;
  // A device with a volume is attached, so the empty results come from the missing instance and
  // not from an empty machine.
  world.pc.AddStandardDevice(InRecovery(u'F'));
  EXPECT_EQ(world.FindDrive(0), u"");
  EXPECT_EQ(world.engine->FindDeviceDrive(), u"") << "nothing detected yet";
}

TEST(FindDeviceDrive, TheDevicesVolumeAmongRemovableDrives) {
  DeviceWorld world;
  // The stick sits on an earlier letter than the device, so a search that took the first removable
  // drive would answer D:.
  world.pc.AddUnrelatedStick(u'D');
  world.pc.AddStandardDevice(InRecovery(u'F'));
  ASSERT_EQ(world.Detect().mode, host::device::Recovery);
  EXPECT_EQ(world.FindDrive(world.DetectedDevice()), u"F:");
  // The engine searches with the instance it stored itself, so it has to detect the device before
  // it can find the drive.
  ASSERT_TRUE(world.EngineDetect());
  EXPECT_EQ(world.engine->FindDeviceDrive(), u"F:");
}

// Every letter is looked at, A: to Z:.
TEST(FindDeviceDrive, FromAToZ) {
  // A and Z are the ends of the range and would expose a loop that starts late or stops early.
  for (const char16_t letter : {u'A', u'E', u'Y', u'Z'}) {
    SCOPED_TRACE(std::string(1, static_cast<char>(letter)) + ":");
    DeviceWorld world;
    world.pc.AddStandardDevice(InRecovery(letter));
    const std::u16string drive{letter, u':'};
    EXPECT_EQ(world.FindDrive(world.DetectedDevice()), drive);
  }
}

TEST(FindDeviceDrive, VolumeMountedAsFixedIsNotFound) {
  DeviceWorld world;
  sim::SimDeviceOptions options = InRecovery(u'F');
  // Only the drive type differs from the cases that succeed, so a drive that is not removable is
  // passed over even though it belongs to the device.
  options.volume.driveType = platform::kDriveFixed;
  world.pc.AddStandardDevice(options);
  EXPECT_EQ(world.FindDrive(world.DetectedDevice()), u"");
}

// The four-character prefix may begin and end with either a backslash or an underscore, chosen
// independently, with two question marks between. The ID after it may name the child or the
// grandchild, in any case, with or without the class at the end. Other prefixes, other registry
// types and records without an ID find nothing.
TEST(FindDeviceDrive, RecordForms) {
  const std::u16string volumeClass = sim::kVolumeInterfaceText;
  struct Row {
    const char* name;
    // A function and not a fixed value, because the IDs exist only once the row's device has been
    // attached.
    std::function<std::vector<std::uint8_t>(const std::u16string& child, const std::u16string& grandchild)> record;
    bool found;
    std::uint32_t type = platform::kRegBinary;
  };
  auto text = [](std::u16string prefix, bool ofChild, std::u16string tail) {
    // Captures by value: the returned function runs long after the parameters of text are gone.
    return [=](const std::u16string& child, const std::u16string& grandchild) {
      return nv::Utf16LeBytes(prefix + Hashed(ofChild ? child : grandchild) + tail);
    };
  };
  const Row rows[] = {
      {"\\??\\ grandchild", text(u"\\??\\", false, u"#" + volumeClass), true},
      {"_??_ grandchild", text(u"_??_", false, u"#" + volumeClass), true},
      {"\\??_ mixed", text(u"\\??_", false, u"#" + volumeClass), true},
      {"_??\\ mixed", text(u"_??\\", false, u"#" + volumeClass), true},
      {"names the child", text(u"\\??\\", true, u"#" + volumeClass), true},
      {"no class at the end", text(u"\\??\\", false, u""), true},
      {"\\\\?\\ is another form", text(u"\\\\?\\", false, u"#" + volumeClass), false},
      {"\\.\\ is another form", text(u"\\.\\\\", false, u"#" + volumeClass), false},
      {"upper-case record",
       [&](const std::u16string&, const std::u16string& g) {
         return nv::Utf16LeBytes(u"\\??\\" + Upper(Hashed(g)) + u"#" + volumeClass);
       },
       true},
      {"upper-case record naming the child",
       [&](const std::u16string& c, const std::u16string&) {
         return nv::Utf16LeBytes(u"\\??\\" + Upper(Hashed(c)) + u"#" + volumeClass);
       },
       true},
      {"odd byte length",
       [&](const std::u16string&, const std::u16string& g) {
         // One extra byte leaves half a character at the end; it is dropped and the rest still
         // matches.
         auto bytes = nv::Utf16LeBytes(u"\\??\\" + Hashed(g));
         bytes.push_back('x');
         return bytes;
       },
       true},
      {"three characters", [](const std::u16string&, const std::u16string&) { return nv::Utf16LeBytes(u"\\??"); },
       false},
      {"empty record", [](const std::u16string&, const std::u16string&) { return std::vector<std::uint8_t>{}; }, false},
      {"disk signature form",
       [](const std::u16string&, const std::u16string&) {
         // The 12-byte form used for fixed disks holds a signature and an offset, not text. Read
         // as UTF-16 its first character is 0x3412, which is no valid prefix.
         return std::vector<std::uint8_t>{0x12, 0x34, 0x56, 0x78, 0, 0, 0x10, 0, 0, 0, 0, 0};
       },
       false},
      {"prefix only", [](const std::u16string&, const std::u16string&) { return nv::Utf16LeBytes(u"\\??\\"); }, false},
      {"class only",
       [&](const std::u16string&, const std::u16string&) { return nv::Utf16LeBytes(u"\\??\\" + volumeClass); }, false},
      {"REG_SZ", text(u"\\??\\", false, u"#" + volumeClass), false, platform::kRegSz},
      {"other device",
       [&](const std::u16string&, const std::u16string&) {
         // Well formed in every respect, so only the comparison of the IDs can refuse it.
         return nv::Utf16LeBytes(u"\\??\\USBSTOR#Disk&Ven_Other&Prod_Stick&Rev_1.00#FFFF&0#" + volumeClass);
       },
       false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    sim::SimDevice& device = world.pc.AddStandardDevice(InRecovery(u'F'));
    // Replaces the record that came with the device, so the row's bytes alone decide the result.
    SetRecord(world, u'F', row.record(device.childId(), device.grandchildId()), row.type);
    EXPECT_EQ(world.FindDrive(world.DetectedDevice()), row.found ? u"F:" : u"");
  }
}

// A device whose child has no readable ID: an empty record text must not pass for it.
TEST(FindDeviceDrive, EmptyIdsMatchNoRecord) {
  DeviceWorld world;
  world.pc.AddStandardDevice(InRecovery(u'F'));
  // Taken before the ID query is replaced below, so that detection still works with real IDs.
  const platform::DevInst device = world.DetectedDevice();
  // The brace follows the prefix at once, so the ID cut from this record is empty. It would equal
  // a device ID that was read as empty after a failed query.
  SetRecord(world, u'F', nv::Utf16LeBytes(u"\\??\\{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}"));
  world.devices.deviceId = [](platform::DevInst, char16_t*, std::uint32_t) -> std::optional<std::uint32_t> {
    return 0x0D;  // CR_NO_SUCH_DEVNODE
  };
  EXPECT_EQ(world.FindDrive(device), u"");
}

TEST(LookupMountedDevice, WalksTheRecordText) {
  struct Row {
    const char* name;
    std::u16string record;
    // Counts characters including the terminator: 5 leaves room for ABCD, and 1 gives an empty
    // text that still counts as success.
    std::uint32_t capacity;
    bool result;
    std::u16string output;
  };
  // With the prefix this makes 2004 characters or 4008 bytes, a record that is still read and only
  // cut on output.
  const std::u16string longText(2000, u'a');
  const Row rows[] = {
      {"volume record", u"\\??\\STORAGE#RemovableMedia#7&1C3A5E&0&RM#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}", 1024,
       true, u"STORAGE\\RemovableMedia\\7&1C3A5E&0&RM"},
      {"disk record, underscores",
       u"_??_USBSTOR#Disk&Ven_Vendor&Prod_Product&Rev_1.00#A1B2C3D4&0#{53f56307-b6bf-11d0-94f2-00a0c91efb8b}", 1024,
       true, u"USBSTOR\\Disk&Ven_Vendor&Prod_Product&Rev_1.00\\A1B2C3D4&0"},
      {"no brace: to the end", u"\\??\\A#B#", 1024, true, u"A\\B\\"},
      {"brace without hash", u"\\??\\A#B{x}", 1024, true, u"A\\B"},
      {"cut to 1023 characters", u"\\??\\" + longText, 1024, true, longText.substr(0, 1023)},
      {"cut to a small capacity", u"\\??\\ABCDEFG", 5, true, u"ABCD"},
      {"capacity 1", u"\\??\\ABCDEFG", 1, true, u""},
      {"bad first character", u"/??\\ABC", 1024, false, u""},
      {"bad fourth character", u"\\???ABC", 1024, false, u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DeviceWorld world;
    SetRecord(world, u'E', nv::Utf16LeBytes(row.record));
    const std::optional<std::u16string> id =
        host::device::LookupMountedDevice(world.pc.registryApi(), u"E:", row.capacity);
    EXPECT_EQ(id.has_value(), row.result);
    EXPECT_EQ(id.value_or(u""), row.output);
    // The engine's form fills a buffer of that capacity.
    std::vector<char16_t> output(row.capacity + 1, u'#');
    EXPECT_EQ(world.engine->LookupMountedDevice(u"E:", output.data(), row.capacity), row.result);
    // Read up to the terminator in the failing rows as well, so a refused lookup must also leave a
    // terminated, empty text.
    EXPECT_EQ(std::u16string(output.data()), row.output);
    EXPECT_EQ(output[row.capacity], u'#') << "nothing written beyond the capacity";
  }
}

// The output is cleared before the other arguments are looked at, so a caller never finds old text
// after a refusal. That needs a buffer with room for at least one character.
TEST(LookupMountedDevice, RefusesMissingArgumentsAndOversizedRecords) {
  DeviceWorld world;
  SetRecord(world, u'E', nv::Utf16LeBytes(u"\\??\\ABC"));
  char16_t output[8] = {u'#', u'#'};
  EXPECT_FALSE(world.engine->LookupMountedDevice(nullptr, output, 8));
  EXPECT_EQ(output[0], u'\0') << "cleared at entry";
  // Marked again, because the previous call left a terminator here and the next clearing could not
  // be seen.
  output[0] = u'#';
  EXPECT_FALSE(world.engine->LookupMountedDevice(u"", output, 8));
  EXPECT_EQ(output[0], u'\0');
  output[0] = u'#';
  EXPECT_FALSE(world.engine->LookupMountedDevice(u"E:", output, 0));
  EXPECT_EQ(output[0], u'#') << "capacity 0: untouched";
  EXPECT_FALSE(world.engine->LookupMountedDevice(u"E:", nullptr, 8));
  EXPECT_FALSE(world.engine->LookupMountedDevice(u"G:", output, 8)) << "no record";

  // An oversized record is refused as a whole, unlike the 4008-byte one in the table above, whose
  // text was merely cut.
  SetRecord(world, u'E', nv::Utf16LeBytes(u"\\??\\" + std::u16string(2100, u'a')));  // 4208 bytes
  EXPECT_FALSE(world.engine->LookupMountedDevice(u"E:", output, 8));
}

}  // namespace
}  // namespace nv::tests
