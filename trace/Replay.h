// The replaying platform: serves the engine from a trace and stops at the first call that differs from it.
//
// Each call the engine makes must be the next recorded call of its thread, with the same
// arguments; it is served when every record before it in the trace's one order has been, so the
// threads run in the order they ran when the trace was made. The answer, what the platform filled
// in and the time come from the trace: a replay waits for nothing but the engine's own threads.
// The messages the window system handed to the engine's window are handed to it again at their
// place; where the host's loop did not go through the seam ("loop": "window system"), GetMessage
// gives those messages and ends the loop where the recording's calls go on.
//
// At the first difference the replay stops: the message names the line, the recorded and the
// actual call; from then on every call fails at once, so the engine ends quickly.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "Platform.h"
#include "TraceReader.h"

namespace nv::trace {

struct ReplayOptions {
  // The image the recording mapped; empty: a body is made from the trace's summary of it.
  std::filesystem::path imageFile;
  std::uint64_t maxImageBytes = std::uint64_t{1} << 30;  // the largest body a replay makes up
};

class ReplayCore;

class ReplayPlatform {
 public:
  explicit ReplayPlatform(Trace trace, ReplayOptions options = {});
  // Ends the replay (Finish) when that has not been done.
  ~ReplayPlatform();
  ReplayPlatform(const ReplayPlatform&) = delete;
  ReplayPlatform& operator=(const ReplayPlatform&) = delete;

  platform::Platform platform();
  // The recorded time of the last record served.
  std::uint64_t Now() const;
  // Called by the thread that ran the engine, once the engine is gone: waits for the threads
  // the replay started, then checks that the whole trace was served. The first divergence or
  // error, or nothing when the engine did exactly what the recording did.
  std::optional<std::string> Finish();
  const Trace& trace() const;

 private:
  struct Interfaces;
  std::unique_ptr<ReplayCore> core_;
  std::unique_ptr<Interfaces> interfaces_;
};

}  // namespace nv::trace
