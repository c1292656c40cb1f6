// The recording decorator: a platform that passes every call on and writes it, with what came back, to a trace.
//
// Each call becomes one JSON line with its place in one order over all threads, its thread, its
// time, its arguments, its result and what the platform filled in. The place is taken when an
// ordinary call starts; a call that may wait for another thread (a wait, a sleep, GetMessage)
// has two, when it starts ("entered") and when it returns ("seq"), so a replay that keeps the
// order also keeps what one thread did before another could go on, and what it did before it
// began to wait. A window the engine makes gets a handler that records each message the
// window system hands it (an event), with the broadcast record's bytes. Handles and other opaque
// values are named by order of appearance; an image's body is kept as its summary only.
//
// Destroy the recorder after the engine: the closing line it writes tells a reader the trace is whole.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "Platform.h"
#include "TraceFormat.h"

namespace nv::trace {

class Journal;

class Recorder {
 public:
  struct Options {
    std::function<std::uint64_t()> now;  // milliseconds, written with each record
    std::string loop = kLoopSeam;        // how the main thread's messages reach the engine's window
    // Lets one of the engine's threads run at a time, handing over only where a thread waits: on
    // a simulated PC the same run then gives the same trace. Not for a real PC, where another
    // thread's work inside a platform call (a device's answer) would wait on the engine's.
    bool oneThreadAtATime = false;
    Json header = Json::object();        // more header fields: who recorded, on what, ...
  };

  // Writes the header at once and every record as soon as all earlier ones are written; out is
  // flushed after each line, so a run that ends badly leaves what it did so far.
  Recorder(const platform::Platform& inner, std::ostream& out, Options options);
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The platform to hand to the engine.
  platform::Platform platform();

 private:
  struct Decorators;
  std::unique_ptr<Journal> journal_;
  std::unique_ptr<Decorators> decorators_;
};

}  // namespace nv::trace
