// WriteResultLog: the status message loaded from the string table and written as raw UTF-16LE.
#include "ResultLog.h"

#include "ScopedHandle.h"
#include "device/Configuration.h"

namespace nv::host {

std::uint32_t ResultLogStringId(std::uint32_t code) {
  return code <= 10 ? 101 + code : 102;
}

std::u16string ComposeResultLogPath(const std::u16string& modulePath) {
  const std::size_t slash = modulePath.rfind(u'\\');
  const std::u16string folder =
      slash == std::u16string::npos ? std::u16string() : modulePath.substr(0, slash + 1);
  std::u16string path = folder + kResultLogFileName;
  // Nothing is written rather than a log in some other folder.
  if (slash == std::u16string::npos || path.size() + 1 > kResultLogPathCapacity) return {};
  return path;
}

void WriteResultLogFile(platform::IProcess& process, platform::IFiles& files, std::uint32_t code) {
  const std::u16string path = ComposeResultLogPath(device::ReadModulePath(process));
  if (path.empty()) return;
  // "wt" truncates; shared so another process may read the log while it is written.
  platform::ScopedStream stream(files, files.OpenStream(path.c_str(), u"wt", true));
  if (!stream) return;
  // On the stack: the buffer cannot fail to be had.
  char16_t message[1024] = {};
  const int length = process.LoadString(ResultLogStringId(code), message, 1024);
  if (length > 0 && length < 1024) {
    // A text-mode stream turns every byte 0x0A into 0x0D 0x0A. The messages are ASCII without a
    // line feed, so each code unit is the bytes XX 00 with XX never 0x0A and the UTF-16LE bytes
    // pass through unchanged; a text holding U+000A, U+010A, U+0Axx and the like would not.
    files.WriteStream(stream.get(), message, static_cast<std::size_t>(length) * sizeof(char16_t));
  }
  files.FlushStream(stream.get());
}

}  // namespace nv::host
