// The silent-mode result log: UTF-16LE message of the last status beside the executable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "EngineWorld.h"
#include "LittleEndian.h"
#include "ResultLog.h"
#include "SimCore.h"
#include "TestFolder.h"

namespace nv::tests {
namespace {

using Bytes = std::vector<unsigned char>;

// The trailing space belongs to the message: the text is 40 characters long, which makes 80 bytes
// in UTF-16LE.
const char16_t kSuccess[] = u"Firmware upgrade completed successfully ";
// Serves code 1 and also the codes that have no message of their own, such as 11, 200 and
// 0xFFFFFFFF.
const char16_t kGeneral[] = u"Firmware upgrade failed. General failure. Please retry.";

Bytes Utf16Le(const std::u16string& text) { return nv::Utf16LeBytes(text); }

// Tries a real write instead of reading the permission bits, because those bits do not stop an
// administrator. The stream sits in its own block so that it is closed before the probe is
// removed.
bool HostWritesInto(const std::filesystem::path& folder) {
  const auto probe = folder / "probe";
  { std::ofstream out(probe); if (!out) return false; }
  // With an error code the removal cannot throw; a probe that stays behind does not change the
  // answer.
  std::error_code ec;
  std::filesystem::remove(probe, ec);
  return true;
}

// Gives a test its own simulated process and its own folder. The process is told that its
// executable lies in that folder, so the log is expected there.
class ResultLog : public ::testing::Test {
 protected:
  void SetUp() override { core_.SetExecutableFolder(folder_.path()); }
  // Calls the host function directly, without an engine; the engine's route to it has its own test
  // below.
  void Write(std::uint32_t code) { host::WriteResultLogFile(core_.processApi(), core_.filesApi(), code); }
  std::filesystem::path Log() const { return folder_ / "errorLog.log"; }

  sim::SimCore core_;
  TestFolder folder_;
};

TEST_F(ResultLog, MessageOfEachCode) {
  struct Row {
    std::uint32_t code;
    std::u16string text;
  };
  // Codes 0 to 10 have a row each, and code 1 already carries the general text. The codes from 11
  // up check the fallback, with the largest 32-bit value as the far end.
  const Row rows[] = {
      {0, kSuccess},
      {1, kGeneral},
      {2, u"Firmware upgrade failed. No Auxillary device found. Please connect the device and restart."},
      {3, u"Firmware upgrade failed. The new firmware image file has lower version than existing image on device. "
          u"Upgrade will not be done."},
      {4, u"Firmware upgrade failed. The new firmware image is not valid."},
      {5, u"Firmware update failed. Copy of firmware image to device failed. Please retry."},
      {6, u"The given firmware image file was not found."},
      {7, u"Failed to read device firmware image version."},
      {8, u"Failed to read new firlware image version."},
      {9, u"Device failed to enter recovery mode."},
      {10, u"Failed to eject the device. Please eject it manually through explorer."},
      {11, kGeneral},
      {12, kGeneral},
      {200, kGeneral},
      {0xFFFFFFFFu, kGeneral},  // -1 as unsigned
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    // The rows share one file, so a row also relies on the previous text being replaced
    // completely.
    Write(row.code);
    EXPECT_EQ(ReadBytes(Log()), Utf16Le(row.text));
  }
  Write(0);
  EXPECT_EQ(ReadBytes(Log()).size(), 80u) << "40 characters, no BOM, no terminator";
}

TEST_F(ResultLog, EachCallReplacesTheFile) {
  Write(3);  // the longest message first
  // Were the file overwritten without being cut, the tail of the longer message would follow the
  // first 80 bytes and the comparison would fail.
  Write(0);
  EXPECT_EQ(ReadBytes(Log()), Utf16Le(kSuccess));
}

TEST_F(ResultLog, NoMessageGivesAnEmptyFile) {
  // Leaves a file with contents, so that the zero size below proves it was emptied and not merely
  // left alone.
  Write(3);
  // Without a string table no text can be found for the code, but the file must still be created.
  core_.SetStringTable(nullptr);
  Write(0);
  // Asserted first because file_size throws when the file is missing.
  ASSERT_TRUE(std::filesystem::exists(Log()));
  EXPECT_EQ(std::filesystem::file_size(Log()), 0u);
}

// A row's arrange step bends the executable's path in one way, and its folder is where a log would
// turn up if the write went ahead after all.
TEST_F(ResultLog, NothingIsWrittenWithoutAPlaceForIt) {
  struct Row {
    const char* name;
    std::function<void()> arrange;
    std::filesystem::path folder;
  };
  // The longest folder whose module path fits 259 characters while the log path does not.
  const std::u16string simFolder = sim::SimCore::ToSimPath(folder_.path());
  // The file name with its backslash takes 12 characters, so the folder gets 247. The module path
  // is then exactly 259 long, while the log's name with its backslash takes 13 and reaches 260.
  const std::size_t deepLength = 259 - std::u16string(u"\\Norvane.exe").size();
  // Leaves room for at least one separator and one character, so the loop below has a real folder
  // name to add.
  ASSERT_LT(simFolder.size() + 1, deepLength);
  std::filesystem::path deep = folder_.path();
  std::u16string deepSim = simFolder;
  // Grows the host path and the simulated path in step. A name is at most 100 characters, below
  // the usual limit for one path component. Starting from 40, the length goes to 141, then 242,
  // then 247 with a last name of 4.
  while (deepSim.size() < deepLength) {
    const std::size_t part = std::min<std::size_t>(100, deepLength - deepSim.size() - 1);
    deep /= std::string(part, 'd');
    deepSim += u"\\" + std::u16string(part, u'd');
  }
  ASSERT_EQ(deepSim.size(), deepLength);
  std::filesystem::create_directories(deep);

  // A path through a plain file cannot be created even by an administrator.
  WriteText(folder_ / "plainfile", "x");
  const std::u16string throughFile = simFolder + u"\\plainfile\\Norvane.exe";

  // The folder stays writable until its row runs, because arrange is what removes the permission.
  const std::filesystem::path readOnly = folder_ / "readonly";
  std::filesystem::create_directories(readOnly);

  // The lambdas run in the loop, not here, and each replaces the module path that the row before
  // it had set.
  const Row rows[] = {
      {"no executable path", [&] { core_.SetModuleFileName(u""); }, folder_.path()},
      {"module path cut by the platform",
       [&] { core_.SetModuleFileName(simFolder + u"\\" + std::u16string(300, u'n') + u".exe"); }, folder_.path()},
      {"log path beyond 259 characters", [&] { core_.SetModuleFileName(deepSim + u"\\Norvane.exe"); }, deep},
      {"folder that cannot be created", [&] { core_.SetModuleFileName(throughFile); }, folder_ / "plainfile"},
      {"read-only folder",
       [&] {
         std::filesystem::permissions(readOnly,
                                      std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
         core_.SetExecutableFolder(readOnly);
       },
       readOnly},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange();
    // Must come after arrange: before it the folder is still writable and the probe would always
    // succeed.
    if (row.folder == readOnly && HostWritesInto(readOnly)) {
      // Running as an administrator, the host ignores the folder's permission, and so does the sim.
      std::cout << "[ SKIPPED  ] read-only folder: the host lets this user write into it\n";
      continue;
    }
    Write(0);
    // The error code keeps a lookup beneath a plain file from throwing; a failed lookup counts as
    // no log.
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(row.folder / "errorLog.log", ec));
  }
}

// Goes through the engine instead of calling the host function. The longer failure text comes
// first, so the second write also shows that the file is replaced.
TEST(EngineResultLog, WritesBesideTheExecutable) {
  EngineWorld world;
  TestFolder folder;
  world.core.SetExecutableFolder(folder.path());
  world.engine->WriteResultLog(12);
  EXPECT_EQ(ReadBytes(folder / "errorLog.log"), Utf16Le(kGeneral));
  world.engine->WriteResultLog(0);
  EXPECT_EQ(ReadBytes(folder / "errorLog.log"), Utf16Le(kSuccess));
}

TEST(ResultLogStringId, MapsUnlistedCodesToGeneralFailure) {
  // The identifiers run in step with the codes: 0 gives 101 and 10 gives 111.
  for (std::uint32_t code = 0; code <= 10; ++code) EXPECT_EQ(host::ResultLogStringId(code), 101 + code);
  // Past 10 the sum must not be used: 11 would give 112, and 0xFFFFFFFF would wrap round to 100.
  // These codes share 102, the identifier of code 1.
  for (std::uint32_t code : {11u, 12u, 13u, 200u, 0x80000000u, 0xFFFFFFFFu})
    EXPECT_EQ(host::ResultLogStringId(code), 102u) << code;
}

}  // namespace

}  // namespace nv::tests
