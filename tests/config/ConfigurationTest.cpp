// The configuration file: device IDs, the default image path and the bounded path compositions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineWorld.h"
#include "SimCore.h"
#include "TestFolder.h"
#include "device/Configuration.h"

namespace nv::tests {
namespace {

using Ids = std::vector<std::u16string>;

// Checks where the configuration file is looked for and what is read from it, from the bottom up.
// The first tests call the path functions on literal strings. The fixture tests write an ini file
// into a test folder, point the simulated PC's executable at it and read through the process and
// file interfaces. The last tests go through the engine, which keeps the device IDs it has loaded.
// The executable's folder has to be set before a read, because the ini path is derived from it.
std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

// The text holds four characters in five code units, so s + 5 is its end. A step back from s + 3
// has to land on s + 1; s + 2 would be the middle of the pair.
TEST(PreviousChar, PassesOverASurrogatePairWhole) {
  const std::u16string text = u"a\U0001F600b\\";  // a, pair, b, backslash
  const char16_t* s = text.data();
  EXPECT_EQ(host::device::PreviousChar(s, s + 5), s + 4);
  EXPECT_EQ(host::device::PreviousChar(s, s + 4), s + 3);
  EXPECT_EQ(host::device::PreviousChar(s, s + 3), s + 1) << "the pair is one character";
  EXPECT_EQ(host::device::PreviousChar(s, s + 1), s);
  EXPECT_EQ(host::device::PreviousChar(s, s), s) << "never before the start";
  // Two low halves form no pair, so the step back from the end is one unit, to index 1, and not
  // two.
  const std::u16string lone = u"\xDC00\xDC00";  // unpaired low surrogates: one unit each
  EXPECT_EQ(host::device::PreviousChar(lone.data(), lone.data() + 2), lone.data() + 1);
}

TEST(ComposeConfigurationPath, CutsAfterTheLastBackslashInTheWalk) {
  struct Row {
    const char* name;
    std::u16string modulePath;
    std::u16string expected;
  };
  const std::u16string ini = u"DeviceConfiguration.ini";
  // Folder plus the file name must fit 261 characters: a folder of 238 with its backslash fits.
  const std::u16string fits = u"C:\\" + std::u16string(234, u'f') + u"\\";  // 238
  // 239 + 23 for the file name is 262, one over the limit. The answer is then an empty string, not
  // a shortened path.
  const std::u16string tooLong = u"C:\\" + std::u16string(235, u'f') + u"\\";  // 239
  const Row rows[] = {
      {"worked example", u"D:\\Tools\\Upgrade\\Norvane.exe", u"D:\\Tools\\Upgrade\\" + ini},
      {"drive root", u"C:\\Norvane.exe", u"C:\\" + ini},
      {"no backslash", u"Norvane.exe", u"Norvane.exe" + ini},
      {"backslash only first", u"\\Norvane.exe", u"\\Norvane.exe" + ini},
      {"trailing backslash not examined", u"C:\\dir\\", u"C:\\" + ini},
      {"surrogate pair in the folder", u"C:\\\U0001F600\\N.exe", u"C:\\\U0001F600\\" + ini},
      {"pair right before the name", u"C:\\x\U0001F600\\\U0001F600", u"C:\\x\U0001F600\\" + ini},
      {"longest folder that fits", fits + u"N.exe", fits + ini},
      {"folder one too long", tooLong + u"N.exe", u""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(host::device::ComposeConfigurationPath(row.modulePath), row.expected);
  }
  // Guards the table's own numbers: if the file name changed length, the two boundary rows would
  // no longer sit on either side of the limit.
  EXPECT_EQ((fits + ini).size(), 261u);
}

class ConfigurationFile : public ::testing::Test {
 protected:
  void SetUp() override { core_.SetExecutableFolder(folder_.path()); }
  void WriteIni(const std::string& text) { WriteText(folder_ / "DeviceConfiguration.ini", text); }
  std::u16string ExeFolder() const { return sim::SimCore::ToSimPath(folder_.path()) + u"\\"; }
  // Works out the ini path anew at each call, so a module path set by a test takes effect at the
  // next read.
  Ids ReadIds() {
    return host::device::ReadConfiguredDeviceIds(core_.filesApi(),
                                                 host::device::ConfigurationFilePath(core_.processApi()));
  }
  std::u16string ReadImagePath() { return host::device::ReadDefaultImagePath(core_.processApi(), core_.filesApi()); }

  sim::SimCore core_;
  TestFolder folder_;
};

TEST_F(ConfigurationFile, PathBesideTheExecutable) {
  EXPECT_EQ(host::device::ConfigurationFilePath(core_.processApi()), ExeFolder() + u"DeviceConfiguration.ini");
  // The second path has 3 + 300 + 12 = 315 characters. Both cases must give an empty configuration
  // path, not the bare file name.
  for (const std::u16string& module : {std::u16string(), u"C:\\" + std::u16string(300, u'x') + u"\\Norvane.exe"}) {
    SCOPED_TRACE(module.empty() ? "no module path" : "module path cut by the platform");
    core_.SetModuleFileName(module);
    EXPECT_EQ(host::device::ConfigurationFilePath(core_.processApi()), u"");
    EXPECT_EQ(ReadImagePath(), u"");
  }
}

TEST_F(ConfigurationFile, Table) {
  struct Row {
    const char* name;
    std::string ini;  // nullptr-like: empty text and noFile set means no file at all
    Ids ids;
    std::u16string imagePath;  // a leading '*' stands for the executable's folder
    bool noFile = false;
  };
  const std::string nodes =
      "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\nDeviceId3=VID_1234&PID_9ABC\r\n";
  const Ids two = {u"VID_1234&PID_5678", u"VID_1234&PID_9ABC"};
  // Leaves PathFlag out so that a row can append its own; the added line still falls under
  // [FirmwareImageName], the last section here.
  const std::string image = "[FirmwareImageName]\r\nImageFolder=E:\\Firmware\r\nImageName=update.mi4\r\n";
  // The flag rows show that the first character decides: 1, 10 and 1x choose ImageFolder, while 0,
  // 01, yes, an empty value and a missing key choose the executable's folder. An empty or missing
  // ImageFolder falls back to that folder too, and without ImageName the path is empty even with
  // flag 1. Folder and name are joined as written with a backslash between them, so a folder
  // already ending in one gives two.
  const Row rows[] = {
      {"worked example, flag 0", nodes + "[FirmwareImageName]\r\nPathFlag=0\r\nImageFolder=E:\\Firmware\r\n"
                                         "ImageName=update.mi4\r\n",
       two, u"*update.mi4"},
      {"flag 1", nodes + image + "PathFlag=1\r\n", two, u"E:\\Firmware\\update.mi4"},
      {"folder ending in a backslash", nodes + "[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=E:\\Firmware\\\r\n"
                                               "ImageName=update.mi4\r\n",
       two, u"E:\\Firmware\\\\update.mi4"},
      {"flag 10", image + "PathFlag=10\r\n", {}, u"E:\\Firmware\\update.mi4"},
      {"flag 1x", image + "PathFlag=1x\r\n", {}, u"E:\\Firmware\\update.mi4"},
      {"flag yes", image + "PathFlag=yes\r\n", {}, u"*update.mi4"},
      {"flag 01", image + "PathFlag=01\r\n", {}, u"*update.mi4"},
      {"flag empty", image + "PathFlag=\r\n", {}, u"*update.mi4"},
      {"flag missing", image, {}, u"*update.mi4"},
      {"flag 1, folder missing", "[FirmwareImageName]\r\nPathFlag=1\r\nImageName=update.mi4\r\n", {}, u"*update.mi4"},
      {"flag 1, folder empty", "[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=\r\nImageName=a.mi4\r\n", {},
       u"*a.mi4"},
      {"name missing", nodes + "[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=E:\\Firmware\r\n", two, u""},
      {"name empty", "[FirmwareImageName]\r\nImageName=\r\n", {}, u""},
      {"folder not normalised", "[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=..\\fw/x\r\nImageName=u.mi4\r\n",
       {}, u"..\\fw/x\\u.mi4"},
      {"only DeviceId6", "[DeviceNodes]\r\nDeviceId6=VID_AAAA&PID_0006\r\n", {u"VID_AAAA&PID_0006"}, u""},
      {"DeviceId2 empty between", "[DeviceNodes]\r\nDeviceId1=A\r\nDeviceId2=\r\nDeviceId3=C\r\n", {u"A", u"C"}, u""},
      {"seventh key never read", "[DeviceNodes]\r\nDeviceId7=G\r\nDeviceId0=Z\r\n", {}, u""},
      {"all six in key order", "[devicenodes]\r\ndeviceid6=F\r\nDeviceId5=E\r\nDeviceId4=D\r\nDeviceId3=C\r\n"
                               "DeviceId2=B\r\nDeviceId1=A\r\n",
       {u"A", u"B", u"C", u"D", u"E", u"F"}, u""},
      {"value cut to 259", "[DeviceNodes]\r\nDeviceId1=" + std::string(300, 'v') + "\r\n", {std::u16string(259, u'v')},
       u""},
      {"empty section", "[DeviceNodes]\r\n[FirmwareImageName]\r\n", {}, u""},
      {"no file", "", {}, u"", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows share one folder, so the previous row's file has to go first, or the "no file" row
    // would read it. Removing a file that is not there is no error.
    std::filesystem::remove(folder_ / "DeviceConfiguration.ini");
    if (!row.noFile) WriteIni(row.ini);
    EXPECT_EQ(ReadIds(), row.ids);
    std::u16string expected = row.imagePath;
    // The folder is known only at run time, so the star is replaced here: *a.mi4 becomes
    // ExeFolder() followed by a.mi4.
    if (!expected.empty() && expected[0] == u'*') expected = ExeFolder() + expected.substr(1);
    EXPECT_EQ(ReadImagePath(), expected);
  }
}

TEST_F(ConfigurationFile, ImagePathThatDoesNotFitIsEmpty) {
  // ImageFolder + '\' + ImageName must fit 261 characters.
  const std::string folder = "E:\\" + std::string(200, 'f');  // 203, 204 with the backslash
  const auto ini = [&](std::size_t nameLength) {
    return "[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=" + folder + "\r\nImageName=" +
           std::string(nameLength, 'n') + "\r\n";
  };
  // 204 + 57 = 261 just fits; with 58 the total is 262 and the path comes back empty, not cut.
  WriteIni(ini(57));
  EXPECT_EQ(ReadImagePath(), U(folder) + u"\\" + std::u16string(57, u'n'));
  WriteIni(ini(58));
  EXPECT_EQ(ReadImagePath(), u"");
  // The longest values the reader keeps: 259 + 1 + 259 characters.
  WriteIni("[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=" + std::string(300, 'f') + "\r\nImageName=" +
           std::string(300, 'n') + "\r\n");
  EXPECT_EQ(ReadImagePath(), u"");
}

// The steps build on each other in one engine: two loads that find nothing leave the list empty,
// so the third still goes to the file. Once the list holds an ID, a further load leaves it alone
// even though the file now names another.
TEST(EngineConfiguration, EmptyListIsReadAgainUntilItHoldsIds) {
  EngineWorld world;
  TestFolder folder;
  world.core.SetExecutableFolder(folder.path());
  const auto ini = folder / "DeviceConfiguration.ini";
  const auto ids = [&] { return world.engine->GetConfiguredDeviceIds(); };

  world.engine->LoadConfiguredDeviceIds();
  EXPECT_EQ(ids(), Ids{}) << "no file";
  WriteText(ini, "[DeviceNodes]\r\n");
  world.engine->LoadConfiguredDeviceIds();
  EXPECT_EQ(ids(), Ids{}) << "empty section";
  WriteText(ini, "[DeviceNodes]\r\nDeviceId2=VID_1234&PID_5678\r\n");
  world.engine->LoadConfiguredDeviceIds();
  EXPECT_EQ(ids(), Ids{u"VID_1234&PID_5678"}) << "IDs added to the file";
  WriteText(ini, "[DeviceNodes]\r\nDeviceId1=OTHER\r\n");
  world.engine->LoadConfiguredDeviceIds();
  EXPECT_EQ(ids(), Ids{u"VID_1234&PID_5678"}) << "never reloaded once loaded";

  // The image keys, by contrast, are read afresh at every call.
  WriteText(ini, "[FirmwareImageName]\r\nImageName=a.mi4\r\n");
  // No PathFlag is written in this test, so both image paths start with the executable's folder.
  const std::u16string exe = sim::SimCore::ToSimPath(folder.path()) + u"\\";
  EXPECT_EQ(world.engine->GetDefaultImagePath(), exe + u"a.mi4");
  WriteText(ini, "[FirmwareImageName]\r\nImageName=b.mi4\r\n");
  EXPECT_EQ(world.engine->GetDefaultImagePath(), exe + u"b.mi4");
  EXPECT_EQ(world.engine->GetConfigurationFilePath(), exe + u"DeviceConfiguration.ini");
}

// The file is present with an ID and an image name, so the empty answers come from the empty
// module path and not from a missing file.
TEST(EngineConfiguration, NoExecutablePathLoadsNothing) {
  EngineWorld world;
  TestFolder folder;
  world.core.SetExecutableFolder(folder.path());
  WriteText(folder / "DeviceConfiguration.ini",
                    "[DeviceNodes]\r\nDeviceId1=A\r\n[FirmwareImageName]\r\nImageName=a.mi4\r\n");
  world.core.SetModuleFileName(u"");
  world.engine->LoadConfiguredDeviceIds();
  EXPECT_TRUE(world.engine->GetConfiguredDeviceIds().empty());
  EXPECT_EQ(world.engine->GetDefaultImagePath(), u"");
  EXPECT_EQ(world.engine->GetConfigurationFilePath(), u"");
}

}  // namespace

}  // namespace nv::tests
