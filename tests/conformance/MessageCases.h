// Cases for thread messages and the hidden window: when a thread has a queue, the order messages come in, who destroys a window.
//
// Each case runs on a thread of its own, started for it, so that no queue is left from another
// case; helper threads hand over with events, and every wait is for another thread's step.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

// Values from WM_APP up are left to applications, so no system message can be taken for one of
// these. They appear as 32769 and 32770 in the expected texts.
inline constexpr std::uint32_t kFirst = 0x8001, kSecond = 0x8002;  // WM_APP + 1, + 2

// Starts body on a thread of the platform's; Join waits for it and closes its handle.
inline platform::Handle StartThread(Steps& s, std::function<void()> body, platform::ThreadId* id = nullptr) {
  // The function moves to the heap because the new thread gets only a raw pointer and may still be
  // running when StartThread has returned and its parameter is gone.
  auto* heap = new std::function<void()>(std::move(body));
  const platform::Handle thread = s.p.process.BeginThread(
      [](void* raw) {
        // The new thread takes ownership here, so the function object is freed when the body ends,
        // also by an exception.
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(raw));
        (*fn)();
      },
      heap, id);
  // No thread started, so nobody else will free it.
  if (thread == nullptr) delete heap;
  return thread;
}
// Does nothing for a thread that failed to start. Otherwise the handle is closed and must not be
// used again. The cases read what a helper wrote into their locals only after this has returned.
inline void Join(Steps& s, platform::Handle thread) {
  if (thread == nullptr) return;
  s.p.sync.WaitForSingleObject(thread, platform::kInfinite);
  s.p.sync.CloseHandle(thread);
}
// Manual reset, so a signal given before the other side waits is not lost. The case closes the
// handle itself.
inline platform::Handle NewSignal(Steps& s) { return s.p.sync.CreateEvent(true, false, nullptr); }
// There is no time-out: a case that forgets to set the event hangs.
inline void Await(Steps& s, platform::Handle event) { s.p.sync.WaitForSingleObject(event, platform::kInfinite); }

// GetMessage once: "32769 1 10" (message, wParam, lParam) or "quit 7".
inline std::string Take(platform::IMessages& messages) {
  platform::Message m;
  // GetMessage blocks until there is a message. It returns 0 for WM_QUIT, whose wParam is the exit
  // code, and -1 for an error.
  const int got = messages.GetMessage(&m);
  if (got == 0) return "quit " + std::to_string(m.wParam);
  if (got < 0) return "error";
  return std::to_string(m.message) + " " + std::to_string(m.wParam) + " " + std::to_string(m.lParam) +
         (m.window ? " to a window" : "");
}

// The case's body on a fresh thread; it ends before the case does.
inline Case MessageCase(const char* name, std::function<void(Steps&)> body, const char* expected, Mark mark = {}) {
  // The body is copied into the stored lambda because it runs long after this call. The thread may
  // take it by reference, since Join keeps this frame alive until the thread has ended.
  return {name,
          [body](Steps& s) {
            Join(s, StartThread(s, [&s, &body] { body(s); }));
          },
          expected, mark};
}

inline const std::vector<Case>& MessageCases() {
  static const std::vector<Case> cases = {
      MessageCase("a post to a thread that has made no message or window call", [](Steps& s) {
        // The handshake used by several cases: ready says that the helper has got to the state
        // under test, go keeps it alive until the post has been made.
        const platform::Handle ready = NewSignal(s), go = NewSignal(s);
        platform::ThreadId id = 0;
        const platform::Handle helper = StartThread(s, [&] {
          // Event calls give a thread no message queue, so the helper still has none when the post
          // is tried.
          s.p.sync.SetEvent(ready);
          Await(s, go);
        }, &id);
        // Without this wait the post could come before the helper has run at all.
        Await(s, ready);
        s.Ok(s.p.messages.PostThreadMessage(id, kFirst, 0, 0));
        s.p.sync.SetEvent(go);
        Join(s, helper);
        s.p.sync.CloseHandle(ready);
        s.p.sync.CloseHandle(go);
      }, "fail"),
      MessageCase("a post to a thread that has made a hidden window", [](Steps& s) {
        const platform::Handle ready = NewSignal(s), go = NewSignal(s);
        platform::ThreadId id = 0;
        std::string seen;
        const platform::Handle helper = StartThread(s, [&] {
          // Making the window gives the thread its queue. This has to come before ready is set, or
          // the post could find no queue.
          const platform::WindowHandle window = s.p.messages.CreateHiddenWindow(u"Conformance", nullptr);
          s.p.sync.SetEvent(ready);
          Await(s, go);
          seen = Take(s.p.messages);
          s.p.messages.DestroyWindow(window);
        }, &id);
        Await(s, ready);
        s.Ok(s.p.messages.PostThreadMessage(id, kFirst, 5, 6));
        s.p.sync.SetEvent(go);
        Join(s, helper);
        // The helper only fills seen; the case notes it after Join. That keeps the notes on one
        // thread and in a fixed order.
        s.Note(seen);
        s.p.sync.CloseHandle(ready);
        s.p.sync.CloseHandle(go);
      }, "ok, 32769 5 6"),
      MessageCase("a post to a thread that has posted itself a quit", [](Steps& s) {
        const platform::Handle ready = NewSignal(s), go = NewSignal(s);
        platform::ThreadId id = 0;
        std::string seen;
        const platform::Handle helper = StartThread(s, [&] {
          // Asking for a quit is enough to give the thread a queue, without any window.
          s.p.messages.PostQuitMessage(3);
          s.p.sync.SetEvent(ready);
          Await(s, go);
          seen = Take(s.p.messages);
          // The quit was asked for first but is taken second: it is handed out only once no posted
          // message is left.
          seen += ", " + Take(s.p.messages);
        }, &id);
        Await(s, ready);
        s.Ok(s.p.messages.PostThreadMessage(id, kFirst, 0, 0));
        s.p.sync.SetEvent(go);
        Join(s, helper);
        s.Note(seen);
        s.p.sync.CloseHandle(ready);
        s.p.sync.CloseHandle(go);
      }, "ok, 32769 0 0, quit 3"),
      MessageCase("a thread's post to itself as its first call", [](Steps& s) {
        const platform::ThreadId self = s.p.process.GetCurrentThreadId();
        s.Ok(s.p.messages.PostThreadMessage(self, kFirst, 0, 0));
        s.p.messages.PostQuitMessage(0);
        std::string seen = Take(s.p.messages);
        // If the post did not arrive, the quit is the first and only message, and a second
        // GetMessage would block for good. So it is called only when something else came first.
        if (seen.rfind("quit", 0) != 0) seen += ", " + Take(s.p.messages);
        s.Note(seen);
      }, "ok, 32769 0 0, quit 0"),
      MessageCase("a post to a thread that has ended", [](Steps& s) {
        platform::ThreadId id = 0;
        // The helper makes a window so that it does have a queue while it lives. After Join it has
        // ended, so the failed post is due to that and not to a missing queue.
        Join(s, StartThread(s, [&] {
          s.p.messages.DestroyWindow(s.p.messages.CreateHiddenWindow(u"Conformance", nullptr));
        }, &id));
        s.Ok(s.p.messages.PostThreadMessage(id, kFirst, 0, 0));
      }, "fail"),
      MessageCase("a post to thread 0", [](Steps& s) { s.Ok(s.p.messages.PostThreadMessage(0, kFirst, 0, 0)); },
                  "fail",
                  WineDiffers("ok", "Wine takes thread 0 for a thread that is exiting and reports success; Windows "
                                    "fails with ERROR_INVALID_THREAD_ID")),
      MessageCase("posted messages come in order, the quit after them all", [](Steps& s) {
        const platform::ThreadId self = s.p.process.GetCurrentThreadId();
        // The window is there to give this thread its queue before the posts.
        const platform::WindowHandle window = s.p.messages.CreateHiddenWindow(u"Conformance", nullptr);
        s.Ok(s.p.messages.PostThreadMessage(self, kFirst, 1, 10));
        // Posted between the two messages, yet expected last. The loop below takes exactly three,
        // as a fourth GetMessage would block.
        s.p.messages.PostQuitMessage(7);
        s.Ok(s.p.messages.PostThreadMessage(self, kSecond, 2, 20));
        for (int i = 0; i < 3; ++i) s.Note(Take(s.p.messages));
        s.p.messages.DestroyWindow(window);
      }, "ok, ok, 32769 1 10, 32770 2 20, quit 7"),
      MessageCase("WM_QUIT posted as a thread message ends the loop", [](Steps& s) {
        const platform::ThreadId self = s.p.process.GetCurrentThreadId();
        const platform::WindowHandle window = s.p.messages.CreateHiddenWindow(u"Conformance", nullptr);
        // Here WM_QUIT is an ordinary posted message with 4 as its wParam; GetMessage still
        // returns 0 for it, so Take reads it as a quit.
        s.Ok(s.p.messages.PostThreadMessage(self, platform::kWmQuit, 4, 0));
        s.Note(Take(s.p.messages));
        s.p.messages.DestroyWindow(window);
      }, "ok, quit 4"),
      MessageCase("a thread message dispatches to no window", [](Steps& s) {
        const platform::ThreadId self = s.p.process.GetCurrentThreadId();
        const platform::WindowHandle window = s.p.messages.CreateHiddenWindow(u"Conformance", nullptr);
        s.p.messages.PostThreadMessage(self, kFirst, 0, 0);
        platform::Message m;
        s.Note(std::to_string(s.p.messages.GetMessage(&m)));
        s.Note(m.window == nullptr ? "no window" : "a window");
        // With no window in the message there is no window procedure to call, and the result is 0.
        s.Note(std::to_string(s.p.messages.DispatchMessage(m)));
        s.p.messages.DestroyWindow(window);
      }, "1, no window, 0"),
      MessageCase("the queue outlives the thread's window", [](Steps& s) {
        const platform::ThreadId self = s.p.process.GetCurrentThreadId();
        // The window is gone before the post, but the queue belongs to the thread and stays.
        s.Ok(s.p.messages.DestroyWindow(s.p.messages.CreateHiddenWindow(u"Conformance", nullptr)));
        s.Ok(s.p.messages.PostThreadMessage(self, kFirst, 0, 0));
        s.Note(Take(s.p.messages));
      }, "ok, ok, 32769 0 0"),
      MessageCase("a message from another thread", [](Steps& s) {
        const platform::ThreadId self = s.p.process.GetCurrentThreadId();
        const platform::WindowHandle window = s.p.messages.CreateHiddenWindow(u"Conformance", nullptr);
        bool posted = false;
        // Join comes before the Take below, so the message is already in the queue and posted has
        // its final value.
        Join(s, StartThread(s, [&] { posted = s.p.messages.PostThreadMessage(self, kSecond, 8, 9); }));
        s.Ok(posted);
        s.Note(Take(s.p.messages));
        s.p.messages.DestroyWindow(window);
      }, "ok, 32770 8 9"),
      MessageCase("only the thread that made a window destroys it", [](Steps& s) {
        const platform::WindowHandle window = s.p.messages.CreateHiddenWindow(u"Conformance", nullptr);
        // Starts as true, so that a helper that never ran can't pass for the expected "fail".
        bool destroyedThere = true;
        Join(s, StartThread(s, [&] { destroyedThere = s.p.messages.DestroyWindow(window); }));
        s.Ok(destroyedThere);
        s.Ok(s.p.messages.DestroyWindow(window));
        // The owner's first call has already destroyed the window, so the handle is no longer
        // valid.
        s.Ok(s.p.messages.DestroyWindow(window));
      }, "fail, ok, fail"),
  };
  return cases;
}

}  // namespace nv::tests::conformance
