// TracingHost: the trace file beside the executable, a real-time clock, and the recorder over the Win32 platform.
#include "TracingHost.h"

#include "WindowsGate.h"

#include <chrono>
#include <filesystem>
#include <string>

#include "TraceFormat.h"

namespace nv::trace::win32 {

namespace {

// The trace's path: the executable's folder and kTraceFileName; empty when the folder is unknown.
std::filesystem::path TracePath() {
  std::wstring module(32768, L'\0');
  const DWORD n = ::GetModuleFileNameW(nullptr, module.data(), static_cast<DWORD>(module.size()));
  if (n == 0 || n >= module.size()) return {};
  module.resize(n);
  const std::filesystem::path executable(module);
  return executable.parent_path() / std::filesystem::path(platform::win32::AsWide(kTraceFileName));
}

}  // namespace

TracingHost::TracingHost() {
  const std::filesystem::path path = TracePath();
  // Without a file the run goes on unrecorded: the trace never stops an upgrade.
  if (!path.empty()) file_.open(path, std::ios::binary | std::ios::trunc);
  const auto start = std::chrono::steady_clock::now();
  Recorder::Options options;
  options.now = [start] {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  // Norvane.exe's loop takes its messages from the system itself: only the window's show.
  options.loop = kLoopWindowSystem;
  options.header = {{"recorder", "NorvaneTrace.exe"},
                    {"platform", "win32"},
                    {"clock", "real"},
                    {"commandLine", Text(platform::win32::AsUtf16(::GetCommandLineW()))}};
  recorder_ = std::make_unique<Recorder>(win32_.platform(), file_, std::move(options));
}

TracingHost::~TracingHost() { recorder_.reset(); }

platform::Platform TracingHost::platform() { return recorder_->platform(); }

}  // namespace nv::trace::win32
