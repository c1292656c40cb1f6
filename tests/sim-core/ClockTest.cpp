// The virtual clock: jumps when every participant waits, timers, the signal-versus-jump race, deadlocks, realtime mode.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "SimTestSupport.h"
#include "VirtualClock.h"

namespace nv::tests {
namespace {

// This thread is the only one in the simulation, so once it waits nothing can happen before the
// time-out. The clock jumps there, and two virtual minutes pass without being waited for.
TEST(VirtualClock, LongWaitWithNothingElseRunningReturnsAtOnce) {
  sim::SimCore sim;
  platform::Handle event = sim.CreateEvent(true, false, nullptr);
  EXPECT_EQ(sim.WaitForSingleObject(event, 120000), platform::kWaitTimeout);
  EXPECT_EQ(sim.clock().Now(), 120000u);
  // Sleep moves the same clock on from where the wait left it: 120000 + 2500 = 122500.
  sim.Sleep(2500);
  EXPECT_EQ(sim.clock().Now(), 122500u);
  sim.CloseHandle(event);
}

TEST(VirtualClock, TimerWakesAWaiterAtItsTime) {
  sim::SimCore sim;
  platform::Handle event = sim.CreateEvent(true, false, nullptr);
  std::uint64_t firedAt = 0;
  // The callback runs while this thread is blocked in the wait. The clock stops at the timer
  // because 3000 comes before the time-out at 120000, and the event set there ends the wait as
  // signalled.
  sim.clock().Schedule(3000, [&] {
    firedAt = sim.clock().Now();
    sim.SetEvent(event);
  });
  EXPECT_EQ(sim.WaitForSingleObject(event, 120000), platform::kWaitObject0);
  EXPECT_EQ(firedAt, 3000u);
  EXPECT_EQ(sim.clock().Now(), 3000u);
  sim.CloseHandle(event);
}

TEST(VirtualClock, TimersFireInOrderAndCancelledOnesNever) {
  sim::VirtualClock clock;
  // There is no SimCore around this clock, so the thread registers itself as a participant for the
  // length of the test.
  sim::VirtualClock::Participant self(clock);
  std::vector<int> order;
  // Scheduled out of order on purpose. The timer at 10 must overtake this one, and the two at 20
  // must keep the order in which they were scheduled.
  clock.Schedule(20, [&] { order.push_back(2); });
  clock.Schedule(10, [&] { order.push_back(1); });
  clock.Schedule(20, [&] { order.push_back(3); });
  // Its time lies inside the sleep below, so a cancellation that did not work would put 99 into
  // the list.
  const auto cancelled = clock.Schedule(15, [&] { order.push_back(99); });
  EXPECT_TRUE(clock.Cancel(cancelled));
  // A timer can be cancelled once; afterwards its identifier no longer finds anything.
  EXPECT_FALSE(clock.Cancel(cancelled));
  clock.Sleep(100);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  // The clock goes on to the end of the sleep and does not stay at the last timer, at 20.
  EXPECT_EQ(clock.Now(), 100u);
}

TEST(VirtualClock, TimerMayScheduleAnother) {
  sim::VirtualClock clock;
  sim::VirtualClock::Participant self(clock);
  std::uint64_t second = 0;
  // The inner delay counts from the moment the outer callback runs, so it fires at 10 + 5 = 15,
  // still within the sleep. Schedule must therefore be callable from inside a callback.
  clock.Schedule(10, [&] { clock.Schedule(5, [&] { second = clock.Now(); }); });
  clock.Sleep(50);
  EXPECT_EQ(second, 15u);
}

// The signalled thread must count as running from the SetEvent on: were it counted only once
// scheduled, the clock could jump to its time-out while it has not yet woken.
TEST(VirtualClock, SignalRacingATimeJumpWins) {
  sim::SimCore sim;
  // Both events reset themselves when a wait takes the signal, so a signal serves one round and
  // the two threads take strict turns.
  platform::Handle go = sim.CreateEvent(false, false, nullptr);
  platform::Handle done = sim.CreateEvent(false, false, nullptr);
  std::atomic<int> late{0};
  constexpr int kRounds = 200;
  platform::Handle worker = StartThread(sim, [&] {
    for (int i = 0; i < kRounds; ++i) {
      const std::uint64_t before = sim.clock().Now();
      // A round is late if the wait timed out or if time moved at all during it. The second check
      // also catches a jump that happened although the signal still arrived.
      if (sim.WaitForSingleObject(go, 1000) != platform::kWaitObject0 || sim.clock().Now() != before) ++late;
      sim.SetEvent(done);
    }
  });
  for (int i = 0; i < kRounds; ++i) {
    sim.SetEvent(go);
    // Blocks at once: the worker is the only one left to run.
    EXPECT_EQ(sim.WaitForSingleObject(done, 5000), platform::kWaitObject0);
  }
  // The worker must have ended before its count is read, or the last round could be missing.
  EXPECT_EQ(sim.WaitForSingleObject(worker, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(late.load(), 0);
  // After 200 rounds the clock has not moved, so none of the 1000 or 5000 time-outs was ever
  // jumped to.
  EXPECT_EQ(sim.clock().Now(), 0u);
  sim.CloseHandle(worker);
  sim.CloseHandle(go);
  sim.CloseHandle(done);
}

TEST(VirtualClock, PostedMessageRacingATimeJumpWins) {
  sim::SimCore sim;
  platform::Handle done = sim.CreateEvent(false, false, nullptr);
  platform::ThreadId workerId = 0;
  std::atomic<int> late{0};
  platform::Handle ready = sim.CreateEvent(false, false, nullptr);
  platform::Handle worker = StartThread(
      sim,
      [&] {
        // A window call first: the thread has its queue before the first post can come.
        const platform::WindowHandle window = sim.CreateHiddenWindow(u"Worker", nullptr);
        // Set only once the window exists; the test's thread holds back its first post until then.
        sim.SetEvent(ready);
        platform::Message message;
        // The quit message makes GetMessage return 0, which ends the loop and lets the thread
        // finish.
        while (sim.GetMessage(&message) > 0) {
          // The message carries the time at which it was posted, so any difference means the clock
          // jumped while the message was on its way.
          if (sim.clock().Now() != static_cast<std::uint64_t>(message.wParam)) ++late;
          sim.SetEvent(done);
        }
        sim.DestroyWindow(window);
      },
      &workerId);
  ASSERT_EQ(sim.WaitForSingleObject(ready, platform::kInfinite), platform::kWaitObject0);
  // A far timer gives the clock somewhere to jump to.
  sim.clock().Schedule(1000000, [] {});
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(sim.PostThreadMessage(workerId, 0x8001, static_cast<std::uintptr_t>(sim.clock().Now()), 0));
    // If the post did not make the worker count as running at once, the clock could jump these 10
    // milliseconds and the wait would time out.
    EXPECT_EQ(sim.WaitForSingleObject(done, 10), platform::kWaitObject0);
  }
  ASSERT_TRUE(sim.PostThreadMessage(workerId, platform::kWmQuit, 0, 0));
  sim.WaitForSingleObject(worker, platform::kInfinite);
  EXPECT_EQ(late.load(), 0);
  sim.CloseHandle(worker);
  sim.CloseHandle(done);
  sim.CloseHandle(ready);
}

TEST(VirtualClock, JumpWaitsForEveryParticipant) {
  sim::SimCore sim;
  std::uint64_t workerWokeAt = 0;
  platform::Handle worker = StartThread(sim, [&] {
    sim.Sleep(700);
    workerWokeAt = sim.clock().Now();
    sim.Sleep(100);
  });
  // Both threads sleep, and the nearer wake-up decides: the clock stops at 300, not at the
  // worker's 700.
  sim.Sleep(300);
  EXPECT_EQ(sim.clock().Now(), 300u);
  // A wait without a time-out gives the clock no target, so only the worker's sleeps move it on,
  // first to 700 and then to 800.
  EXPECT_EQ(sim.WaitForSingleObject(worker, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(workerWokeAt, 700u);
  EXPECT_EQ(sim.clock().Now(), 800u);
  sim.CloseHandle(worker);
}

TEST(VirtualClock, DeadlockIsReportedWithTheBlockedWaits) {
  sim::SimCore sim;
  // The name is given so that the report can say which wait is stuck.
  platform::Handle event = sim.CreateEvent(true, false, u"NeverSet");
  std::string report;
  // The handler breaks the deadlock so the test can go on; without one the process aborts.
  sim.clock().SetDeadlockHandler([&](const std::string& text) {
    report = text;
    sim.SetEvent(event);
  });
  // No timer is pending, no other thread runs and the wait has no time-out, so time has nowhere to
  // go. The handler's signal then lets this same wait succeed.
  EXPECT_EQ(sim.WaitForSingleObject(event, platform::kInfinite), platform::kWaitObject0);
  EXPECT_NE(report.find("deadlock"), std::string::npos) << report;
  EXPECT_NE(report.find("NeverSet"), std::string::npos) << report;
  sim.CloseHandle(event);
}

TEST(VirtualClockDeathTest, DeadlockAbortsWithoutAHandler) {
  // In this style the death test starts the test program afresh for the child instead of only
  // forking, which matters in a program that may have other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The pattern lets line breaks stand between the headline and the event's name, since a dot
  // alone need not match them.
  EXPECT_DEATH(
      {
        sim::SimCore sim;
        platform::Handle event = sim.CreateEvent(true, false, u"Forgotten");
        sim.WaitForSingleObject(event, platform::kInfinite);
      },
      "simulated deadlock(.|\n)*Forgotten");
}

TEST(VirtualClock, RealtimeModeFiresTimersFromItsOwnThread) {
  // A thousand virtual milliseconds per real one: the waits below take about a millisecond.
  sim::SimCore sim(sim::SimCore::Options{true, 1000.0});
  platform::Handle event = sim.CreateEvent(false, false, nullptr);
  // An infinite wait is no deadlock here: 200 virtual milliseconds last about 0.2 real ones, and
  // the timer fires without this thread's help.
  sim.clock().Schedule(200, [&] { sim.SetEvent(event); });
  EXPECT_EQ(sim.WaitForSingleObject(event, platform::kInfinite), platform::kWaitObject0);
  // Only a lower bound can be checked, because real time runs on between the timer and this line.
  EXPECT_GE(sim.clock().Now(), 200u);
  // The first wait used up the signal, so this one finds the event unset and runs into its
  // time-out.
  EXPECT_EQ(sim.WaitForSingleObject(event, 300), platform::kWaitTimeout);
  sim.CloseHandle(event);
}

}  // namespace

}  // namespace nv::tests
