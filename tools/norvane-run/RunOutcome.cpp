// What NorvaneRun makes of a run: the status behind the result log's message, its exit code, its one line and its JSON object.
#include "RunOutcome.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "LittleEndian.h"
#include "ResultLog.h"

namespace nv::tools::run {
namespace {

// Codes 0 to 10 have a message each; every other code shares the general failure's.
constexpr std::uint32_t kLastDistinctStatus = 10;
// Counted in UTF-16 units, so a cut can split a surrogate pair; ToUtf8 then writes the remaining
// half as U+FFFD.
constexpr std::size_t kShownTextLimit = 200;

// Widens char by char without decoding, so the text must be plain ASCII. The callers here pass
// decimal numbers and "\xNN" escapes.
std::u16string FromAscii(std::string_view text) { return std::u16string(text.begin(), text.end()); }

// An unknown text, shortened and with its control characters made visible, for the detail.
std::u16string Shown(std::u16string_view text) {
  std::u16string shown;
  for (char16_t c : text.substr(0, kShownTextLimit)) {
    if (c < 0x20 || c == 0x7F) {
      // The escape is four characters and a terminator: a code below 0x20, or 0x7F, needs just two
      // hex digits, so a tab becomes \x09.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(c));
      shown += FromAscii(escaped);
    } else {
      shown.push_back(c);
    }
  }
  if (text.size() > kShownTextLimit) shown += u"...";
  return shown;
}

template <typename T>
nlohmann::ordered_json Optional(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Text has its own helper because the JSON library takes strings as UTF-8, so UTF-16 must be
// converted before it gets there.
nlohmann::ordered_json OptionalText(const std::optional<std::u16string>& value) {
  return value ? nlohmann::ordered_json(ToUtf8(*value)) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::uint32_t AdviceStringId(int exitCode) { return kAdviceBase + static_cast<std::uint32_t>(exitCode); }

std::optional<std::uint32_t> StatusOfMessage(std::u16string_view text, const StringLookup& strings) {
  for (std::uint32_t code = 0; code <= kLastDistinctStatus; ++code) {
    // A lookup yields an empty string for an id the table lacks. Without the emptiness test, an
    // empty log would match the first such id and pass for a status.
    const std::u16string message = strings(host::ResultLogStringId(code));
    if (!message.empty() && message == text) return code;
  }
  return std::nullopt;
}

// The outcome starts out as kExitNoOutcome, and each early return leaves that in place and fills
// in detail. A known message is the one path that sets status and exitCode, and it leaves detail
// empty.
LogOutcome InterpretLog(const LogFile& log, const StringLookup& strings) {
  LogOutcome outcome;
  switch (log.state) {
    case LogFile::State::Missing:
      outcome.detail = u"Norvane.exe ended and left no errorLog.log";
      return outcome;
    case LogFile::State::Unreadable:
      outcome.detail = u"errorLog.log cannot be read: " + log.error;
      return outcome;
    case LogFile::State::Read:
      break;
  }
  // Tested before decoding, so message stays unset for an oversized log. A log of exactly
  // kMaxLogBytes is still looked up.
  if (log.bytes.size() > kMaxLogBytes) {
    outcome.detail = u"errorLog.log is " + FromAscii(std::to_string(log.bytes.size())) +
                     u" bytes long and holds no message of Norvane.exe";
    return outcome;
  }
  const std::u16string text = FromUtf16LeBytes(log.bytes.data(), log.bytes.size());
  outcome.message = text;
  // An odd number of bytes cannot be whole UTF-16 text, so such a log has no status even if its
  // decoded part equals a message. The text itself is still reported in message.
  const std::optional<std::uint32_t> status =
      log.bytes.size() % 2 == 0 ? StatusOfMessage(text, strings) : std::nullopt;
  if (!status) {
    outcome.detail = log.bytes.empty() ? std::u16string(u"errorLog.log is empty")
                                       : u"errorLog.log holds no known message: \"" + Shown(text) + u"\"";
    return outcome;
  }
  outcome.status = status;
  outcome.exitCode = static_cast<int>(*status);
  return outcome;
}

std::string FormatUtc(const UtcTime& t) {
  char text[32];
  // A four-digit year gives 20 characters and the terminator. Larger values are cut at the
  // buffer's end by snprintf.
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return text;
}

std::u16string FormatLine(const RunReport& report) {
  std::u16string line;
  // The presence of status chooses the form, not the exit code. With a status the detail is left
  // out of the line.
  if (report.status) {
    line = u"status " + FromAscii(std::to_string(*report.status)) + u": \"" + report.message.value_or(u"") + u"\"";
  } else {
    line = u"exit " + FromAscii(std::to_string(report.exitCode)) + u": " + report.detail;
  }
  if (!report.advice.empty()) line += u" (what to do: " + report.advice + u")";
  return line;
}

std::string FormatJson(const RunReport& report) {
  // ordered_json keeps keys in the order of insertion, so the order of these assignments is the
  // order of the fields in the output.
  nlohmann::ordered_json object;
  object["status"] = Optional(report.status);
  object["message"] = OptionalText(report.message);
  object["exitCode"] = report.exitCode;
  object["advice"] = ToUtf8(report.advice);
  // An empty detail means there was nothing to explain and becomes null, while advice and computer
  // are written as strings even when empty.
  object["detail"] = report.detail.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(ToUtf8(report.detail));
  object["started"] = FormatUtc(report.started);
  object["ended"] = FormatUtc(report.ended);
  object["computer"] = ToUtf8(report.computer);
  object["imagePath"] = OptionalText(report.imagePath);
  object["imageVersion"] = OptionalText(report.imageVersion);
  object["imageBuild"] = OptionalText(report.imageBuild);
  object["hostExitCode"] = Optional(report.hostExitCode);
  object["hostProcessId"] = Optional(report.hostProcessId);
  object["norvaneRun"] = report.runnerVersion;
  // Every text is valid UTF-8 by construction; replace rather than throw all the same.
  return object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nv::tools::run
