// The host entry's command-line scan and the dialog library's path.
#include "CommandLine.h"

#include "AsciiText.h"

namespace nv::host::app {

CommandLineScan ScanCommandLine(const char16_t* commandLine) {
  CommandLineScan scan;
  if (commandLine == nullptr) return scan;
  for (const char16_t* p = commandLine; *p != u'\0'; ++p) {
    if (*p != u'-' && *p != u'/') continue;
    const char16_t* token = p + 1;
    if (EqualsNoCaseAscii(token, u"UnregServer")) {
      scan.action = HostAction::UnregServer;
      return scan;
    }
    if (EqualsNoCaseAscii(token, u"RegServer")) {
      scan.action = HostAction::RegServer;
      return scan;
    }
    if (EqualsNoCaseAscii(token, u"Optional")) scan.dialogMode = true;
  }
  return scan;
}

std::u16string PathBesideExecutable(const std::u16string& executablePath, const char16_t* fileName) {
  const auto slash = executablePath.rfind(u'\\');
  if (slash == std::u16string::npos) return {};
  return executablePath.substr(0, slash + 1) + fileName;
}

}  // namespace nv::host::app
