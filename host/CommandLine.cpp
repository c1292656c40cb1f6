// The host entry's command-line scan and the dialog library's path.
#include "CommandLine.h"

namespace nv {
namespace {

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c; }

bool EqualsIgnoringCase(const char16_t* text, const char16_t* keyword) {
  for (; *text != u'\0' && *keyword != u'\0'; ++text, ++keyword)
    if (FoldAscii(*text) != FoldAscii(*keyword)) return false;
  // Both must have ended, so a longer text such as "RegServer" with a trailing space is no match.
  return *text == u'\0' && *keyword == u'\0';
}

}  // namespace

CommandLineScan ScanCommandLine(const char16_t* commandLine) {
  CommandLineScan scan;
  if (commandLine == nullptr) return scan;
  for (const char16_t* p = commandLine; *p != u'\0'; ++p) {
    if (*p != u'-' && *p != u'/') continue;
    // The token runs to the end of the whole command line, not to the next space, so a switch
    // counts only when nothing follows it: "/Optional -RegServer" yields RegServer and leaves
    // dialogMode unset.
    const char16_t* token = p + 1;
    if (EqualsIgnoringCase(token, u"UnregServer")) {
      scan.action = HostAction::UnregServer;
      return scan;
    }
    if (EqualsIgnoringCase(token, u"RegServer")) {
      scan.action = HostAction::RegServer;
      return scan;
    }
    if (EqualsIgnoringCase(token, u"Optional")) scan.dialogMode = true;
  }
  return scan;
}

std::u16string PathBesideExecutable(const std::u16string& executablePath, const char16_t* fileName) {
  const auto slash = executablePath.rfind(u'\\');
  // A path without a backslash gives an empty result, not a bare file name; otherwise "C:\a\b.exe"
  // with "x.dll" gives "C:\a\x.dll".
  if (slash == std::u16string::npos) return {};
  return executablePath.substr(0, slash + 1) + fileName;
}

}  // namespace nv
