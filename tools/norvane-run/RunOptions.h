// NorvaneRun's command line: its own options, and the arguments it hands on to Norvane.exe unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nv::tools::run {

// One argument of a Windows command line: its text after the runtime's quoting rules, and where
// it stands in the line as typed.
struct CommandLineArgument {
  std::u16string text;
  std::size_t begin = 0;  // first character in the line
  std::size_t end = 0;    // one past its last character
};

// Splits a command line by the rules of the C runtime's argv: blanks and tabs separate; inside
// double quotes they do not; 2n backslashes before a quote are n backslashes and the quote
// delimits, 2n+1 are n backslashes and a literal quote; "" inside quotes is one quote. The first
// argument, the program, ends at the first blank outside quotes and takes no backslash escapes.
std::vector<CommandLineArgument> SplitCommandLine(std::u16string_view line);

// The largest time-out a wait in milliseconds can hold below INFINITE.
inline constexpr std::uint32_t kMaxTimeoutSeconds = 4294966;

struct RunOptions {
  bool json = false;
  std::optional<std::u16string> historyFile;
  std::optional<std::uint32_t> timeoutSeconds;  // none: wait for as long as the upgrade takes
  // The arguments for Norvane.exe, each exactly as it was typed, joined by one blank.
  std::u16string passOn;
  std::string error;  // a malformed option of ours; empty when the line is fine
};

// Reads NorvaneRun's options ("--json", "--history FILE", "--timeout SECONDS") wherever they
// stand; every other argument is handed on. After "--" the rest of the line is handed on as it is,
// so an argument spelt like one of ours still reaches Norvane.exe. The program's own name (the
// first argument) is skipped.
RunOptions ParseRunOptions(std::u16string_view line);

}  // namespace nv::tools::run
