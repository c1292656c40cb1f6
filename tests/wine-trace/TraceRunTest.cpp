// NorvaneTrace.exe under Wine: a silent run that leaves errorLog.log as Norvane.exe does and its trace beside it, which replays.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "ProgramRun.h"
#include "TestFolder.h"
#include "TraceReader.h"
#include "TraceWorld.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;

// The program copied into a folder of its own with a configuration that names an image; the PC
// under Wine has no USB devices at all.
fs::path Prepare(const TestFolder& folder, const char* program, const wchar_t* name) {
  const fs::path exe = folder.path() / name;
  fs::copy_file(FromBuild(program), exe, fs::copy_options::overwrite_existing);
  WriteText(folder / "DeviceConfiguration.ini",
            "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nImageName=update.mi4\r\n");
  WriteBytes(folder / "update.mi4", host::image::BuildImage(NewerImage()));
  return exe;
}

std::string LogOf(const TestFolder& folder) { return ResultLogText(folder / "errorLog.log"); }

TEST(TraceRun, NorvaneTraceLeavesTheLogAndATraceThatReplays) {
  TestFolder folder;
  const fs::path exe = Prepare(folder, NORVANE_TRACE_EXE, L"NorvaneTrace.exe");
  EXPECT_EQ(RunProgram(exe.wstring(), L"", folder.path().wstring()), 0u);
  const std::string deviceNotFound =
      "Firmware upgrade failed. No Auxillary device found. Please connect the device and restart.";
  EXPECT_EQ(LogOf(folder), deviceNotFound);

  const trace::TraceOrError read = trace::ReadTraceFile(folder / "NorvaneTrace.jsonl");
  ASSERT_TRUE(read.trace.has_value()) << read.error;
  EXPECT_EQ(read.trace->loop, trace::kLoopWindowSystem);
  EXPECT_EQ(read.trace->header.value("recorder", ""), "NorvaneTrace.exe");
  // The real services answered: the configuration was read, the empty device set enumerated.
  bool readConfiguration = false, enumerated = false, wroteLog = false;
  for (const trace::Record& r : read.trace->records) {
    readConfiguration |= r.name == "files.GetPrivateProfileString" && r.out.value("text", "") == "VID_1234&PID_5678";
    enumerated |= r.name == "devices.SetupDiEnumDeviceInfo" && r.result == false;
    wroteLog |= r.name == "files.OpenStream" && r.args.value("mode", "") == "wt";
  }
  EXPECT_TRUE(readConfiguration && enumerated && wroteLog);

  const ReplayOutcome replayed = ReplaySilentRun(*read.trace);
  EXPECT_FALSE(replayed.divergence.has_value()) << *replayed.divergence;
  EXPECT_EQ(replayed.statuses, std::vector<std::uint32_t>{DeviceNotFound});
}

TEST(TraceRun, OnlyNorvaneTraceRunsLeaveATrace) {
  struct Case {
    const char* name;
    const char* program;
    const wchar_t* file;
    std::vector<std::wstring> runs;  // the arguments of each run, in order
  };
  const Case cases[] = {
      {"Norvane.exe's silent run", NORVANE_EXE, L"Norvane.exe", {L""}},
      {"NorvaneTrace.exe registering and unregistering", NORVANE_TRACE_EXE, L"NorvaneTrace.exe",
       {L"/RegServer", L"/UnregServer"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestFolder folder;
    const fs::path exe = Prepare(folder, c.program, c.file);
    for (const std::wstring& arguments : c.runs)
      EXPECT_EQ(RunProgram(exe.wstring(), arguments, folder.path().wstring()), 0u);
    EXPECT_FALSE(fs::exists(folder / "NorvaneTrace.jsonl"));
  }
}

}  // namespace
}  // namespace nv::tests
