// What NorvaneRun makes of a run: the status behind the result log's message, its exit code, its one line and its JSON object.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "Utf8Text.h"

namespace nv::tools::run {

// Exit codes of NorvaneRun's own; a status of the upgrade (0 to 10) is its own exit code.
inline constexpr int kExitNotStarted = 100;   // Norvane.exe missing, not startable, or not run (the reason given)
inline constexpr int kExitNoOutcome = 101;    // no readable errorLog.log, or no known message in it
inline constexpr int kExitStillRunning = 102; // --timeout ran out; the upgrade was left running

// A string of NorvaneRun's own table by id; empty when there is none.
using StringLookup = std::function<std::u16string(std::uint32_t id)>;

// The table holds the result log's messages under the host's own ids (see ResultLogStringId) and
// the advice for each exit code under 300 + the exit code.
inline constexpr std::uint32_t kAdviceBase = 300;
std::uint32_t AdviceStringId(int exitCode);

// The status whose message is exactly text; codes that share a message (1, 11, 12 and the
// unlisted ones all give the general failure) come back as the lowest of them. Nothing when the
// text is no message of the table.
std::optional<std::uint32_t> StatusOfMessage(std::u16string_view text, const StringLookup& strings);

// What NorvaneRun found of "errorLog.log" after the run.
struct LogFile {
  enum class State { Read, Missing, Unreadable };
  State state = State::Missing;
  std::string bytes;    // Read: the file's content
  std::u16string error; // Unreadable: why, in the system's words
};

struct LogOutcome {
  int exitCode = kExitNoOutcome;
  std::optional<std::uint32_t> status;
  std::optional<std::u16string> message;  // the log's text, known or not
  std::u16string detail;                  // why there is no status
};

// Longest log read; a larger file holds no message of ours.
inline constexpr std::size_t kMaxLogBytes = 64 * 1024;

// The log is UTF-16LE without byte-order mark: its text is looked up among the messages.
LogOutcome InterpretLog(const LogFile& log, const StringLookup& strings);

struct UtcTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
// ISO 8601 in UTC: "2024-03-14T09:26:53Z".
std::string FormatUtc(const UtcTime& time);

struct RunReport {
  int exitCode = kExitNoOutcome;
  std::optional<std::uint32_t> status;
  std::optional<std::u16string> message;
  std::u16string advice;
  std::u16string detail;
  UtcTime started;
  UtcTime ended;
  std::u16string computer;
  std::optional<std::u16string> imagePath;     // as the configuration names it
  std::optional<std::u16string> imageVersion;  // the image's version text
  std::optional<std::u16string> imageBuild;    // the image's build text
  std::optional<std::uint32_t> hostExitCode;   // Norvane.exe's own, when it ended
  std::optional<std::uint32_t> hostProcessId;  // while it is left running
  std::string runnerVersion;
};

// The one line: `status N: "MESSAGE" (what to do: ADVICE)`, or for NorvaneRun's own codes
// `exit N: DETAIL (what to do: ADVICE)`.
std::u16string FormatLine(const RunReport& report);

// The report as one line of JSON (UTF-8, no line end). Fields without a value are null.
std::string FormatJson(const RunReport& report);

// UTF-16 to UTF-8; an unpaired surrogate becomes U+FFFD.
using nv::ToUtf8;

}  // namespace nv::tools::run
