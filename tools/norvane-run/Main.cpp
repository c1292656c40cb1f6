// NorvaneRun.exe: runs Norvane.exe from its own folder, waits, and turns the result log's message into an exit code.
#include "WindowsGate.h"

#include <tlhelp32.h>

#include <cstdint>
#include <string>
#include <vector>

#include "AsciiText.h"
#include "ResultLog.h"
#include "RunOptions.h"
#include "RunOutcome.h"
#include "Win32Handles.h"
#include "Win32Platform.h"
#include "device/Configuration.h"
#include "image/ImageVersion.h"

namespace nv::tools::run {
namespace {

using host::app::Closer;
using host::app::ScopedKernelHandle;
using platform::win32::AsUtf16;
using platform::win32::AsWide;

// Runs one Norvane.exe from the runner's own folder and reports how it ended. Run parses the
// command line, checks that no other copy is running there, removes the old log, starts the
// process, waits for it and reads the log it left. The steps fill a shared RunReport, and an early
// stop leaves its reason in detail. Afterwards the report is printed, added to the history file if
// one was asked for, and its exit code returned. The order matters: the check comes before the log
// is removed, and the log is read after the process has ended.
constexpr char16_t kHostName[] = u"Norvane.exe";
constexpr DWORD kHistoryRetryMs = 10000;  // how long writers of one history file may queue

constexpr char kUsage[] =
    "usage: NorvaneRun.exe [--json] [--history FILE] [--timeout SECONDS] [ARGUMENTS for Norvane.exe] [-- ARGUMENTS]\n";

// Gives the system's text without its line end and full stop, followed by the number: "Access is
// denied." and code 5 become "Access is denied (error 5)". A code without a text gives "system
// error" and the number.
std::u16string SystemMessage(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the call allocates the text itself and stores its address in text, hence
  // the cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
      reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::u16string message = length > 0 ? std::u16string(AsUtf16(text), length) : std::u16string();
  if (text != nullptr) ::LocalFree(text);
  while (!message.empty() && (message.back() == u'\r' || message.back() == u'\n' || message.back() == u' ' ||
                              message.back() == u'.'))
    message.pop_back();
  const std::string number = std::to_string(code);
  if (message.empty()) message = u"system error";
  return message + u" (error " + std::u16string(number.begin(), number.end()) + u")";
}

std::u16string ModulePath() {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A path that does not fit is cut and the buffer size returned, so a length that fills the
  // buffer counts as failure. The caller gets an empty string then.
  if (length == 0 || length >= buffer.size()) return {};
  return std::u16string(AsUtf16(buffer.data()), length);
}

UtcTime Now() {
  SYSTEMTIME t;
  ::GetSystemTime(&t);
  return UtcTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

std::u16string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  // Goes in as the buffer size with the ending zero and comes back as the length without it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (!::GetComputerNameW(name, &size)) return {};
  return std::u16string(AsUtf16(name), size);
}

// An id without a string in this program's resources gives an empty text. Run uses this for the
// advice and also passes it to InterpretLog.
std::u16string LoadText(std::uint32_t id) {
  wchar_t buffer[1024];
  const int length = ::LoadStringW(::GetModuleHandleW(nullptr), id, buffer, 1024);
  return length > 0 ? std::u16string(AsUtf16(buffer), static_cast<std::size_t>(length)) : std::u16string();
}

// True also when the answer is uncertain: after a failure other than not found, such as access
// denied, error holds the code. A file that was plainly seen leaves error alone, so the caller
// must set it to 0 first to tell the two apart.
bool Exists(const std::u16string& path, DWORD& error) {
  if (::GetFileAttributesW(AsWide(path.c_str())) != INVALID_FILE_ATTRIBUTES) return true;
  error = ::GetLastError();
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

// Removes an earlier log so that only this run's message can be read afterwards. A file that is
// still there after the call (another program holds it open for deletion) counts as not removed.
std::u16string RemoveStaleLog(const std::u16string& log) {
  // A log that does not exist is fine, as on a first run; other failures are reported. An empty
  // result means the log is gone.
  if (!::DeleteFileW(AsWide(log.c_str()))) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
      return u"the earlier errorLog.log cannot be removed: " + SystemMessage(error);
  }
  DWORD error = 0;
  if (Exists(log, error))
    return error == 0 ? u"the earlier errorLog.log is still there after its removal (another program holds it open)"
                      : u"errorLog.log cannot be checked: " + SystemMessage(error);
  return {};
}

// A Norvane.exe started from this very path that still runs (left running by an earlier time-out,
// or started by hand): a second one would share its device and its log.
std::optional<DWORD> RunningHost(const std::u16string& hostPath) {
  ScopedKernelHandle snapshot(Closer(), ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  // nullopt means that no such process was found, not that there is none: a failed snapshot and
  // processes that cannot be opened or queried end up here too.
  if (!snapshot) return std::nullopt;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless the size is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more; more = ::Process32NextW(snapshot.get(), &entry)) {
    // Comparing the bare name first avoids opening unrelated processes. The full path decides
    // below, so a copy in another folder does not count.
    if (!EqualsNoCaseAscii(AsUtf16(entry.szExeFile), kHostName)) continue;
    ScopedKernelHandle process(Closer(),
                               ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    wchar_t image[32768];
    DWORD size = 32768;
    if (!::QueryFullProcessImageNameW(process.get(), 0, image, &size)) continue;
    if (EqualsNoCaseAscii(std::u16string_view(AsUtf16(image), size), hostPath)) return entry.th32ProcessID;
  }
  return std::nullopt;
}

// A missing file returns the log in its initial state; other failures set Unreadable and the
// reason. Sharing write access lets the open succeed while another program still has the log open
// for writing.
LogFile ReadLog(const std::u16string& path) {
  LogFile log;
  ScopedKernelHandle file(Closer(), ::CreateFileW(AsWide(path.c_str()), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return log;
    log.state = LogFile::State::Unreadable;
    log.error = SystemMessage(error);
    return log;
  }
  char buffer[4096];
  DWORD got = 0;
  for (;;) {
    if (!::ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) {
      log.state = LogFile::State::Unreadable;
      log.error = SystemMessage(::GetLastError());
      return log;
    }
    // A successful read of zero bytes is the end of the file.
    if (got == 0) break;
    log.bytes.append(buffer, got);
    // Stops a huge file from being read whole. The test follows the append, so bytes can exceed
    // the limit by up to one buffer, 4096 bytes.
    if (log.bytes.size() > kMaxLogBytes) break;
  }
  log.state = LogFile::State::Read;
  return log;
}

// The image the configuration names, and its version block when the file has one.
void DescribeImage(RunReport& report) {
  platform::win32::Win32Platform win32;
  const std::u16string path = host::device::ReadDefaultImagePath(win32, win32);
  // With no path the report's image fields stay as they were. With a path but no version block,
  // the path alone is filled in.
  if (path.empty()) return;
  report.imagePath = path;
  if (const auto block = host::image::ReadImageVersionBlock(win32, path)) {
    report.imageVersion = block->versionText;
    report.imageBuild = block->buildText;
  }
}

// A console gets the text as UTF-16; a pipe or a file (as deployment tools capture it) gets UTF-8.
void WriteOut(HANDLE stream, const std::string& utf8) {
  const std::string bytes = utf8 + "\r\n";
  DWORD mode = 0;
  DWORD written = 0;
  // This call succeeds for console handles and fails for pipes and files, which makes it the test
  // between the two.
  if (::GetConsoleMode(stream, &mode)) {
    // The first call just counts the UTF-16 units; the second converts into a buffer of that size.
    const int units = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::vector<wchar_t> wide(static_cast<std::size_t>(units > 0 ? units : 0));
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), units);
    ::WriteConsoleW(stream, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  ::WriteFile(stream, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// One line at the end of the file. Writers on other PCs are kept out while it is written; a
// writer that finds the file taken tries again for a while.
std::u16string AppendHistory(const std::u16string& path, const std::string& line) {
  const ULONGLONG until = ::GetTickCount64() + kHistoryRetryMs;
  // The process id gives a first delay from 20 to 59 ms, so runners that collide tend to retry at
  // different moments. From 20 the delays are 20, 40, 80, 160, 320 and then 200 from there on.
  DWORD delay = 20 + ::GetCurrentProcessId() % 40;
  for (;;) {
    // Sharing for reading alone makes a second writer's open fail while this handle is open, so
    // two lines cannot mix. OPEN_ALWAYS creates a missing file.
    ScopedKernelHandle file(Closer(), ::CreateFileW(AsWide(path.c_str()), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file) {
      LARGE_INTEGER end{};
      DWORD written = 0;
      if (!::SetFilePointerEx(file.get(), end, nullptr, FILE_END) ||
          !::WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
          written != line.size())
        return SystemMessage(::GetLastError());
      return {};
    }
    const DWORD error = ::GetLastError();
    // Waiting helps only when another program holds the file; other errors return at once. The
    // time is checked after a failed try, so at least one try is made.
    if ((error != ERROR_SHARING_VIOLATION && error != ERROR_LOCK_VIOLATION) || ::GetTickCount64() >= until)
      return SystemMessage(error);
    ::Sleep(delay);
    delay = delay < 200 ? delay * 2 : 200;
  }
}

int Run() {
  // Takes the raw command line, because the arguments for Norvane.exe are cut from it with their
  // quoting intact.
  const RunOptions options = ParseRunOptions(AsUtf16(::GetCommandLineW()));
  RunReport report;
  report.runnerVersion = NORVANE_VERSION;
  report.started = Now();
  report.computer = ComputerName();
  // Set beforehand, so the early returns below need only give a detail.
  report.exitCode = kExitNotStarted;

  // A lambda, so that a return from any step still reaches the common ending, where the report is
  // completed, printed and recorded.
  auto run = [&]() {
    if (!options.error.empty()) {
      // sizeof counts the ending zero of the array; minus one keeps it out of the output.
      DWORD written = 0;
      ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), kUsage, sizeof kUsage - 1, &written, nullptr);
      report.detail = u"Norvane.exe was not started: " + std::u16string(options.error.begin(), options.error.end());
      return;
    }
    const std::u16string self = ModulePath();
    const std::size_t slash = self.rfind(u'\\');
    if (slash == std::u16string::npos) {
      report.detail = u"NorvaneRun.exe cannot tell its own folder: " + SystemMessage(::GetLastError());
      return;
    }
    // The backslash is kept: C:\\Tools\\NorvaneRun.exe gives C:\\Tools\\Norvane.exe.
    const std::u16string hostPath = self.substr(0, slash + 1) + kHostName;
    DescribeImage(report);

    const std::u16string log = host::ComposeResultLogPath(hostPath);
    if (log.empty()) {
      report.detail = u"Norvane.exe was not started: its folder's path is too long for errorLog.log";
      return;
    }
    // Must come before RemoveStaleLog, which would otherwise delete the log that the running
    // process is using.
    if (const auto other = RunningHost(hostPath)) {
      const std::string id = std::to_string(*other);
      report.detail = u"Norvane.exe was not started: it is running already from this folder (process " +
                      std::u16string(id.begin(), id.end()) + u")";
      return;
    }
    if (const std::u16string problem = RemoveStaleLog(log); !problem.empty()) {
      report.detail = u"Norvane.exe was not started: " + problem;
      return;
    }

    // By its full path: no other Norvane.exe on the search path is ever run.
    std::u16string line = u"\"" + hostPath + u"\"";
    if (!options.passOn.empty()) line += u" " + options.passOn;
    // CreateProcessW may write into the command line it is given, so it needs a changeable copy
    // with an ending zero.
    std::vector<wchar_t> mutableLine(line.begin(), line.end());
    mutableLine.push_back(L'\0');
    // No handle of ours goes along, the standard ones neither (left to itself, Wine hands them on): a
    // Norvane.exe left running must not hold the pipe a deployment tool reads our line from.
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    PROCESS_INFORMATION started{};
    if (!::CreateProcessW(AsWide(hostPath.c_str()), mutableLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &started)) {
      report.detail = u"Norvane.exe cannot be started (" + hostPath + u"): " + SystemMessage(::GetLastError());
      return;
    }
    ScopedKernelHandle process(Closer(), started.hProcess);
    ::CloseHandle(started.hThread);

    // No time-out means waiting without end, and 0 means looking once. The product is 32-bit, so
    // kMaxTimeoutSeconds must not exceed 4294967, whose 4294967000 ms is still below INFINITE.
    const DWORD wait = options.timeoutSeconds ? *options.timeoutSeconds * 1000u : INFINITE;
    if (::WaitForSingleObject(process.get(), wait) == WAIT_TIMEOUT) {
      // Never stopped: killing it could leave the device half-written.
      report.exitCode = kExitStillRunning;
      report.hostProcessId = started.dwProcessId;
      // WAIT_TIMEOUT cannot come from an endless wait, so timeoutSeconds has a value here.
      const std::string seconds = std::to_string(*options.timeoutSeconds);
      const std::string id = std::to_string(started.dwProcessId);
      report.detail = u"Norvane.exe (process " + std::u16string(id.begin(), id.end()) + u") is still running after " +
                      std::u16string(seconds.begin(), seconds.end()) + u" s; it was left running";
      return;
    }
    DWORD hostExit = 0;
    // Recorded for the report alone; the runner's own exit code comes from the log.
    if (::GetExitCodeProcess(process.get(), &hostExit)) report.hostExitCode = hostExit;

    const LogOutcome outcome = InterpretLog(ReadLog(log), LoadText);
    report.exitCode = outcome.exitCode;
    report.status = outcome.status;
    report.message = outcome.message;
    report.detail = outcome.detail;
  };
  run();

  report.ended = Now();
  report.advice = LoadText(AdviceStringId(report.exitCode));
  // Built even without --json, because the history file takes the JSON form. Runs that never
  // started are recorded there too.
  const std::string json = FormatJson(report);
  WriteOut(::GetStdHandle(STD_OUTPUT_HANDLE), options.json ? json : ToUtf8(FormatLine(report)));
  if (options.historyFile) {
    // A failure here is reported on stderr and leaves the exit code as it was.
    const std::u16string problem = AppendHistory(*options.historyFile, json + "\r\n");
    if (!problem.empty())
      WriteOut(::GetStdHandle(STD_ERROR_HANDLE),
               ToUtf8(u"NorvaneRun: the outcome was not added to " + *options.historyFile + u": " + problem));
  }
  return report.exitCode;
}

}  // namespace
}  // namespace nv::tools::run

int wmain() { return nv::tools::run::Run(); }
