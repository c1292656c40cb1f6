// The engine's worker bookkeeping and dialog gate, shared by the engine's own source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ZKPMDFWUpgrade.h"

namespace nv::host {

struct CZKPMDFWUpgrade::Internals {
  explicit Internals(platform::ISync& sync) : sync(sync) {}
  platform::ISync& sync;

  // Guards the gate fields below; never held across a dialog call or a wait.
  std::mutex gateMutex;
  bool dialogDetached = false;   // DetachDialog ran: reports are dropped from then on
  bool dialogEverAttached = false;
  int dialogCallsInFlight = 0;
  // Set (manual reset) by the last call that leaves the dialog once the gate is closed.
  platform::ScopedSyncObject dialogIdle;

  // The worker's own wake-up (manual reset): set by this engine's device-change handling where
  // deviceEvent is set, and by the destructor to stop the worker. The shared named event may be
  // set or reset by any process; this one only by this engine.
  platform::ScopedSyncObject workerWake;

  // The worker: its handle stays until the next start or the engine's end, when it is waited on.
  platform::ScopedSyncObject workerThread;
  // True from the start of a worker until it has done its last act (the quit post).
  std::atomic<bool> workerBusy{false};
  // Set by the destructor: the worker ends at its next check without reporting anything.
  std::atomic<bool> stopRequested{false};
};

}  // namespace nv::host
