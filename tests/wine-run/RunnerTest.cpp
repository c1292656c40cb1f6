// NorvaneRun.exe under Wine with the real Norvane.exe: each outcome's exit code and line, the stale and locked logs, --json, --history, --timeout.
#include "WindowsGate.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "WineSupport.h"
#include "image/ImageBuilder.h"
#include "ProgramRun.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;

std::string Utf16Bytes(const std::u16string& text) {
  const auto bytes = Utf16LeBytes(text);
  return std::string(bytes.begin(), bytes.end());
}

// A missing file gives the text "<missing>" rather than an empty string, so a failed comparison
// shows whether the file was absent or empty. Binary mode keeps every \r, which the line-ending
// checks rely on.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

const char16_t kImageNotFound[] = u"The given firmware image file was not found.";
const char16_t kSuccess[] = u"Firmware upgrade completed successfully ";
const char kImageConfigured[] =
    "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nImageName=update.mi4\r\n";

// Selects which program, if any, is copied in under the name Norvane.exe; Missing copies nothing,
// so NorvaneRun.exe has no program to start.
enum class Host { Real, Missing, Locking };

// A folder with NorvaneRun.exe and a Norvane.exe (the real one, a stand-in, or none) beside it.
class RunFolder {
 public:
  // A failed clean-up is ignored here, but it does not pass unnoticed: copy_file without options
  // throws when the target still exists, so a test cannot run on programs left from before.
  RunFolder(const fs::path& path, Host host, bool withDialog = false) : path_(path) {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    fs::create_directories(path_);
    fs::copy_file(FromBuild(NORVANE_RUN_EXE), path_ / "NorvaneRun.exe");
    if (host == Host::Real) fs::copy_file(FromBuild(NORVANE_EXE), path_ / "Norvane.exe");
    if (host == Host::Locking) fs::copy_file(FromBuild(LOCKING_HOST_EXE), path_ / "Norvane.exe");
    if (withDialog) fs::copy_file(FromBuild(NORVANE_UI_DLL), path_ / "NorvaneUI.dll");
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const char* name) const { return path_ / name; }

 private:
  fs::path path_;
};

// One NorvaneRun.exe started with its output in files beside its folder.
class RunnerProcess {
 public:
  // Starts the program and returns without waiting, so several runs can overlap. The counter is
  // shared by all folders, so two runs in one folder still get separate output files.
  RunnerProcess(const RunFolder& folder, const std::wstring& arguments) {
    static int counter = 0;
    const std::wstring stem = folder.path().wstring() + L"-" + std::to_wstring(++counter);
    out_ = stem + L".out";
    err_ = stem + L".err";
    // The child can write to these files only because the handles are inheritable and
    // CreateProcessW is told to inherit. This process closes its own copies before the constructor
    // ends, so a later child does not inherit them and OutputReleased is not misled by them.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE out = ::CreateFileW(out_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    HANDLE err = ::CreateFileW(err_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, 0, nullptr);
    const std::wstring exe = (folder / "NorvaneRun.exe").wstring();
    // The line is a modifiable string because CreateProcessW may write into the buffer it is
    // given. The quotes keep a path with spaces together as the first argument.
    std::wstring line = L"\"" + exe + L"\"";
    if (!arguments.empty()) line += L" " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(exe.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
      ::CloseHandle(process.hThread);
      process_ = process.hProcess;
    } else {
      // A constructor cannot use the ASSERT macros, so a failed start is recorded here and
      // process_ stays null, which Finish checks for.
      ADD_FAILURE() << "CreateProcessW failed: " << ::GetLastError();
    }
    ::CloseHandle(out);
    ::CloseHandle(err);
  }
  ~RunnerProcess() {
    if (process_ != nullptr) ::CloseHandle(process_);
  }
  RunnerProcess(const RunnerProcess&) = delete;
  RunnerProcess& operator=(const RunnerProcess&) = delete;

  // Waits for it (a hung run fails rather than hangs) and reads what it printed.
  DWORD Finish() {
    // Matches none of the exit codes the tests expect, so a run that never started also fails at
    // its comparison.
    if (process_ == nullptr) return 0xFFFFFFFFu;
    // Two minutes at most. TerminateProcess only requests the end, so a second wait follows before
    // the exit code and the files are read.
    if (::WaitForSingleObject(process_, 120000) != WAIT_OBJECT_0) {
      ADD_FAILURE() << "NorvaneRun.exe did not end";
      ::TerminateProcess(process_, 1);
      ::WaitForSingleObject(process_, INFINITE);
    }
    DWORD code = 0;
    ::GetExitCodeProcess(process_, &code);
    out = ReadFile(out_);
    err = ReadFile(err_);
    return code;
  }

  // Nobody holds the output any more: a tool reading it through a pipe would see it end.
  bool OutputReleased() const {
    // Asks for the file with no sharing, which Windows refuses while another handle to it is open.
    // Success therefore shows that neither NorvaneRun.exe nor a process that inherited its output
    // still has it.
    HANDLE file = ::CreateFileW(out_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    ::CloseHandle(file);
    return true;
  }

  std::string out;
  std::string err;

 private:
  HANDLE process_ = nullptr;
  fs::path out_;
  fs::path err_;
};

// The process id in the name keeps test programs running at the same time out of each other's
// folders.
fs::path Scratch(const char* name) {
  return fs::path(::testing::TempDir()) / ("nv-run-" + std::to_string(::GetCurrentProcessId()) + "-" + name);
}

// The version and build texts are the ones JsonAndHistoryReadBack expects to find again in the
// history line.
void WriteSampleImage(const fs::path& path) {
  host::image::ImageRecipe recipe;
  recipe.versionText = "PLT-3.10-AB-2-XY-7-REL";
  recipe.buildDate = "Mar 14 2007";
  recipe.buildText = "Build (125)";
  const auto image = host::image::BuildImage(recipe);
  WriteFile(path, std::string(image.begin(), image.end()));
}

// Holds a named event of the locking stand-in for the length of a scope.
struct NamedEvent {
  explicit NamedEvent(const wchar_t* name) : handle(::CreateEventW(nullptr, TRUE, FALSE, name)) {}
  ~NamedEvent() { ::CloseHandle(handle); }
  HANDLE handle;
};

struct OutcomeCase {
  const char* name;
  Host host;
  const char* configuration;     // DeviceConfiguration.ini, or null
  const char16_t* staleLog;      // an earlier errorLog.log, or null
  const wchar_t* arguments;
  DWORD exitCode;
  const char* line;              // how the line starts
  const char16_t* logAfter;      // errorLog.log after the run; null: none
};

// Runs each row in a fresh numbered folder, outcome-1 onwards, so no log or configuration carries
// over from one row to the next.
TEST(Runner, EachOutcomeGivesItsExitCodeAndOneLine) {
  const OutcomeCase cases[] = {
      {"no image configured", Host::Real, nullptr, nullptr, L"", 6,
       "status 6: \"The given firmware image file was not found.\" (what to do: no image configured: set ImageName;",
       kImageNotFound},
      {"an image and no device", Host::Real, kImageConfigured, nullptr, L"", 2,
       "status 2: \"Firmware upgrade failed. No Auxillary device found.", nullptr},
      {"an earlier success is removed before the run", Host::Real, nullptr, kSuccess, L"", 6, "status 6: ",
       kImageNotFound},
      {"Norvane.exe missing", Host::Missing, nullptr, nullptr, L"", 100, "exit 100: Norvane.exe cannot be started (",
       nullptr},
      {"a run that writes no log", Host::Real, nullptr, nullptr, L"-UnregServer", 101,
       "exit 101: Norvane.exe ended and left no errorLog.log (what to do: ", nullptr},
      {"a log locked by another process", Host::Locking, nullptr, nullptr, L"", 101,
       "exit 101: errorLog.log cannot be read: ", nullptr},
  };
  int index = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunFolder folder(Scratch(("outcome-" + std::to_string(++index)).c_str()), c.host);
    if (c.configuration != nullptr) WriteFile(folder / "DeviceConfiguration.ini", c.configuration);
    if (c.staleLog != nullptr) WriteFile(folder / "errorLog.log", Utf16Bytes(c.staleLog));
    NamedEvent release(L"NorvaneRunTest.ReleaseLog");
    NamedEvent released(L"NorvaneRunTest.LogReleased");

    RunnerProcess run(folder, c.arguments);
    EXPECT_EQ(run.Finish(), c.exitCode) << run.out << run.err;
    // rfind with position 0 can match only at the very start, so a result of 0 means "starts
    // with". The two checks below, one newline in total and \r\n at the end, then prove that
    // exactly one line was printed.
    EXPECT_EQ(run.out.rfind(c.line, 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
    // Rows without an expected text skip the comparison. In the locking row the child still holds
    // the log with no sharing at this point, so it could not be read anyway.
    if (c.logAfter != nullptr) {
      EXPECT_EQ(ReadFile(folder / "errorLog.log"), Utf16Bytes(c.logAfter));
    }

    if (c.host == Host::Locking) {
      ::SetEvent(release.handle);
      // The child closes the log before it sets this event. Waiting also keeps both events alive
      // until the child has used them; they are destroyed at the end of the iteration.
      EXPECT_EQ(::WaitForSingleObject(released.handle, 60000), WAIT_OBJECT_0);
    }
  }
}

// The earlier log stays when it cannot be removed, and Norvane.exe is not started at all.
TEST(Runner, AStaleLogThatCannotBeRemovedStopsTheRun) {
  {
    SCOPED_TRACE("held open by another program");
    RunFolder folder(Scratch("stale-held"), Host::Real);
    WriteFile(folder / "errorLog.log", Utf16Bytes(kSuccess));
    // Sharing allows reading and writing but not deletion, so removing the log is the one thing
    // this handle blocks.
    HANDLE held = ::CreateFileW((folder / "errorLog.log").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    RunnerProcess run(folder, L"--json");
    EXPECT_EQ(run.Finish(), 100u);
    ::CloseHandle(held);
    const auto json = nlohmann::json::parse(run.out);
    EXPECT_EQ(json["exitCode"], 100);
    EXPECT_TRUE(json["status"].is_null());
    // The null host exit code is the evidence that Norvane.exe was never started; the unchanged
    // success text below confirms that the old log was not replaced.
    EXPECT_TRUE(json["hostExitCode"].is_null()) << "Norvane.exe ran";
    EXPECT_NE(json["detail"].get<std::string>().find("the earlier errorLog.log cannot be removed"), std::string::npos)
        << run.out;
    EXPECT_EQ(ReadFile(folder / "errorLog.log"), Utf16Bytes(kSuccess));
  }
  {
    SCOPED_TRACE("a folder of that name");
    RunFolder folder(Scratch("stale-folder"), Host::Real);
    // The folder is empty, so a removal that also accepts empty folders would succeed; the last
    // check makes sure it is still there.
    fs::create_directory(folder / "errorLog.log");
    RunnerProcess run(folder, L"");
    EXPECT_EQ(run.Finish(), 100u);
    EXPECT_EQ(run.out.rfind("exit 100: Norvane.exe was not started: the earlier errorLog.log cannot be removed", 0), 0u)
        << run.out;
    EXPECT_TRUE(fs::is_directory(folder / "errorLog.log"));
  }
}

// getline strips only the \n, so the \r left at the end shows that the line was closed with \r\n;
// the JSON parser skips it as white space. A torn line makes parse throw, which fails the test.
std::vector<nlohmann::json> HistoryLines(const fs::path& file) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(ReadFile(file));
  for (std::string line; std::getline(in, line);) {
    EXPECT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\r');
    lines.push_back(nlohmann::json::parse(line));
  }
  return lines;
}

// On success size becomes the length without the terminating null. Each wide character is narrowed
// on its own, which suits ASCII names.
std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  ::GetComputerNameW(name, &size);
  return std::string(name, name + size);
}

TEST(Runner, JsonAndHistoryReadBack) {
  const fs::path history = Scratch("history.jsonl");
  std::error_code ignored;
  // Runs append to the history, so lines left from before would break the count of two below.
  fs::remove(history, ignored);

  RunFolder bare(Scratch("json-bare"), Host::Real);
  RunnerProcess first(bare, L"--json --history \"" + history.wstring() + L"\"");
  EXPECT_EQ(first.Finish(), 6u);

  RunFolder configured(Scratch("json-image"), Host::Real);
  WriteFile(configured / "DeviceConfiguration.ini", kImageConfigured);
  WriteSampleImage(configured / "update.mi4");
  RunnerProcess second(configured, L"--history \"" + history.wstring() + L"\" --json");
  EXPECT_EQ(second.Finish(), 2u);

  const auto lines = HistoryLines(history);
  // Fatal, because the checks that follow index lines[0] and lines[1].
  ASSERT_EQ(lines.size(), 2u);
  // What each run printed is the line it appended.
  EXPECT_EQ(nlohmann::json::parse(first.out), lines[0]);
  EXPECT_EQ(nlohmann::json::parse(second.out), lines[1]);

  EXPECT_EQ(lines[0]["status"], 6);
  EXPECT_EQ(lines[0]["exitCode"], 6);
  EXPECT_EQ(lines[0]["message"], "The given firmware image file was not found.");
  EXPECT_EQ(lines[0]["advice"],
            "no image configured: set ImageName; also when \"DeviceConfiguration.ini\" is missing or unreadable, or "
            "saved as UTF-16 without a byte-order mark");
  EXPECT_TRUE(lines[0]["imagePath"].is_null());
  // Norvane.exe ends with 0 although the status is 6, so its own exit code does not tell the
  // outcome.
  EXPECT_EQ(lines[0]["hostExitCode"], 0);
  EXPECT_EQ(lines[0]["computer"], ComputerName());
  EXPECT_EQ(lines[0]["norvaneRun"], NORVANE_VERSION);

  EXPECT_EQ(lines[1]["status"], 2);
  EXPECT_EQ(lines[1]["imagePath"], (configured / "update.mi4").string());
  EXPECT_EQ(lines[1]["imageVersion"], "PLT-3.10-AB-2-XY-7-REL");
  EXPECT_EQ(lines[1]["imageBuild"], "Build (125)");
  for (const auto& line : lines) {
    const std::string started = line["started"];
    const std::string ended = line["ended"];
    // Ten characters of date, T, eight of time and Z make 20. With this fixed width, comparing the
    // strings compares the times; equality is allowed because the stamps have whole seconds only.
    EXPECT_EQ(started.size(), 20u) << started;  // 2024-03-14T09:26:53Z
    EXPECT_EQ(started.back(), 'Z');
    EXPECT_LE(started, ended);
  }
  EXPECT_LE(lines[0]["ended"].get<std::string>(), lines[1]["started"].get<std::string>());
  fs::remove(history, ignored);

  // A history that cannot be written costs its line, not the outcome.
  RunnerProcess lost(bare, L"--history \"" + (Scratch("no-such-folder") / "fleet.jsonl").wstring() + L"\"");
  // The folder in the history path is never created, so the append fails. The exit code and the
  // printed line stay as usual, and the complaint goes to the error output.
  EXPECT_EQ(lost.Finish(), 6u);
  EXPECT_EQ(lost.out.rfind("status 6: ", 0), 0u) << lost.out;
  EXPECT_NE(lost.err.find("NorvaneRun: the outcome was not added to "), std::string::npos) << lost.err;
}

// Many PCs append to one share at once: every run's line arrives whole.
TEST(Runner, RunsAtOnceEachAppendOneWholeLine) {
  const fs::path history = Scratch("shared.jsonl");
  std::error_code ignored;
  fs::remove(history, ignored);
  constexpr int kRuns = 4;
  std::vector<std::unique_ptr<RunFolder>> folders;
  // Held by pointer because a RunnerProcess can be neither copied nor moved. Each run has its own
  // folder, since a second run beside a running Norvane.exe is refused.
  std::vector<std::unique_ptr<RunnerProcess>> runs;
  for (int i = 0; i < kRuns; ++i) {
    folders.push_back(std::make_unique<RunFolder>(Scratch(("shared-" + std::to_string(i)).c_str()), Host::Real));
    runs.push_back(std::make_unique<RunnerProcess>(*folders.back(), L"--history \"" + history.wstring() + L"\""));
  }
  // Waiting begins only after all four have been started, which lets their appends collide.
  for (auto& run : runs) EXPECT_EQ(run->Finish(), 6u) << run->out << run->err;
  const auto lines = HistoryLines(history);
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(kRuns));
  for (const auto& line : lines) EXPECT_EQ(line["exitCode"], 6);
  fs::remove(history, ignored);
}

// A run that outlasts --timeout is left running, and a second run in the same folder refuses to
// start another upgrade beside it. The dialog mode keeps Norvane.exe open until it is closed.
TEST(Runner, TimeoutLeavesTheUpgradeRunningAndASecondRunWaitsItOut) {
  RunFolder folder(Scratch("timeout"), Host::Real, true);
  // With a timeout of 0 NorvaneRun.exe gives up waiting at once, while the dialog keeps
  // Norvane.exe open.
  RunnerProcess first(folder, L"--json --timeout 0 /Optional");
  EXPECT_EQ(first.Finish(), 102u) << first.out;
  const auto json = nlohmann::json::parse(first.out);
  EXPECT_EQ(json["exitCode"], 102);
  EXPECT_TRUE(json["status"].is_null());
  ASSERT_TRUE(json["hostProcessId"].is_number()) << first.out;
  const DWORD id = json["hostProcessId"];
  // SYNCHRONIZE is needed for the waits and PROCESS_TERMINATE for the clean-up at the end, as
  // nobody closes the dialog.
  HANDLE host = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
  ASSERT_NE(host, nullptr);
  // A wait of 0 only polls: WAIT_TIMEOUT means that the process is still running.
  EXPECT_EQ(::WaitForSingleObject(host, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the upgrade was stopped";
  EXPECT_NE(json["detail"].get<std::string>().find("it was left running"), std::string::npos);
  EXPECT_TRUE(first.OutputReleased()) << "Norvane.exe holds NorvaneRun's output";

  RunnerProcess second(folder, L"");
  EXPECT_EQ(second.Finish(), 100u);
  EXPECT_EQ(second.out.rfind("exit 100: Norvane.exe was not started: it is running already from this folder (process " +
                                 std::to_string(id) + ")",
                             0),
            0u)
      << second.out;
  // Polled again to show that the refused second run did not stop the first one's upgrade.
  EXPECT_EQ(::WaitForSingleObject(host, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  ::TerminateProcess(host, 1);
  ::WaitForSingleObject(host, 60000);
  ::CloseHandle(host);
}

}  // namespace
}  // namespace nv::tests
