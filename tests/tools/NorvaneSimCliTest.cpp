// norvane-sim run as a tester runs it: exit statuses, the fresh folder removed or kept, and a trace that says why.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "TestFolder.h"
#include "ToolRun.h"
#include "image/ImageBuilder.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;

// Each call runs the tool as a new process and returns once that process has ended, so a test may
// check the disk straight afterwards. The path is looked up once, at the first call: a later
// change of NV_NORVANE_SIM in the same test program has no effect.
ToolRun Sim(const std::vector<std::string>& args) {
  static const std::string path = ToolPath("NV_NORVANE_SIM", NORVANE_SIM_PATH);
  return RunTool(path, args);
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The folder norvane-sim names in its first line.
fs::path NamedFolder(const std::string& out) {
  // The 8 is the length of "folder: ", so start lies on the first character of the path. The first
  // match counts, and the path runs to the next space or line end, so it must hold no space
  // itself.
  const auto start = out.find("folder: ") + 8;
  const auto end = out.find_first_of(" \n", start);
  return out.substr(start, end - start);
}

// ImageName must stay the name under which the rows write their image, update.mi4; otherwise they
// would test a missing image instead of their own case.
const char kConfig[] =
    "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nPathFlag=0\r\nImageName=update.mi4\r\n";

std::vector<unsigned char> Image(const std::string& versionText, const std::string& buildText) {
  host::image::ImageRecipe recipe;
  recipe.versionText = versionText;
  recipe.buildDate = "Jan 12 2008";
  recipe.buildText = buildText;
  return host::image::BuildImage(recipe);
}

// The device answers PLT-3.06-AB-2-XY-9-REL (118); each row sets up the executable's folder.
TEST(NorvaneSimCli, EveryRefusalIsExplainedWithItsNumbers) {
  // An empty why is a check too: the output must then hold no "why:" at all. Otherwise each part
  // is sought on its own, anywhere in the output.
  struct Row {
    const char* name;
    std::function<void(const TestFolder&)> setUp;
    std::vector<std::string> options;
    int status;
    std::vector<std::string> why;
  };
  // The returned function captures by copy because version and build are references to temporaries
  // that are gone by the time a row's setUp runs.
  const auto image = [](const std::string& version, const std::string& build) {
    return [=](const TestFolder& f) {
      WriteText(f / "DeviceConfiguration.ini", kConfig);
      WriteBytes(f / "update.mi4", Image(version, build));
    };
  };
  // The starting image is the one the upgrade row accepts (build 119 against the device's 118), so
  // the edit alone accounts for the refusal.
  const auto edited = [](std::function<void(std::vector<unsigned char>&)> edit) {
    return [=](const TestFolder& f) {
      WriteText(f / "DeviceConfiguration.ini", kConfig);
      std::vector<unsigned char> bytes = Image("PLT-3.06-AB-2-XY-9-REL", "Build (119)");
      edit(bytes);
      WriteBytes(f / "update.mi4", bytes);
    };
  };
  const auto good = image("PLT-3.06-AB-2-XY-9-REL", "Build (119)");
  // The image's end at 4608 comes from the recipe's default body, so a change of that default
  // alters the texts of two rows: "truncated", where 3000 bytes fall short of it, and "too little
  // room". The computed CRC is left open after its 0x, so that row does not depend on the image's
  // contents.
  const Row rows[] = {
      {"upgrade", good, {}, 0, {}},
      {"tags differ", image("PLT-3.06-ZZ-2-XY-9-REL", "Build (119)"), {}, 4,
       {"why: the tags differ: device AB/XY, image ZZ/XY"}},
      {"version lower", image("PLT-3.06-AB-2-XY-9-REL", "Build (117)"), {}, 3,
       {"why: the image's version 3.06-2-9 build 117 is lower than the device's 3.06-2-9 build 118"}},
      {"wrong magic", edited([](std::vector<unsigned char>& b) { b[0] = 'X'; }), {}, 8,
       {"does not begin with the \"ZKOS\" magic", "Norvane.exe cannot read its version (status 8)"}},
      {"CRC differs", edited([](std::vector<unsigned char>& b) { WriteLe32(b.data() + 12, 0x11223344); }), {}, 4,
       {"why: the CRC-32 differs: dataCrc stored 0x11223344, computed 0x"}},
      {"truncated", edited([](std::vector<unsigned char>& b) { b.resize(3000); }), {}, 4,
       {"imageEnd 4608 lies beyond the end of the file (3000 bytes)"}},
      {"read-only image",
       [&](const TestFolder& f) {
         // The files have to be written first, since the next step takes away the right to write
         // the image.
         good(f);
         fs::permissions(f / "update.mi4", fs::perms::owner_read);
       },
       {}, 4, {"cannot open", "for exclusive read and write: it is read-only (its contents are sound)"}},
      {"no image", [](const TestFolder& f) { WriteText(f / "DeviceConfiguration.ini", kConfig); }, {}, 8,
       {"cannot be read: No such file or directory"}},
      {"no configuration", [](const TestFolder&) {}, {}, 6, {"why: DeviceConfiguration.ini is missing from"}},
      {"configuration in UTF-16 without a byte-order mark",
       [](const TestFolder& f) {
         std::string wide;
         // Each ASCII character becomes a little-endian UTF-16 unit: '[' is stored as 5B 00. The
         // list form appends the zero as a character, where a C string would end at it.
         for (const char c : std::string(kConfig)) wide += {c, '\0'};
         WriteText(f / "DeviceConfiguration.ini", wide);
       },
       {}, 6, {"saved as UTF-16 without a byte-order mark"}},
      {"no ImageName", [](const TestFolder& f) { WriteText(f / "DeviceConfiguration.ini", "[DeviceNodes]\r\n"); }, {},
       6, {"gives no ImageName in [FirmwareImageName]"}},
      {"too little room", good, {"--scenario", "disk-full"}, 5,
       {"why: too little room on E:: the image needs more than its 4608 bytes, 1024 are available"}},
      {"no answer", good, {"--scenario", "no-reply"}, 7, {"why: the device does not answer the version request"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Made anew for each row, as the "no configuration" row relies on finding nothing left by the
    // rows before it.
    TestFolder folder;
    row.setUp(folder);
    std::vector<std::string> args = {"--dir", folder.path().string(), "--exit-status"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    const ToolRun run = Sim(args);
    EXPECT_EQ(run.exitCode, row.status) << Describe(run);
    // The line break before and the colon after pin the whole number at the start of a line, so a
    // status quoted elsewhere in the trace does not count.
    EXPECT_TRUE(Has(run.out, "\nstatus " + std::to_string(row.status) + ": ")) << run.out;
    for (const std::string& why : row.why) EXPECT_TRUE(Has(run.out, why)) << why << "\n" << run.out;
    if (row.why.empty()) {
      EXPECT_FALSE(Has(run.out, "why:")) << run.out;
    }
  }
}

TEST(NorvaneSimCli, FreshFolderIsRemovedUnlessKept) {
  ToolRun run = Sim({});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  const fs::path removed = NamedFolder(run.out);
  EXPECT_TRUE(Has(run.out, "removed at the end; --keep keeps it")) << run.out;
  EXPECT_FALSE(fs::exists(removed)) << removed;
  // One word for the device in the trace.
  EXPECT_FALSE(Has(run.out, "player")) << run.out;

  // Exit code 2 alone would not prove that the simulation ran, because a bad option also ends with
  // 2; the kept folder and its errorLog.log do.
  run = Sim({"--keep", "--scenario", "no-device", "--exit-status"});
  EXPECT_EQ(run.exitCode, 2) << Describe(run);
  const fs::path kept = NamedFolder(run.out);
  EXPECT_TRUE(Has(run.out, "kept folder: " + kept.string())) << run.out;
  EXPECT_TRUE(fs::exists(kept / "errorLog.log"));
  fs::remove_all(kept);
}

TEST(NorvaneSimCli, OptionsVersionAndHelp) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  // 0x100000000 is one more than 32 bits can hold, the smallest value that is too large. These
  // runs go without --exit-status, so the 2 is the tool's own answer to a bad command line, and
  // the reason is looked for on stderr.
  const Row rows[] = {
      {"unknown option", {"--frobnicate"}, "--frobnicate"},
      {"unknown scenario", {"--scenario", "nope"}, "nope not in"},
      {"bad capabilities", {"--capabilities", "0x1G"}, "a number such as 0x94, not '0x1G'"},
      {"capabilities too large", {"--capabilities", "0x100000000"}, "0x100000000 is too large: at most 0xFFFFFFFF"},
      {"no such folder", {"--dir", "/nonexistent/folder"}, "no folder /nonexistent/folder"},
      {"empty folder name", {"--dir", ""}, "--dir needs a folder"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun run = Sim(row.args);
    EXPECT_EQ(run.exitCode, 2) << Describe(run);
    EXPECT_TRUE(Has(run.err, row.says)) << Describe(run);
  }
  ToolRun run = Sim({"--version"});
  EXPECT_EQ(run.out, std::string("norvane-sim ") + NORVANE_VERSION + "\n");
  run = Sim({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char* part : {"--exit-status", "--keep", "--realtime", "the device's version text"})
    EXPECT_TRUE(Has(run.out, part)) << part << "\n" << run.out;
  EXPECT_FALSE(Has(run.out, "player")) << run.out;
  run = Sim({"--list-scenarios"});
  EXPECT_TRUE(Has(run.out, "disk-full")) << run.out;
  EXPECT_FALSE(Has(run.out, "player")) << run.out;
}

}  // namespace
}  // namespace nv::tests
