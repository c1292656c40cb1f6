// The host entry's command-line scan and the dialog library's path.
#include "CommandLine.h"

#include <string_view>

#include "AsciiText.h"

namespace nv::host::app {
namespace {

// Whether the rest of the line, from token to its NUL, is word in any letter case. It looks no
// further than word's length past token: a line of many separators is scanned once, not once for
// each of them.
bool RestIsNoCaseAscii(const char16_t* token, std::u16string_view word) {
  for (char16_t c : word) {
    if (*token == u'\0' || LowerAscii(*token) != LowerAscii(c)) return false;
    ++token;
  }
  return *token == u'\0';
}

}  // namespace

CommandLineScan ScanCommandLine(const char16_t* commandLine) {
  CommandLineScan scan;
  if (commandLine == nullptr) return scan;
  for (const char16_t* p = commandLine; *p != u'\0'; ++p) {
    if (*p != u'-' && *p != u'/') continue;
    const char16_t* token = p + 1;
    if (RestIsNoCaseAscii(token, u"UnregServer")) {
      scan.action = HostAction::UnregServer;
      return scan;
    }
    if (RestIsNoCaseAscii(token, u"RegServer")) {
      scan.action = HostAction::RegServer;
      return scan;
    }
    if (RestIsNoCaseAscii(token, u"Optional")) scan.dialogMode = true;
  }
  return scan;
}

std::u16string PathBesideExecutable(const std::u16string& executablePath, const char16_t* fileName) {
  const auto slash = executablePath.rfind(u'\\');
  if (slash == std::u16string::npos) return {};
  return executablePath.substr(0, slash + 1) + fileName;
}

}  // namespace nv::host::app
