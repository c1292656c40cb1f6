// The simulated PC's clock: participant accounting, time jumps, timers, deadlock reports, realtime mode.
#include "VirtualClock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace nv::sim {

namespace {
// The clocks the calling thread takes part in (a thread may take part in several worlds). Kept
// trivially destructible, so a clock destroyed after the thread's storage (a simulated PC with
// static storage, destroyed after the main thread's thread_locals) can still detach.
struct ParticipatingClocks {
  static constexpr std::size_t kMax = 16;
  const VirtualClock* clocks[kMax];
  std::size_t count;

  const VirtualClock** begin() { return clocks; }
  const VirtualClock** end() { return clocks + count; }
  void push_back(const VirtualClock* clock) {
    // Dropping the entry instead would make IsParticipant false for a thread that is counted, and
    // Wait would then count it a second time as a visitor.
    if (count == kMax) {
      std::fprintf(stderr, "simulated clock: a thread takes part in more than %zu clocks\n", kMax);
      std::abort();
    }
    clocks[count++] = clock;
  }
  void erase(const VirtualClock** at) {
    std::copy(at + 1, end(), at);
    --count;
  }
};
thread_local ParticipatingClocks tParticipating{};

ParticipatingClocks& Participating() { return tParticipating; }
}  // namespace

// Lives on the stack of Wait and points at that call's arguments, so it must leave waiters_ before
// Wait returns. Whoever finishes it removes it and sets done; done without acquired means the
// deadline passed. Its own condition variable lets one thread be woken without disturbing the
// rest.
struct VirtualClock::Waiter {
  Waiter(const std::function<bool()>* acquire, bool timed, std::uint64_t due, const std::string* name)
      : tryAcquire(acquire), hasDeadline(timed), deadline(due), what(name) {}
  const std::function<bool()>* tryAcquire;
  bool hasDeadline;
  std::uint64_t deadline;
  const std::string* what;
  bool done = false;
  bool acquired = false;
  std::condition_variable cv;
};

VirtualClock::VirtualClock() : VirtualClock(false, 1.0) {}

VirtualClock::VirtualClock(double speed) : VirtualClock(true, speed) {}

VirtualClock::VirtualClock(bool realtime, double speed)
    : realtime_(realtime), speed_(speed > 0 ? speed : 1.0), start_(std::chrono::steady_clock::now()) {
  // Started in the body, once the members the thread uses have been initialized.
  if (realtime_) timerThread_ = std::thread([this] { RunTimerThread(); });
}

VirtualClock::~VirtualClock() {
  if (realtime_) {
    {
      // The flag is set under the mutex so that the timer thread cannot miss it between its test
      // and its wait. The lock is released before join, because the thread needs it to leave that
      // wait.
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    timerWake_.notify_all();
    timerThread_.join();
  }
}

std::uint64_t VirtualClock::NowLocked() const {
  if (!realtime_) return now_;
  const auto elapsed = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_);
  // At speed 10, 50 real milliseconds read as 500.
  return static_cast<std::uint64_t>(elapsed.count() * speed_);
}

std::uint64_t VirtualClock::Now() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return NowLocked();
}

VirtualClock::TimerId VirtualClock::Schedule(std::uint64_t delayMs, std::function<void()> callback) {
  std::lock_guard<std::mutex> lock(mutex_);
  const TimerId id = nextTimerId_++;
  // Ordered by due time, then id, so timers due at the same millisecond run in the order they were
  // scheduled. timerKeys_ leads from an id back to this key for Cancel.
  const TimerKey key{NowLocked() + delayMs, id};
  timers_.emplace(key, Timer{id, std::move(callback)});
  timerKeys_.emplace(id, key);
  // The new timer may be due before the one the timer thread is sleeping for.
  if (realtime_) timerWake_.notify_all();
  return id;
}

bool VirtualClock::Cancel(TimerId id) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = timerKeys_.find(id);
  // A timer whose callback has begun is already out of both maps, so cancelling it returns false
  // and does not stop it.
  if (it == timerKeys_.end()) return false;
  timers_.erase(it->second);
  timerKeys_.erase(it);
  return true;
}

void VirtualClock::CancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  timers_.clear();
  timerKeys_.clear();
}

VirtualClock::Participant::Participant(VirtualClock& clock) : clock_(clock) { clock_.Attach(); }
VirtualClock::Participant::~Participant() { clock_.Detach(); }

// Counts a participant without tying it to a thread; Claim does that on the thread itself.
// Reserving before a new thread starts keeps running_ above 0, so time cannot jump before that
// thread gets going.
void VirtualClock::Reserve() {
  std::lock_guard<std::mutex> lock(mutex_);
  ++participants_;
  ++running_;
}

void VirtualClock::Claim() { Participating().push_back(this); }

void VirtualClock::Attach() {
  Reserve();
  Claim();
}

bool VirtualClock::IsParticipant() const {
  auto& clocks = Participating();
  return std::find(clocks.begin(), clocks.end(), this) != clocks.end();
}

void VirtualClock::Detach() {
  auto& clocks = Participating();
  auto it = std::find(clocks.begin(), clocks.end(), this);
  if (it != clocks.end()) clocks.erase(it);
  auto lock = Lock();
  // This may have been the last running participant, so time can advance and timer callbacks can
  // run on this thread before Detach returns.
  DetachLocked(lock);
}

void VirtualClock::DetachLocked(std::unique_lock<std::mutex>& lock) {
  --participants_;
  --running_;
  AdvanceWhileIdle(lock);
}

void VirtualClock::SetDeadlockHandler(std::function<void(const std::string&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  deadlockHandler_ = std::move(handler);
}

bool VirtualClock::Wait(std::unique_lock<std::mutex>& lock, const std::function<bool()>& tryAcquire,
                        std::uint32_t timeoutMs, const std::string& what) {
  // The caller holds the lock. Wake runs the same function on the signalling thread, so it must
  // not depend on which thread calls it. A timeout of 0 makes this a single try.
  if (tryAcquire()) return true;
  if (timeoutMs == 0) return false;

  Waiter waiter{&tryAcquire, timeoutMs != kInfinite, NowLocked() + timeoutMs, &what};
  waiters_.push_back(&waiter);

  if (realtime_) {
    // The reverse of NowLocked: a deadline of 500 at speed 10 lies 50 real milliseconds after
    // start_.
    const auto realDeadline =
        start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                     std::chrono::duration<double, std::milli>(static_cast<double>(waiter.deadline) / speed_));
    while (!waiter.done) {
      if (!waiter.hasDeadline) {
        waiter.cv.wait(lock);
      } else if (waiter.cv.wait_until(lock, realDeadline) == std::cv_status::timeout && !waiter.done) {
        waiters_.erase(std::find(waiters_.begin(), waiters_.end(), &waiter));
        return false;
      }
    }
    return waiter.acquired;
  }

  // A thread outside the simulation counts as a participant while it waits here.
  const bool visitor = !IsParticipant();
  // A visitor is added to participants_ but not to running_, so it counts as blocked. Finishing
  // its wait raises running_, and DetachLocked then takes both back.
  if (visitor)
    ++participants_;
  else
    --running_;
  // The last thread to block moves the clock itself. That may finish its own wait, so done is
  // tested before sleeping.
  AdvanceWhileIdle(lock);
  while (!waiter.done) waiter.cv.wait(lock);
  // Whoever finished the wait removed it and counted this thread as running again.
  if (visitor) DetachLocked(lock);
  return waiter.acquired;
}

void VirtualClock::Wake(std::unique_lock<std::mutex>& lock) {
  // Waiters are tried in order of arrival, and each success may use up what the next one would
  // need. After an erase the next waiter slides into slot i, so i stays.
  for (std::size_t i = 0; i < waiters_.size();) {
    Waiter* waiter = waiters_[i];
    if ((*waiter->tryAcquire)()) {
      waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(i));
      waiter->done = true;
      waiter->acquired = true;
      if (!realtime_) ++running_;  // running from the moment of the signal
      waiter->cv.notify_one();
    } else {
      ++i;
    }
  }
}

void VirtualClock::Sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // Never true, so no signal ends the wait, only its deadline.
  static const std::function<bool()> never = [] { return false; };
  const std::string what = "Sleep(" + std::to_string(milliseconds) + ")";
  auto lock = Lock();
  Wait(lock, never, milliseconds, what);
}

void VirtualClock::AdvanceWhileIdle(std::unique_lock<std::mutex>& lock) {
  // The mutex is released around callbacks, so another thread or the callback itself can get here
  // meanwhile. Only one loop may advance; it tests its counters again after each round.
  if (realtime_ || advancing_) return;
  advancing_ = true;
  // Without participants time stands still and timers stay queued.
  while (running_ == 0 && participants_ > 0) {
    bool found = false;
    std::uint64_t next = 0;
    if (!timers_.empty()) {
      next = timers_.begin()->first.first;
      found = true;
    }
    for (const Waiter* waiter : waiters_) {
      // Takes the earliest event: with a timer at 300 and a deadline at 250, the clock moves to
      // 250.
      if (waiter->hasDeadline && (!found || waiter->deadline < next)) {
        next = waiter->deadline;
        found = true;
      }
    }

    if (!found) {
      std::string report = "simulated deadlock at " + std::to_string(now_) +
                           " ms: every participant waits and nothing is scheduled; blocked waits:";
      for (const Waiter* waiter : waiters_) report += "\n  " + *waiter->what;
      auto handler = deadlockHandler_;
      if (handler) {
        // The handler may break the deadlock by signalling a waiter.
        ++running_;
        // Unlocked so that the handler can call into the clock; the raised running_ prevents a
        // jump meanwhile. If nobody was woken, the report is printed and the process aborts.
        lock.unlock();
        handler(report);
        lock.lock();
        --running_;
        if (running_ > 0) continue;
      }
      std::fprintf(stderr, "%s\n", report.c_str());
      std::fflush(stderr);
      std::abort();
    }

    now_ = std::max(now_, next);
    // Timers run before deadlines are checked, so a callback due at the same millisecond can still
    // satisfy a waiter that would otherwise time out. The map is read afresh each round because
    // callbacks may schedule or cancel.
    while (!timers_.empty() && timers_.begin()->first.first <= now_) {
      auto first = timers_.begin();
      std::function<void()> callback = std::move(first->second.callback);
      timerKeys_.erase(first->second.id);
      timers_.erase(first);
      // The thread running a callback is busy: no jump may happen meanwhile.
      ++running_;
      lock.unlock();
      callback();
      // Destroys the captured objects while the mutex is free, since their destructors may call
      // the clock.
      callback = nullptr;
      lock.lock();
      --running_;
    }
    for (std::size_t i = 0; i < waiters_.size();) {
      Waiter* waiter = waiters_[i];
      if (waiter->hasDeadline && waiter->deadline <= now_) {
        waiters_.erase(waiters_.begin() + static_cast<std::ptrdiff_t>(i));
        waiter->done = true;
        // Counted before the thread actually wakes, so the outer loop stops instead of jumping
        // past it.
        ++running_;
        waiter->cv.notify_one();
      } else {
        ++i;
      }
    }
  }
  advancing_ = false;
}

void VirtualClock::RunTimerThread() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (timers_.empty()) {
      timerWake_.wait(lock);
      continue;
    }
    const std::uint64_t due = timers_.begin()->first.first;
    if (due > NowLocked()) {
      const auto realDue = start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                        std::chrono::duration<double, std::milli>(static_cast<double>(due) / speed_));
      timerWake_.wait_until(lock, realDue);
      // Starts over after each wake-up, because the first timer may have changed or stopping_ may
      // be set.
      continue;
    }
    auto first = timers_.begin();
    std::function<void()> callback = std::move(first->second.callback);
    timerKeys_.erase(first->second.id);
    timers_.erase(first);
    // Callbacks run one after another on this thread, so a slow one delays those behind it. Timers
    // still queued when stopping_ is set do not run.
    lock.unlock();
    callback();
    callback = nullptr;
    lock.lock();
  }
}

}  // namespace nv::sim
