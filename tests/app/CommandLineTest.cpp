// The host's command-line scan and the dialog library's path beside the executable.
#include "CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace nv::tests {
namespace {

// Checks two host functions that work on plain text: the scan of the command line and the building
// of a library's path from the executable's path. Each test walks a table of rows, and
// SCOPED_TRACE puts the row's name into a failure message, so a new case needs only a new row. In
// the scan table the action and the dialog flag are separate expectations, and both are checked
// for each row.
struct ScanCase {
  const char* name;
  const char16_t* line;
  host::app::HostAction action;
  bool dialogMode;
};

// In these rows a word counts only when it runs from a / or - to the very end of the line, in
// either letter case. One trailing blank or a closing quote is enough to spoil it. In
// /RegServer/UnregServer the text after the first slash is no known word but the text after the
// second is, so the action is UnregServer; /x-Optional sets the flag the same way.
const ScanCase kScanCases[] = {
    {"bare program", u"\"C:\\Program Files\\Norvane\\Norvane.exe\"", host::app::HostAction::Run, false},
    {"null line", nullptr, host::app::HostAction::Run, false},
    {"empty line", u"", host::app::HostAction::Run, false},
    {"slash Optional at the end", u"\"C:\\N\\Norvane.exe\" /Optional", host::app::HostAction::Run, true},
    {"lower case optional", u"\"C:\\N\\Norvane.exe\" /optional", host::app::HostAction::Run, true},
    {"dash upper case", u"Norvane.exe -OPTIONAL", host::app::HostAction::Run, true},
    {"Optional then a word", u"Norvane.exe /Optional now", host::app::HostAction::Run, false},
    {"Optional then a trailing blank", u"Norvane.exe /Optional ", host::app::HostAction::Run, false},
    {"Optional cut short", u"Norvane.exe /Optiona", host::app::HostAction::Run, false},
    {"Optional in quotes", u"Norvane.exe \"/Optional\"", host::app::HostAction::Run, false},
    {"dash in the program path", u"C:\\a-b\\Norvane.exe /Optional", host::app::HostAction::Run, true},
    {"doubled slash", u"Norvane.exe //Optional", host::app::HostAction::Run, true},
    {"separator at the very end", u"Norvane.exe /", host::app::HostAction::Run, false},
    {"dash RegServer", u"Norvane.exe -RegServer", host::app::HostAction::RegServer, false},
    {"lower case regserver", u"Norvane.exe /regserver", host::app::HostAction::RegServer, false},
    {"RegServer then a word", u"Norvane.exe /RegServer now", host::app::HostAction::Run, false},
    {"UnregServer", u"Norvane.exe /UnregServer", host::app::HostAction::UnregServer, false},
    {"dash unregserver", u"Norvane.exe -unregserver", host::app::HostAction::UnregServer, false},
    {"Optional before RegServer", u"Norvane.exe /Optional /RegServer", host::app::HostAction::RegServer, false},
    {"second token of a run-on", u"Norvane.exe /RegServer/UnregServer", host::app::HostAction::UnregServer, false},
    {"Optional inside a later token", u"Norvane.exe /x-Optional", host::app::HostAction::Run, true},
};

TEST(CommandLine, ScanFindsTheActionAndTheDialogFlag) {
  for (const auto& c : kScanCases) {
    SCOPED_TRACE(c.name);
    const host::app::CommandLineScan scan = host::app::ScanCommandLine(c.line);
    EXPECT_EQ(scan.action, c.action);
    EXPECT_EQ(scan.dialogMode, c.dialogMode);
  }
}

// The folder is kept up to and including the last backslash, so D:\Norvane.exe gives
// D:\NorvaneUI.dll. With no backslash the expected result is empty, not the bare library name.
TEST(CommandLine, DialogLibraryLiesBesideTheExecutable) {
  struct Case {
    const char* name;
    std::u16string executable;
    std::u16string expected;
  } const cases[] = {
      {"plain folder", u"C:\\Tools\\Upgrade\\Norvane.exe", u"C:\\Tools\\Upgrade\\NorvaneUI.dll"},
      {"drive root", u"D:\\Norvane.exe", u"D:\\NorvaneUI.dll"},
      {"long-path prefix", u"\\\\?\\C:\\x\\Norvane.exe", u"\\\\?\\C:\\x\\NorvaneUI.dll"},
      // A bare name would send the loader down the search path.
      {"no folder", u"Norvane.exe", u""},
      {"empty", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::app::PathBesideExecutable(c.executable, u"NorvaneUI.dll"), c.expected);
  }
}

}  // namespace
}  // namespace nv::tests
