// Fuzzes the host's command-line scan and the library path composition.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "CommandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string line(size / 2, u'\0');
  std::memcpy(line.data(), data, line.size() * 2);
  // The scan sees a NUL-terminated line, as GetCommandLineW gives it.
  nv::host::app::ScanCommandLine(line.c_str());
  nv::host::app::PathBesideExecutable(line, u"NorvaneUI.dll");
  return 0;
}
