// The host entry's portable decisions: what the command line asks for, and where the dialog library lies.
#pragma once

#include <string>

namespace nv::host::app {

enum class HostAction { Run, RegServer, UnregServer };

struct CommandLineScan {
  HostAction action = HostAction::Run;
  bool dialogMode = false;  // "Optional" was found
};

// Scans the whole command line (program path included) for '-' and '/'. At each one the entire
// rest of the line is the token, compared case-insensitively with "UnregServer", "RegServer" and
// "Optional"; so a keyword counts only as the very last thing on the line. The first
// "RegServer" or "UnregServer" ends the scan. A null line is an empty one.
CommandLineScan ScanCommandLine(const char16_t* commandLine);

// The file named fileName in the folder of executablePath (everything up to and including its
// last backslash). Empty when the path has no backslash, so a caller never ends up with a bare
// name that a library search would resolve elsewhere.
std::u16string PathBesideExecutable(const std::u16string& executablePath, const char16_t* fileName);

}  // namespace nv::host::app
