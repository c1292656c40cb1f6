// The simulated PC's clock: virtual milliseconds that jump ahead whenever every simulated thread waits.
//
// Virtual mode (the default): participant threads are the threads started through the sim and the
// threads holding a Participant. A participant that waits through Wait() (events, thread handles,
// Sleep, GetMessage all do) is blocked; when every participant is blocked, the clock jumps to the
// earliest deadline (a wait's time-out or a scheduled timer), runs the timers that are due and wakes
// the waiters whose time is up. A thread made ready by a state change (Wake()) counts as running
// from that moment, so no jump can happen while the work it was given is pending. Every participant
// blocked with nothing to wait for is a simulated deadlock: the process aborts, naming the waits.
//
// Realtime mode: virtual time follows the steady clock times a speed factor, timers fire from an
// internal thread, and no thread needs to be a participant (real Win32 threads may use the sim).
//
// Every sim object that threads wait on keeps its state under the clock's one mutex (Lock()), changes
// it with the lock held and then calls Wake(lock).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nv::sim {

class VirtualClock {
 public:
  using TimerId = std::uint64_t;
  static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

  // Virtual mode.
  VirtualClock();
  // Realtime mode: one real millisecond is `speed` virtual milliseconds (speed > 0).
  explicit VirtualClock(double speed);
  VirtualClock(bool realtime, double speed);  // either mode; speed matters in realtime mode only
  ~VirtualClock();
  VirtualClock(const VirtualClock&) = delete;
  VirtualClock& operator=(const VirtualClock&) = delete;

  // Virtual milliseconds since the clock was made.
  std::uint64_t Now() const;

  // Runs callback once, delayMs virtual milliseconds from now. Callbacks may call any sim API that
  // does not block (set events, post messages, broadcast, schedule); they run without the lock held,
  // on a participant thread (virtual mode) or the timer thread (realtime mode), so they must not
  // make calls about the calling thread (PostQuitMessage, GetCurrentThreadId, window creation).
  TimerId Schedule(std::uint64_t delayMs, std::function<void()> callback);
  // False when the timer already ran or was cancelled.
  bool Cancel(TimerId id);
  void CancelAll();

  // Makes the calling thread a participant for its lifetime. A thread attaches to a clock once.
  class Participant {
   public:
    explicit Participant(VirtualClock& clock);
    ~Participant();
    Participant(const Participant&) = delete;
    Participant& operator=(const Participant&) = delete;

   private:
    VirtualClock& clock_;
  };
  // The same without RAII, for the calling thread.
  void Attach();
  void Detach();
  // For a thread about to be started: Reserve() in the creator counts it as a running participant
  // from that moment; the new thread calls Claim() first (no second count) and Detach() at its end.
  void Reserve();
  void Claim();
  bool IsParticipant() const;  // the calling thread

  // ---- Waiting: for sim objects built on the clock ----

  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(mutex_); }
  // With lock held (from Lock()): waits until tryAcquire() returns true or timeoutMs virtual
  // milliseconds have passed (kInfinite: no time-out). tryAcquire runs under the lock, from the
  // waiting thread or from the thread that calls Wake(); it consumes what it acquires (an auto-reset
  // event resets itself there). `what` names the wait in the deadlock report. Returns true when
  // acquired, false on time-out. A non-participant that waits counts as a participant meanwhile.
  bool Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& tryAcquire,
            std::uint32_t timeoutMs, const std::string& what);
  // With lock held: after a change of state, lets each waiter whose tryAcquire now succeeds run.
  void Wake(std::unique_lock<std::mutex>& lock);
  // A participant's sleep on virtual time. Sleep(0) only yields.
  void Sleep(std::uint32_t milliseconds);

  // Called on a simulated deadlock with the report, without the lock; it may break the deadlock by
  // signalling a waiter (tests of the clock do). If nothing runs afterwards the process aborts.
  void SetDeadlockHandler(std::function<void(const std::string& report)> handler);

 private:
  struct Waiter;
  struct Timer {
    TimerId id;
    std::function<void()> callback;
  };
  using TimerKey = std::pair<std::uint64_t, TimerId>;  // due time, then order of scheduling

  std::uint64_t NowLocked() const;
  void DetachLocked(std::unique_lock<std::mutex>& lock);
  // Virtual mode, lock held: while no participant runs, jump to the next deadline and fire it.
  void AdvanceWhileIdle(std::unique_lock<std::mutex>& lock);
  void RunTimerThread();

  const bool realtime_;
  const double speed_;
  const std::chrono::steady_clock::time_point start_;

  mutable std::mutex mutex_;
  std::uint64_t now_ = 0;  // virtual mode
  int participants_ = 0;
  int running_ = 0;  // participants neither blocked nor counted as blocked
  bool advancing_ = false;
  std::vector<Waiter*> waiters_;
  std::map<TimerKey, Timer> timers_;
  std::map<TimerId, TimerKey> timerKeys_;
  TimerId nextTimerId_ = 1;
  std::function<void(const std::string&)> deadlockHandler_;

  // Realtime mode.
  std::condition_variable timerWake_;
  bool stopping_ = false;
  std::thread timerThread_;
};

}  // namespace nv::sim
