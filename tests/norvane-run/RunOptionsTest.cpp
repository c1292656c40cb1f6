// NorvaneRun's command line: the runtime's argument rules, its own options, and what reaches Norvane.exe unchanged.
#include "RunOptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SimCore.h"

namespace nv::tests {
namespace {

using tools::run::ParseRunOptions;
using tools::run::SplitCommandLine;

// One table checks how a raw command line falls into arguments, the other what ParseRunOptions
// makes of such a line. Options that are its own end up in typed fields, the rest in passOn for
// the host, and a bad value in an error text. Results are turned into UTF-8 before they are
// compared, so that they match narrow literals and a failure prints readable text.
std::vector<std::string> Texts(std::u16string_view line) {
  std::vector<std::string> texts;
  for (const auto& argument : SplitCommandLine(line)) texts.push_back(sim::ToUtf8(argument.text));
  return texts;
}

struct SplitCase {
  const char* name;
  const char16_t* line;
  std::vector<std::string> texts;
};

TEST(RunOptions, SplitsByTheRuntimeRules) {
  // Backslashes count as escapes only in front of a quote, and the program name is exempt. Without
  // the C++ escaping, a\\"b c" holds two backslashes and a quote: they give one backslash, and the
  // quote opens a group, so the result is a\b c. With three, as in a\\\"b, the result is one
  // backslash and a literal quote.
  const SplitCase cases[] = {
      {"empty", u"", {}},
      {"quoted program with blanks", u"\"C:\\Program Files\\N\\NorvaneRun.exe\" --json",
       {"C:\\Program Files\\N\\NorvaneRun.exe", "--json"}},
      {"program keeps its backslashes", u"C:\\N\\\\x.exe a", {"C:\\N\\\\x.exe", "a"}},
      {"blanks and tabs separate", u"p  a\t\tb ", {"p", "a", "b"}},
      {"quotes group", u"p \"a b\" c", {"p", "a b", "c"}},
      {"2n backslashes and a quote", u"p a\\\\\"b c\"", {"p", "a\\b c"}},
      {"2n+1 backslashes and a quote", u"p a\\\\\\\"b", {"p", "a\\\"b"}},
      {"backslashes without a quote", u"p C:\\dir\\\\", {"p", "C:\\dir\\\\"}},
      {"doubled quote inside quotes", u"p \"a\"\"b\"", {"p", "a\"b"}},
      {"empty quoted argument", u"p \"\" x", {"p", "", "x"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Texts(c.line), c.texts);
  }
}

// The expected fields are checked for failing lines too: "--json --history" reports an error and
// still has json set.
struct OptionsCase {
  const char* name;
  const char16_t* line;
  bool json;
  const char* history;  // null: none
  long timeout;         // -1: none
  const char16_t* passOn;
  bool error;
};

TEST(RunOptions, TakesItsOwnAndHandsOnTheRestAsTyped) {
  // Outside "--" the remaining arguments keep their quotes but are joined by one blank, so "a",
  // two blanks, the timeout, a tab and "b" become "a b". Behind "--", which is dropped itself,
  // even the double blank survives. The largest timeout is 4294966; one more is an error and
  // leaves the timeout unset.
  const OptionsCase cases[] = {
      {"nothing", u"NorvaneRun.exe", false, nullptr, -1, u"", false},
      {"all three", u"NorvaneRun.exe --json --history \\\\srv\\share\\fleet.jsonl --timeout 600", true,
       "\\\\srv\\share\\fleet.jsonl", 600, u"", false},
      {"history with blanks in quotes", u"r --history \"C:\\Fleet Log\\a.jsonl\"", false, "C:\\Fleet Log\\a.jsonl", -1,
       u"", false},
      {"the host's keyword reaches it as typed", u"r --json /Optional", true, nullptr, -1, u"/Optional", false},
      {"a quoted keyword stays quoted", u"r \"/Optional\" --json", true, nullptr, -1, u"\"/Optional\"", false},
      {"ours anywhere, the others joined by one blank", u"r a  --timeout 0\tb", false, nullptr, 0, u"a b", false},
      {"after -- everything verbatim", u"r --json -- --json  /Optional", true, nullptr, -1, u"--json  /Optional",
       false},
      {"-- at the end", u"r --json --", true, nullptr, -1, u"", false},
      {"timeout at its largest", u"r --timeout 4294966", false, nullptr, 4294966, u"", false},
      {"timeout too large", u"r --timeout 4294967", false, nullptr, -1, u"", true},
      {"timeout not a number", u"r --timeout 10s", false, nullptr, -1, u"", true},
      {"timeout negative", u"r --timeout -5", false, nullptr, -1, u"", true},
      {"timeout without value", u"r --timeout", false, nullptr, -1, u"", true},
      {"history without value", u"r --json --history", true, nullptr, -1, u"", true},
      {"history with an empty value", u"r --history \"\"", false, nullptr, -1, u"", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto options = ParseRunOptions(c.line);
    EXPECT_EQ(options.json, c.json);
    EXPECT_EQ(options.historyFile.has_value(), c.history != nullptr);
    // The check before it does not end the test, so the optional is tested again before it is
    // dereferenced.
    if (c.history != nullptr && options.historyFile) {
      EXPECT_EQ(sim::ToUtf8(*options.historyFile), c.history);
    }
    // -1 stands for no timeout, which keeps an explicit 0 distinct from a missing option.
    EXPECT_EQ(options.timeoutSeconds ? static_cast<long>(*options.timeoutSeconds) : -1L, c.timeout);
    EXPECT_EQ(sim::ToUtf8(options.passOn), sim::ToUtf8(c.passOn));
    // Only the presence of an error is pinned; its wording is free and is printed on failure.
    EXPECT_EQ(!options.error.empty(), c.error) << options.error;
  }
}

}  // namespace
}  // namespace nv::tests
