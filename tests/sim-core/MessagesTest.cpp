// Message queues, the hidden window and broadcasts of the simulated process.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "SimTestSupport.h"

namespace nv::tests {
namespace {

// Keeps the bytes behind a message and not their address, so they can be compared after the
// message has been dispatched.
struct Recorded {
  std::uint32_t message;
  std::uintptr_t wParam;
  std::vector<std::uint8_t> record;
};

// Notes the messages it receives but claims only one number as handled. The result 42 tells its
// own answer from the default 0.
class RecordingHandler : public platform::IWindowHandler {
 public:
  explicit RecordingHandler(std::uint32_t handles) : handles_(handles) {}
  bool HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                     std::intptr_t* result) override {
    Recorded r{message, wParam, {}};
    if (lParam) {
      const auto* p = reinterpret_cast<const std::uint8_t*>(lParam);
      // The length is fixed, so a non-zero lParam must point to at least 12 readable bytes.
      r.record.assign(p, p + 12);
    }
    // Noted before the decision below, so that unhandled messages are seen as well.
    seen.push_back(r);
    if (message != handles_) return false;
    *result = 42;
    return true;
  }
  std::vector<Recorded> seen;

 private:
  std::uint32_t handles_;
};

TEST(SimMessages, PostedMessagesArriveInOrderThenQuit) {
  sim::SimCore sim;
  const platform::ThreadId self = sim.GetCurrentThreadId();
  EXPECT_TRUE(sim.PostThreadMessage(self, 0x8001, 1, 10));
  // The quit is held back until the queue is empty, so it does not take a place between the two
  // posts.
  sim.PostQuitMessage(7);
  EXPECT_TRUE(sim.PostThreadMessage(self, 0x8002, 2, 20));  // posted after the quit, still first
  platform::Message m;
  ASSERT_EQ(sim.GetMessage(&m), 1);
  EXPECT_EQ(m.message, 0x8001u);
  EXPECT_EQ(m.lParam, 10);
  ASSERT_EQ(sim.GetMessage(&m), 1);
  EXPECT_EQ(m.message, 0x8002u);
  // A return of 0 marks the quit, and the exit code 7 arrives in wParam.
  ASSERT_EQ(sim.GetMessage(&m), 0);
  EXPECT_EQ(m.message, platform::kWmQuit);
  EXPECT_EQ(m.wParam, 7u);
  // The message names no window, so no handler is called and the result is 0.
  EXPECT_EQ(sim.DispatchMessage(m), 0);
}

TEST(SimMessages, PostToUnknownOrEndedThreadFails) {
  sim::SimCore sim;
  EXPECT_FALSE(sim.PostThreadMessage(0x7777, 0x8001, 0, 0));
  platform::ThreadId id = 0;
  platform::Handle thread = StartThread(sim, [] {}, &id);
  // The thread must have ended before the post. Its handle is still open, which does not keep its
  // queue alive.
  sim.WaitForSingleObject(thread, platform::kInfinite);
  EXPECT_FALSE(sim.PostThreadMessage(id, 0x8001, 0, 0));
  sim.CloseHandle(thread);
}

TEST(SimMessages, WorkerPostsQuitToAWaitingMainThread) {
  sim::SimCore sim;
  const platform::ThreadId main = sim.GetCurrentThreadId();
  platform::Handle worker = StartThread(sim, [&] {
    // The main thread is blocked in GetMessage meanwhile, so the clock can jump straight to 2000.
    sim.Sleep(2000);
    // A quit sent as a plain post has the same effect as PostQuitMessage: the receiver's
    // GetMessage returns 0.
    sim.PostThreadMessage(main, platform::kWmQuit, 0, 0);
  });
  platform::Message m;
  EXPECT_EQ(sim.GetMessage(&m), 0);
  EXPECT_EQ(sim.clock().Now(), 2000u);
  sim.WaitForSingleObject(worker, platform::kInfinite);
  sim.CloseHandle(worker);
}

TEST(SimMessages, BroadcastReachesEveryTopLevelWindowWithACopyOfTheRecord) {
  sim::SimCore sim;
  RecordingHandler mainHandler(platform::kWmDeviceChange);
  platform::WindowHandle mainWindow = sim.CreateHiddenWindow(u"PCDevTrackWnd", &mainHandler);
  ASSERT_NE(mainWindow, nullptr);
  EXPECT_EQ(sim.WindowName(mainWindow), u"PCDevTrackWnd");

  // A second window on another thread gets its own copy on its own queue.
  RecordingHandler otherHandler(0);
  platform::Handle ready = sim.CreateEvent(false, false, nullptr);
  platform::Handle otherDone = sim.CreateEvent(false, false, nullptr);
  platform::Handle other = StartThread(sim, [&] {
    platform::WindowHandle w = sim.CreateHiddenWindow(u"Other", &otherHandler);
    // Announces the window only once it exists; a broadcast sent earlier would miss it.
    sim.SetEvent(ready);
    platform::Message m;
    // Takes a single message and then destroys the window, which is why one window is left at the
    // end.
    if (sim.GetMessage(&m) > 0) {
      EXPECT_EQ(sim.DispatchMessage(m), 0);  // unhandled: default result
    }
    sim.DestroyWindow(w);
    sim.SetEvent(otherDone);
  });
  ASSERT_EQ(sim.WaitForSingleObject(ready, platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(sim.TopLevelWindows().size(), 2u);

  std::vector<Recorded> observed;
  sim.SetBroadcastObserver([&](std::uint32_t message, std::uintptr_t wParam, const std::vector<std::uint8_t>& r) {
    observed.push_back({message, wParam, r});
  });
  // The first byte equals the length of the record. The drive goes into byte 8 as a bit mask
  // counted from A, so E is bit 4, or 0x10.
  std::uint8_t record[12] = {12, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0};
  record[8] = 0x10;  // unit mask E:
  sim.Broadcast(platform::kWmDeviceChange, 0x8000, record, sizeof record);
  std::memset(record, 0xEE, sizeof record);  // the sender's buffer is not what arrives

  platform::Message m;
  // The message is fetched after the sender's buffer was overwritten, so the right bytes can only
  // come from a copy.
  ASSERT_EQ(sim.GetMessage(&m), 1);
  EXPECT_EQ(m.window, mainWindow);
  EXPECT_EQ(sim.DispatchMessage(m), 42);
  // The other thread must have dispatched its message before the list it filled is read here.
  ASSERT_EQ(sim.WaitForSingleObject(otherDone, platform::kInfinite), platform::kWaitObject0);

  // Both windows and the observer must have seen the broadcast exactly once and with the same
  // bytes.
  for (const auto* seen : {&mainHandler.seen, &otherHandler.seen, &observed}) {
    ASSERT_EQ(seen->size(), 1u);
    EXPECT_EQ(seen->front().message, platform::kWmDeviceChange);
    EXPECT_EQ(seen->front().wParam, 0x8000u);
    ASSERT_EQ(seen->front().record.size(), 12u);
    EXPECT_EQ(seen->front().record[8], 0x10);
    EXPECT_EQ(seen->front().record[0], 12);
  }
  sim.WaitForSingleObject(other, platform::kInfinite);
  EXPECT_EQ(sim.TopLevelWindows().size(), 1u);
  EXPECT_TRUE(sim.DestroyWindow(mainWindow));
  EXPECT_FALSE(sim.DestroyWindow(mainWindow));
  for (platform::Handle h : {ready, otherDone, other}) sim.CloseHandle(h);
}

TEST(SimMessages, OnlyTheOwnerDestroysAWindowAndItsEndDestroysThem) {
  sim::SimCore sim;
  RecordingHandler handler(0);
  platform::WindowHandle mine = sim.CreateHiddenWindow(u"Mine", &handler);
  platform::WindowHandle theirs = nullptr;
  bool destroyedMine = true;
  platform::Handle thread = StartThread(sim, [&] {
    // Runs on a thread that did not create the window, so the call must fail and leave it
    // standing.
    destroyedMine = sim.DestroyWindow(mine);
    // Never destroyed explicitly: the end of the thread has to do it, and the list below then
    // holds only the other window.
    theirs = sim.CreateHiddenWindow(u"Theirs", &handler);
  });
  sim.WaitForSingleObject(thread, platform::kInfinite);
  EXPECT_FALSE(destroyedMine);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(sim.TopLevelWindows(), std::vector<platform::WindowHandle>{mine});
  // A message for a window that is gone reaches no one.
  EXPECT_EQ(sim.DispatchMessage(platform::Message{theirs, 0x8001, 0, 0}), 0);
  // Both windows share this handler, so an empty list shows that the message was not passed on to
  // the surviving one either.
  EXPECT_TRUE(handler.seen.empty());
  sim.DestroyWindow(mine);
  sim.CloseHandle(thread);
}

}  // namespace

}  // namespace nv::tests
