// Threads and events of the simulated process: handles, ids, named events, reset modes, failure knobs.
#include <gtest/gtest.h>

#include <atomic>
#include <set>

#include "SimTestSupport.h"

namespace nv::tests {
namespace {

// The thread sleeps from time 0 to 5000 on the virtual clock. The first wait gives up at 1000, and
// the infinite one returns exactly when the sleep ends.
TEST(SimThreads, HandleIsSignalledWhenTheThreadEnds) {
  sim::SimCore sim;
  platform::ThreadId id = 0, seen = 0;
  platform::Handle thread = StartThread(
      sim,
      [&] {
        seen = sim.GetCurrentThreadId();
        sim.Sleep(5000);
      },
      &id);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(sim.WaitForSingleObject(thread, 1000), platform::kWaitTimeout);
  EXPECT_EQ(sim.clock().Now(), 1000u);
  EXPECT_EQ(sim.WaitForSingleObject(thread, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(sim.clock().Now(), 5000u);
  EXPECT_EQ(sim.WaitForSingleObject(thread, 0), platform::kWaitObject0);  // stays signalled
  // Both values are compared only after the wait has seen the thread end, so its write to seen is
  // complete.
  EXPECT_EQ(seen, id);
  EXPECT_TRUE(sim.CloseHandle(thread));
  // A closed handle is no longer known: a second close returns false, and a wait on it fails
  // instead of timing out.
  EXPECT_FALSE(sim.CloseHandle(thread));
  EXPECT_EQ(sim.WaitForSingleObject(thread, 0), platform::kWaitFailed);
}

// Each thread has ended and its handle is closed before the next one starts, so an id handed out
// again would shrink the set below 4: the main thread and three others.
TEST(SimThreads, IdsAreStableAndDistinct) {
  sim::SimCore sim;
  const platform::ThreadId main = sim.GetCurrentThreadId();
  EXPECT_EQ(sim.GetCurrentThreadId(), main);
  std::set<platform::ThreadId> ids{main};
  for (int i = 0; i < 3; ++i) {
    platform::ThreadId id = 0;
    platform::Handle thread = StartThread(sim, [] {}, &id);
    ids.insert(id);
    sim.WaitForSingleObject(thread, platform::kInfinite);
    sim.CloseHandle(thread);
  }
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(ids.count(0), 0u);
}

// The handle is closed while the thread still has its 10 ms sleep ahead. Only a thread that keeps
// running can set the event.
TEST(SimThreads, ClosingTheHandleLeavesTheThreadRunning) {
  sim::SimCore sim;
  platform::Handle finished = sim.CreateEvent(true, false, nullptr);
  platform::Handle thread = StartThread(sim, [&] {
    sim.Sleep(10);
    sim.SetEvent(finished);
  });
  EXPECT_TRUE(sim.CloseHandle(thread));
  EXPECT_EQ(sim.WaitForSingleObject(finished, 1000), platform::kWaitObject0);
  sim.CloseHandle(finished);
}

// The knob is used up by the first start, which returns a null handle; the second start runs its
// body normally.
TEST(SimThreads, FailNextThreadStartFailsOnce) {
  sim::SimCore sim;
  sim.FailNextThreadStart();
  std::atomic<bool> ran{false};
  EXPECT_EQ(StartThread(sim, [&] { ran = true; }), nullptr);
  platform::Handle thread = StartThread(sim, [&] { ran = true; });
  ASSERT_NE(thread, nullptr);
  sim.WaitForSingleObject(thread, platform::kInfinite);
  EXPECT_TRUE(ran);
  sim.CloseHandle(thread);
}

TEST(SimEvents, SameNameIsTheSameEvent) {
  sim::SimCore sim;
  platform::Handle a = sim.CreateEvent(true, false, u"ZKPMDFWUpgrade");
  // Had these flags counted, the event would be signalled from the start and reset itself after
  // one wait. The timeout below rules out the first, the two successful waits in a row the second.
  platform::Handle b = sim.CreateEvent(false, true, u"ZKPMDFWUpgrade");  // flags of an existing event are ignored
  platform::Handle other = sim.CreateEvent(true, false, u"zkpmdfwupgrade");  // names are case-sensitive
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a, b);
  EXPECT_EQ(sim.WaitForSingleObject(b, 0), platform::kWaitTimeout);
  EXPECT_TRUE(sim.SetEvent(a));
  EXPECT_EQ(sim.WaitForSingleObject(b, 0), platform::kWaitObject0);
  EXPECT_EQ(sim.WaitForSingleObject(b, 0), platform::kWaitObject0);  // manual reset
  EXPECT_EQ(sim.WaitForSingleObject(other, 0), platform::kWaitTimeout);
  // The name lives while a handle does.
  sim.CloseHandle(a);
  sim.CloseHandle(b);
  // The old event was left signalled, so a timeout here proves that closing both handles destroyed
  // it and that the same name now makes a new one.
  platform::Handle fresh = sim.CreateEvent(true, false, u"ZKPMDFWUpgrade");
  EXPECT_EQ(sim.WaitForSingleObject(fresh, 0), platform::kWaitTimeout);
  sim.CloseHandle(fresh);
  sim.CloseHandle(other);
}

TEST(SimEvents, AutoResetReleasesOneWaiterManualResetAll) {
  for (const bool manual : {false, true}) {
    SCOPED_TRACE(manual ? "manual reset" : "auto reset");
    sim::SimCore sim;
    platform::Handle event = sim.CreateEvent(manual, false, nullptr);
    std::atomic<int> released{0};
    std::vector<platform::Handle> threads;
    for (int i = 0; i < 3; ++i)
      threads.push_back(StartThread(sim, [&] {
        // The limit matters for auto reset: the two threads that are not released must time out at
        // 1000 ms, or the infinite waits on the thread handles below would not return.
        if (sim.WaitForSingleObject(event, 1000) == platform::kWaitObject0) ++released;
      }));
    sim.Sleep(100);  // all three wait by now: the clock moved
    sim.SetEvent(event);
    for (platform::Handle thread : threads) {
      sim.WaitForSingleObject(thread, platform::kInfinite);
      sim.CloseHandle(thread);
    }
    EXPECT_EQ(released.load(), manual ? 3 : 1);
    // An auto-reset event gave its signal to the one released thread and is clear again. A
    // manual-reset event stays set until ResetEvent.
    EXPECT_EQ(sim.WaitForSingleObject(event, 0), manual ? platform::kWaitObject0 : platform::kWaitTimeout);
    sim.CloseHandle(event);
  }
}

TEST(SimEvents, ResetAndInitialState) {
  sim::SimCore sim;
  platform::Handle event = sim.CreateEvent(true, true, nullptr);
  EXPECT_EQ(sim.WaitForSingleObject(event, 0), platform::kWaitObject0);
  EXPECT_TRUE(sim.ResetEvent(event));
  // The reset event makes this wait run its full 50 ms, which the clock check below confirms.
  EXPECT_EQ(sim.WaitForSingleObject(event, 50), platform::kWaitTimeout);
  EXPECT_EQ(sim.clock().Now(), 50u);
  sim.CloseHandle(event);
}

TEST(SimEvents, BadHandlesAndTheFailureKnob) {
  sim::SimCore sim;
  // The knob fails one call only; the same name then succeeds, so the failed call left nothing in
  // the way.
  sim.FailNextCreateEvent();
  EXPECT_EQ(sim.CreateEvent(true, false, u"X"), nullptr);
  platform::Handle event = sim.CreateEvent(true, false, u"X");
  ASSERT_NE(event, nullptr);
  sim.CloseHandle(event);
  EXPECT_FALSE(sim.SetEvent(event));
  EXPECT_FALSE(sim.ResetEvent(nullptr));
  EXPECT_EQ(sim.WaitForSingleObject(event, 10), platform::kWaitFailed);
  EXPECT_EQ(sim.WaitForSingleObject(nullptr, 10), platform::kWaitFailed);
  // Waits on a closed or null handle fail at once and use none of their 10 ms.
  EXPECT_EQ(sim.clock().Now(), 0u);
  // INVALID_HANDLE_VALUE is the process itself, which has not ended.
  EXPECT_EQ(sim.WaitForSingleObject(platform::InvalidHandle(), 10), platform::kWaitTimeout);
  // The wait on the process handle was a real one, so its 10 ms did pass.
  EXPECT_EQ(sim.clock().Now(), 10u);
}

TEST(SimEvents, ThreadStartedOutsideTheSimTakesPart) {
  sim::SimCore sim;
  platform::Handle event = sim.CreateEvent(true, false, nullptr);
  std::uint64_t setAt = 0;
  // Reserved before it starts, so the clock cannot jump before the thread gets going.
  sim.clock().Reserve();
  std::thread outside([&] {
    // The new thread takes over the place reserved for it before it first sleeps, and gives it up
    // with Detach when it is done with the clock.
    sim.clock().Claim();
    sim.Sleep(400);
    setAt = sim.clock().Now();
    sim.SetEvent(event);
    sim.clock().Detach();
  });
  // If the clock had jumped to this wait's limit first, the wait would time out and the thread's
  // sleep would end far later than 400.
  EXPECT_EQ(sim.WaitForSingleObject(event, 100000), platform::kWaitObject0);
  outside.join();
  // setAt is a plain variable, so it is read only after the join.
  EXPECT_EQ(setAt, 400u);
  sim.CloseHandle(event);
}

}  // namespace

}  // namespace nv::tests
