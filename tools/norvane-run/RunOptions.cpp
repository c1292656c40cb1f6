// NorvaneRun's command line: the runtime's argv rules, its own options, and the arguments handed on.
#include "RunOptions.h"

namespace nv::tools::run {
namespace {

// Splits a raw command line into arguments and sorts them into the runner's own options and the
// text for the started program. SplitCommandLine gives an argument both its decoded text and its
// begin and end in the line. ParseRunOptions compares the decoded text but hands on the raw slice,
// so quotes and backslashes reach the other program as typed.
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::size_t SkipBlanks(std::u16string_view line, std::size_t at) {
  while (at < line.size() && IsBlank(line[at])) ++at;
  return at;
}

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return out;
}

}  // namespace

std::vector<CommandLineArgument> SplitCommandLine(std::u16string_view line) {
  std::vector<CommandLineArgument> arguments;
  std::size_t at = SkipBlanks(line, 0);
  if (at >= line.size()) return arguments;

  // The program: quotes only group, backslashes are kept.
  {
    CommandLineArgument program;
    program.begin = at;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      if (line[at] == u'"') quoted = !quoted;
      else program.text.push_back(line[at]);
      ++at;
    }
    program.end = at;
    arguments.push_back(std::move(program));
  }

  for (at = SkipBlanks(line, at); at < line.size(); at = SkipBlanks(line, at)) {
    CommandLineArgument argument;
    argument.begin = at;
    bool quoted = false;
    while (at < line.size() && (quoted || !IsBlank(line[at]))) {
      if (line[at] == u'\\') {
        std::size_t slashes = 0;
        while (at < line.size() && line[at] == u'\\') {
          ++slashes;
          ++at;
        }
        // Backslashes are special just before a quote, where two make one. With an even count the
        // quote is left for the next pass, which opens or closes a group; with an odd count it is
        // literal. Three backslashes and a quote give one backslash and a quote.
        if (at < line.size() && line[at] == u'"') {
          argument.text.append(slashes / 2, u'\\');
          if (slashes % 2 == 1) {
            argument.text.push_back(u'"');
            ++at;
          }
        } else {
          argument.text.append(slashes, u'\\');
        }
        continue;
      }
      if (line[at] == u'"') {
        // A doubled quote inside a group is one literal quote, and the group stays open: "a""b"
        // gives a"b.
        if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
          argument.text.push_back(u'"');
          at += 2;
          continue;
        }
        quoted = !quoted;
        ++at;
        continue;
      }
      argument.text.push_back(line[at]);
      ++at;
    }
    argument.end = at;
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

RunOptions ParseRunOptions(std::u16string_view line) {
  RunOptions options;
  const std::vector<CommandLineArgument> arguments = SplitCommandLine(line);
  auto handOn = [&](std::u16string_view raw) {
    if (!options.passOn.empty()) options.passOn.push_back(u' ');
    options.passOn.append(raw);
  };
  // The first error wins, but parsing goes on, so a --json or --history after a bad option still
  // takes effect for the report.
  auto fail = [&](std::string message) {
    if (options.error.empty()) options.error = std::move(message);
  };

  // Starts at 1 because argument 0 is the program itself.
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const CommandLineArgument& argument = arguments[i];
    const std::u16string& text = argument.text;
    if (text == u"--") {
      // Everything after the marker goes on as one raw piece, blanks included, even words such as
      // --json.
      if (i + 1 < arguments.size()) handOn(line.substr(arguments[i + 1].begin));
      break;
    }
    if (text == u"--json") {
      options.json = true;
    } else if (text == u"--history" || text == u"--timeout") {
      if (i + 1 >= arguments.size() || arguments[i + 1].text.empty()) {
        fail(Narrow(text) + " needs a value");
        ++i;
        continue;
      }
      const std::u16string& value = arguments[++i].text;
      if (text == u"--history") {
        options.historyFile = value;
        continue;
      }
      std::uint64_t seconds = 0;
      // Ten digits at most keep the sum far inside 64 bits, so it cannot wrap before the limit is
      // tested.
      bool digits = !value.empty() && value.size() <= 10;
      for (char16_t c : value) {
        if (c < u'0' || c > u'9') digits = false;
        if (digits) seconds = seconds * 10 + static_cast<std::uint64_t>(c - u'0');
      }
      if (!digits || seconds > kMaxTimeoutSeconds) {
        fail("--timeout takes whole seconds from 0 to " + std::to_string(kMaxTimeoutSeconds) + ", not \"" +
             Narrow(value) + "\"");
        continue;
      }
      options.timeoutSeconds = static_cast<std::uint32_t>(seconds);
    } else {
      handOn(line.substr(argument.begin, argument.end - argument.begin));
    }
  }
  return options;
}

}  // namespace nv::tools::run
