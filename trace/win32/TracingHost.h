// The real Win32 platform with every call recorded to "NorvaneTrace.jsonl" beside the executable.
//
// NorvaneTrace.exe is Norvane.exe built with this in place of the bare Win32 platform: the same
// run, which leaves "errorLog.log" as usual, and the trace beside it. This header stays free of
// <windows.h>, like the backend's own.
#pragma once

#include <fstream>
#include <memory>

#include "Platform.h"
#include "Recorder.h"
#include "Win32Platform.h"

namespace nv::trace::win32 {

inline constexpr char16_t kTraceFileName[] = u"NorvaneTrace.jsonl";

class TracingHost {
 public:
  TracingHost();
  ~TracingHost();
  TracingHost(const TracingHost&) = delete;
  TracingHost& operator=(const TracingHost&) = delete;

  // The platform to hand to the engine; create the engine after this and delete it before.
  platform::Platform platform();

 private:
  platform::win32::Win32Platform win32_;
  std::ofstream file_;
  std::unique_ptr<Recorder> recorder_;
};

}  // namespace nv::trace::win32
