// The engine's worker bookkeeping and dialog gate, shared by the engine's own source files only.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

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

  // The workers' handles: kept until a later start finds the thread ended, or the engine's end
  // waits for it. A start never waits for an earlier worker, which may still be handing its
  // outcome to a dialog whose thread is the one starting.
  std::vector<platform::ScopedSyncObject> workerThreads;
  // The worker whose run is under way (numbered from 1), or 0: set by the start, cleared just
  // before its outcome is reported, so a start made as soon as the outcome is seen finds the
  // engine free; an earlier worker still ending never clears a later one's.
  std::atomic<std::uint64_t> runningWorker{0};
  std::uint64_t lastWorker = 0;  // main thread
  // Set by the destructor: the worker ends at its next check without reporting anything.
  std::atomic<bool> stopRequested{false};
};

}  // namespace nv::host
