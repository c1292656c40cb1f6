// What NorvaneRun makes of a run: the status behind each log, its exit code, its line and JSON, and the README's table of them.
#include "RunOutcome.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include "LittleEndian.h"
#include "ResultLog.h"
#include "SimCore.h"
#include "SimCoreStrings.h"

namespace nv::tests {
// A run's log goes through InterpretLog, which matches it with the known host messages and yields
// a status and exit code, or a detail saying why there is no outcome. A RunReport built from such
// values is then formatted as one line of text and as one JSON object. The tests take messages and
// advice from the string tables and not from copies, so they follow a change of wording, and the
// README is held to the same tables. kAdviceTable is declared outside the unnamed namespace
// because inside it the name would not link to its definition.
extern const sim::RcStringTable kAdviceTable;

namespace {

using tools::run::InterpretLog;
using tools::run::LogFile;
using tools::run::RunReport;

// NorvaneRun's table as it links it: the host's messages and the advice.
std::u16string Strings(std::uint32_t id) {
  // The host's table is searched first, so it would win if both held the same id.
  for (const sim::RcStringTable* table : {&sim::kHostStringTable, &kAdviceTable})
    if (const sim::RcString* entry = table->Find(id)) return std::u16string(entry->text, entry->length);
  // An unknown id gives an empty text, not a failure.
  return {};
}

std::u16string Message(std::uint32_t code) { return Strings(host::ResultLogStringId(code)); }

// Makes a log that was read successfully, as UTF-16 little-endian bytes with no byte-order mark in
// front.
LogFile Read(const std::u16string& text) {
  const auto bytes = Utf16LeBytes(text);
  return LogFile{LogFile::State::Read, std::string(bytes.begin(), bytes.end()), {}};
}

TEST(RunOutcome, EveryMessageTheHostWritesGivesItsStatusBack) {
  // 1, 11, 12 and every larger code write the general failure: it reads back as 1.
  const std::map<std::uint32_t, int> expected = {{0, 0}, {1, 1},  {2, 2},   {3, 3},  {4, 4},          {5, 5},
                                                 {6, 6}, {7, 7},  {8, 8},   {9, 9},  {10, 10},        {11, 1},
                                                 {12, 1}, {200, 1}, {0xFFFFFFFFu, 1}};
  // Several codes share one text, so the way back is not one to one: 200 writes the general
  // failure, and that text is read as 1.
  for (const auto& [code, exitCode] : expected) {
    SCOPED_TRACE("status " + std::to_string(code));
    const auto outcome = InterpretLog(Read(Message(code)), Strings);
    EXPECT_EQ(outcome.exitCode, exitCode);
    // Guards the dereference in the next line.
    ASSERT_TRUE(outcome.status.has_value());
    EXPECT_EQ(*outcome.status, static_cast<std::uint32_t>(exitCode));
    EXPECT_TRUE(outcome.detail.empty());
  }
}

TEST(RunOutcome, ALogWithoutAKnownMessageIsNoOutcome) {
  std::string odd = Read(Message(0)).bytes;
  // Takes half of the last UTF-16 unit away, which leaves a text that is complete but for one
  // byte.
  odd.pop_back();
  const std::string bom = "\xFF\xFE" + Read(Message(2)).bytes;
  struct Case {
    const char* name;
    LogFile log;
    const char* detail;  // a part of the detail
  };
  // A message has to match as a whole: a missing trailing blank, an added line end or another case
  // is enough to refuse it. The literal with \x01 is split in two because a hex escape takes all
  // hex digits that follow, and "\x01b" would be the single character 0x1B.
  const Case cases[] = {
      {"no log", {LogFile::State::Missing, {}, {}}, "left no errorLog.log"},
      {"locked log", {LogFile::State::Unreadable, {}, u"sharing violation (error 32)"}, "sharing violation (error 32)"},
      {"empty log", Read(u""), "is empty"},
      {"success without its trailing blank", Read(u"Firmware upgrade completed successfully"), "no known message"},
      {"a message with a line end", Read(Message(2) + u"\r\n"), "no known message"},
      {"a message in another case", Read(u"the given firmware image file was not found."), "no known message"},
      {"an odd byte count", {LogFile::State::Read, odd, {}}, "no known message"},
      {"a byte-order mark first", {LogFile::State::Read, bom, {}}, "no known message"},
      {"control characters shown", Read(u"a\x01" u"b"), "a\\x01b"},
      {"too long to be ours", {LogFile::State::Read, std::string(tools::run::kMaxLogBytes + 2, 'a'), {}},
       "bytes long"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto outcome = InterpretLog(c.log, Strings);
    EXPECT_EQ(outcome.exitCode, tools::run::kExitNoOutcome);
    // The missing status tells this apart from a failure that the host reported itself.
    EXPECT_FALSE(outcome.status.has_value());
    EXPECT_NE(sim::ToUtf8(outcome.detail).find(c.detail), std::string::npos) << sim::ToUtf8(outcome.detail);
  }
}

// Uses the status as exit code as well, which holds for 0 to 10 only; larger statuses read back as
// 1. The computer name and image path hold characters outside ASCII to test the conversion to
// UTF-8.
RunReport Finished(std::uint32_t status) {
  RunReport report;
  report.exitCode = static_cast<int>(status);
  report.status = status;
  report.message = Message(status);
  report.advice = Strings(tools::run::AdviceStringId(report.exitCode));
  report.started = {2024, 3, 14, 9, 26, 53};
  report.ended = {2024, 3, 14, 9, 27, 1};
  report.computer = u"PC-\u00C9T\u00C9";
  report.imagePath = u"C:\\Firmware\\\u56FA\u4EF6.mi4";
  report.imageVersion = u"PLT-3.10-AB-2-XY-7-REL";
  report.imageBuild = u"Build (125)";
  report.hostExitCode = 0;
  report.runnerVersion = "1.2.3";
  return report;
}

TEST(RunOutcome, TheLineNamesStatusMessageAndWhatToDo) {
  // The message is quoted, which makes the blank at its end visible.
  EXPECT_EQ(sim::ToUtf8(tools::run::FormatLine(Finished(0))),
            "status 0: \"Firmware upgrade completed successfully \" (what to do: nothing: the device takes the image "
            "in as it restarts)");
  // With no status and no message, the line has to start with the exit code and show the detail
  // instead.
  RunReport stuck;
  stuck.exitCode = tools::run::kExitStillRunning;
  stuck.detail = u"Norvane.exe (process 7) is still running after 0 s; it was left running";
  stuck.advice = Strings(tools::run::AdviceStringId(stuck.exitCode));
  const std::string line = sim::ToUtf8(tools::run::FormatLine(stuck));
  // rfind from position 0 succeeds only at the very start, so this tests the beginning and leaves
  // the advice text open.
  EXPECT_EQ(line.rfind("exit 102: Norvane.exe (process 7) is still running after 0 s; it was left running (what to do: ",
                       0),
            0u)
      << line;
}

TEST(RunOutcome, TheJsonObjectReadsBackFieldByField) {
  const auto json = nlohmann::json::parse(tools::run::FormatJson(Finished(2)));
  EXPECT_EQ(json["status"], 2);
  EXPECT_EQ(json["exitCode"], 2);
  EXPECT_EQ(json["message"], sim::ToUtf8(Message(2)));
  // The literal pins the numbering of the advice strings: exit code 2 has string 302.
  EXPECT_EQ(json["advice"], sim::ToUtf8(Strings(302)));
  EXPECT_TRUE(json["detail"].is_null());
  EXPECT_EQ(json["started"], "2024-03-14T09:26:53Z");
  // The end time was given as 9, 27, 1, so each part must be padded to two digits.
  EXPECT_EQ(json["ended"], "2024-03-14T09:27:01Z");
  EXPECT_EQ(json["computer"], "PC-\xC3\x89T\xC3\x89");
  // Each of the two characters in the file name takes three bytes in UTF-8.
  EXPECT_EQ(json["imagePath"], "C:\\Firmware\\\xE5\x9B\xBA\xE4\xBB\xB6.mi4");
  EXPECT_EQ(json["imageVersion"], "PLT-3.10-AB-2-XY-7-REL");
  EXPECT_EQ(json["imageBuild"], "Build (125)");
  EXPECT_EQ(json["hostExitCode"], 0);
  EXPECT_TRUE(json["hostProcessId"].is_null());
  EXPECT_EQ(json["norvaneRun"], "1.2.3");

  // Nothing known: every optional field is null, and an unpaired surrogate does not break the line.
  RunReport bare;
  bare.exitCode = tools::run::kExitNotStarted;
  bare.detail = u"Norvane.exe cannot be started";
  // A high surrogate with no low one behind it has no UTF-8 form; it must come out as U+FFFD, the
  // bytes EF BF BD checked below.
  bare.computer = u"PC\xD800";
  const std::string text = tools::run::FormatJson(bare);
  // Keeps the object on a single line, so that a file can hold one object per line.
  EXPECT_EQ(text.find('\n'), std::string::npos);
  const auto empty = nlohmann::json::parse(text);
  for (const char* key : {"status", "message", "imagePath", "imageVersion", "imageBuild", "hostExitCode"}) {
    SCOPED_TRACE(key);
    EXPECT_TRUE(empty[key].is_null());
  }
  EXPECT_EQ(empty["computer"], "PC\xEF\xBF\xBD");
  EXPECT_EQ(empty["exitCode"], 100);
}

// The README's table of outcomes is the program's own: each row's message and advice, backticks
// aside, are the texts NorvaneRun prints for that exit code, and every exit code has its row.
TEST(RunOutcome, TheReadmeTableIsTheProgramsOwn) {
  std::ifstream in(NORVANE_README);
  ASSERT_TRUE(in) << NORVANE_README;
  // Takes table rows whose first cell is a number, then the message and the advice. The table's
  // heading and separator have no digits there and drop out, like other text.
  const std::regex row(R"(^\| (\d+) \| (.*) \| (.*) \|$)");
  std::map<int, std::pair<std::string, std::string>> rows;
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, row)) continue;
    std::string advice = m[3];
    // The README marks names with backticks that the program does not print, so they are removed
    // before comparing.
    advice.erase(std::remove(advice.begin(), advice.end(), '`'), advice.end());
    rows[std::stoi(m[1])] = {m[2], advice};
  }
  for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 100, 101, 102}) {
    SCOPED_TRACE("exit code " + std::to_string(code));
    // Has to stop the test, as rows[code] below would otherwise insert an empty row for a missing
    // code.
    ASSERT_EQ(rows.count(code), 1u);
    // Codes from 100 up have no host message behind them, so only their advice is compared.
    if (code <= 10) {
      EXPECT_EQ(rows[code].first, "\"" + sim::ToUtf8(Message(static_cast<std::uint32_t>(code))) + "\"");
    }
    EXPECT_EQ(rows[code].second, sim::ToUtf8(Strings(tools::run::AdviceStringId(code))));
  }
}

}  // namespace
}  // namespace nv::tests
