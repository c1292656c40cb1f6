// SimCore: the simulated process, its threads, events, message queues, windows and broadcasts.
#include "SimCore.h"

#include <algorithm>
#include <cstring>

#include "SimCoreState.h"

namespace nv::sim {

namespace {

std::string Describe(platform::ThreadId id) { return "thread " + std::to_string(id); }

}  // namespace

// Callers hold the clock's lock, since this reads and changes threadIds and nextThreadId without
// taking it. A thread that BeginThread did not start is given an id the first time it gets here:
// with nextThreadId at 100 it becomes 100 and the next new thread 104.
platform::ThreadId SimCore::State::CurrentThreadId() {
  const auto self = std::this_thread::get_id();
  auto it = threadIds.find(self);
  if (it != threadIds.end()) return it->second;
  const platform::ThreadId id = nextThreadId;
  nextThreadId += 4;
  threadIds.emplace(self, id);
  return id;
}

SimCore::SimCore() : SimCore(Options{}) {}

SimCore::SimCore(const Options& options)
    : clock_(options.realtime, options.speed),
      store_(MakeFileStore(options.files)),
      state_(std::make_unique<State>()) {
  clock_.Attach();
  auto lock = clock_.Lock();
  // The constructing thread registers at once, so it takes the first id before BeginThread can
  // hand one out.
  state_->CurrentThreadId();
}

// Teardown order matters: started threads must finish while the state they use still exists, then
// views and streams are closed, then the state goes. An entry function that never returns keeps
// the destructor waiting.
SimCore::~SimCore() {
  {
    auto lock = clock_.Lock();
    for (const auto& thread : state_->started) {
      // Set by the thread's closing block in BeginThread, whose Wake lets this wait look again.
      // Waiting through the clock first means the join below meets threads that have already left
      // their entry function.
      const std::function<bool()> ended = [&thread] { return thread->done; };
      clock_.Wait(lock, ended, VirtualClock::kInfinite, "SimCore teardown waiting for " + Describe(thread->id));
    }
  }
  for (auto& thread : state_->osThreads) thread.join();
  clock_.Detach();
  clock_.CancelAll();
  // Whatever is left open (handles, mappings, streams) is closed with the state.
  std::vector<void*> views;
  // The keys are copied out first, so the closing calls do not run while a loop is walking the
  // same map.
  for (auto& [view, _] : state_->views) views.push_back(const_cast<void*>(view));
  for (void* view : views) UnmapViewOfFile(view);
  std::vector<void*> streams;
  for (auto& [stream, _] : state_->streams) streams.push_back(const_cast<void*>(stream));
  for (void* stream : streams) CloseStream(stream);
  // Reset by hand so that the objects in the state are destroyed while the clock and the file
  // store still exist.
  state_.reset();
}

// ---- Knobs ------------------------------------------------------------------------------------

void SimCore::SetModuleFileName(std::u16string path) {
  auto lock = clock_.Lock();
  state_->moduleFileName = std::move(path);
}

void SimCore::SetExecutableFolder(const std::filesystem::path& folder) {
  std::u16string path = ToSimPath(folder);
  // "C:\Sim" becomes "C:\Sim\Norvane.exe", and "C:\Sim\" gives the same result with no doubled
  // separator.
  if (path.empty() || path.back() != u'\\') path += u'\\';
  SetModuleFileName(path + u"Norvane.exe");
}

// Keeps the pointer, not a copy: the table must stay alive while LoadString may use it. Null means
// no table.
void SimCore::SetStringTable(const RcStringTable* table) {
  auto lock = clock_.Lock();
  state_->strings = table;
}

// Good for one call: BeginThread clears the flag when it returns null because of it.
void SimCore::FailNextThreadStart() {
  auto lock = clock_.Lock();
  state_->failNextThreadStart = true;
}

// Good for one call. CreateEvent checks the flag before it looks at the name, so opening an
// existing named event fails as well.
void SimCore::FailNextCreateEvent() {
  auto lock = clock_.Lock();
  state_->failNextCreateEvent = true;
}

// ---- Process ----------------------------------------------------------------------------------

std::uint32_t SimCore::GetModuleFileName(char16_t* buffer, std::uint32_t capacity) {
  auto lock = clock_.Lock();
  const std::u16string& path = state_->moduleFileName;
  if (path.empty() || buffer == nullptr || capacity == 0) return 0;
  // Strictly less, to leave room for the terminator. A 10-unit path needs capacity 11; with
  // capacity 10 it falls through, and the buffer gets 9 units and a terminator while the result is
  // 10.
  if (path.size() < capacity) {
    std::copy(path.begin(), path.end(), buffer);
    buffer[path.size()] = u'\0';
    return static_cast<std::uint32_t>(path.size());
  }
  // Too long: cut to capacity - 1 and terminated; the result is the capacity, as Win32 returns it.
  std::copy(path.begin(), path.begin() + (capacity - 1), buffer);
  buffer[capacity - 1] = u'\0';
  return capacity;
}

int SimCore::LoadString(std::uint32_t id, char16_t* buffer, int capacity) {
  const RcStringTable* table;
  {
    // The lock covers just the read of the pointer; the lookup and the copy to the buffer run
    // without it.
    auto lock = clock_.Lock();
    table = state_->strings;
  }
  if (table == nullptr) return RcStringTable::Copy(nullptr, buffer, capacity);
  return table->Load(id, buffer, capacity);
}

platform::ThreadId SimCore::GetCurrentThreadId() {
  auto lock = clock_.Lock();
  return state_->CurrentThreadId();
}

platform::Handle SimCore::BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) {
  auto lock = clock_.Lock();
  State& s = *state_;
  if (s.failNextThreadStart || entry == nullptr) {
    s.failNextThreadStart = false;
    return nullptr;
  }
  auto thread = std::make_shared<State::Thread>();
  // The id is chosen here, not by the new thread, so it can be returned through threadId before
  // the thread has run at all.
  thread->id = s.nextThreadId;
  s.nextThreadId += 4;
  s.started.push_back(thread);
  const platform::Handle handle = s.AddHandle(thread);
  if (threadId) *threadId = thread->id;

  // Counted as running from here, before the OS thread exists.
  lock.unlock();
  clock_.Reserve();
  lock.lock();
  s.osThreads.emplace_back([this, thread, entry, argument] {
    // Takes up the place that Reserve counted for this thread before it was created.
    clock_.Claim();
    {
      auto inner = clock_.Lock();
      // Ties the OS thread to the id already handed out. Without this, CurrentThreadId would give
      // the thread a second id, and messages posted to the first would not reach its queue.
      state_->threadIds[std::this_thread::get_id()] = thread->id;
    }
    entry(argument);
    {
      auto inner = clock_.Lock();
      State& st = *state_;
      thread->done = true;
      // The system may reuse a thread id after its thread ends; a stale entry would give a later
      // thread this one's simulated id.
      st.threadIds.erase(std::this_thread::get_id());
      // From here on PostThreadMessage to this id returns false.
      st.queues.erase(thread->id);
      // A thread's windows end with it.
      for (auto it = st.windows.begin(); it != st.windows.end();)
        it = it->second.owner == thread->id ? st.windows.erase(it) : std::next(it);
      // Woken last and under the same lock, so a waiter that sees done also finds the queue and
      // the windows gone.
      clock_.Wake(inner);
    }
    clock_.Detach();
  });
  return handle;
}

// ---- Synchronisation --------------------------------------------------------------------------

platform::Handle SimCore::CreateEvent(bool manualReset, bool initialState, const char16_t* name) {
  auto lock = clock_.Lock();
  State& s = *state_;
  if (s.failNextCreateEvent) {
    s.failNextCreateEvent = false;
    return nullptr;
  }
  std::u16string eventName = name ? std::u16string(name) : std::u16string();
  if (!eventName.empty()) {
    // The table holds weak references: a name alone does not keep its event alive. Once the last
    // owner is gone, lock() yields null and a new event takes over the entry below.
    auto it = s.namedEvents.find(eventName);
    if (it != s.namedEvents.end()) {
      if (auto existing = it->second.lock()) return s.AddHandle(existing);  // the flags are ignored then
    }
  }
  auto event = std::make_shared<State::Event>();
  event->manualReset = manualReset;
  event->signalled = initialState;
  event->name = eventName;
  if (!eventName.empty()) s.namedEvents[eventName] = event;
  return s.AddHandle(event);
}

bool SimCore::SetEvent(platform::Handle event) {
  auto lock = clock_.Lock();
  auto e = state_->Find<State::Event>(event);
  if (!e) return false;
  e->signalled = true;
  // Waiters test their own conditions again. A manual-reset event lets all of them through; an
  // auto-reset one is cleared by the first to take it.
  clock_.Wake(lock);
  return true;
}

bool SimCore::ResetEvent(platform::Handle event) {
  auto lock = clock_.Lock();
  auto e = state_->Find<State::Event>(event);
  if (!e) return false;
  // No Wake is needed, because clearing a signal cannot satisfy a wait.
  e->signalled = false;
  return true;
}

std::uint32_t SimCore::WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) {
  auto lock = clock_.Lock();
  State& s = *state_;
  const platform::ThreadId self = s.CurrentThreadId();
  const std::string timeout = milliseconds == platform::kInfinite ? "INFINITE" : std::to_string(milliseconds);
  if (auto event = s.Find<State::Event>(object)) {
    // Tests and takes the signal in one step, so one SetEvent on an auto-reset event releases one
    // waiter. The captured shared pointer keeps the event alive if its handle is closed during the
    // wait.
    const std::function<bool()> acquire = [event] {
      if (!event->signalled) return false;
      if (!event->manualReset) event->signalled = false;
      return true;
    };
    const std::string what = Describe(self) + ": WaitForSingleObject(event \"" + ToUtf8(event->name) + "\", " +
                             timeout + ")";
    return clock_.Wait(lock, acquire, milliseconds, what) ? platform::kWaitObject0 : platform::kWaitTimeout;
  }
  if (auto thread = s.Find<State::Thread>(object)) {
    // Nothing sets done back to false, so a finished thread's handle satisfies later waits too.
    const std::function<bool()> ended = [thread] { return thread->done; };
    const std::string what =
        Describe(self) + ": WaitForSingleObject(" + Describe(thread->id) + " handle, " + timeout + ")";
    return clock_.Wait(lock, ended, milliseconds, what) ? platform::kWaitObject0 : platform::kWaitTimeout;
  }
  if (object == platform::InvalidHandle()) {
    // INVALID_HANDLE_VALUE is the process's own pseudo-handle: signalled only once the process has ended.
    static const std::function<bool()> never = [] { return false; };
    clock_.Wait(lock, never, milliseconds, Describe(self) + ": WaitForSingleObject(the process, " + timeout + ")");
    return platform::kWaitTimeout;
  }
  return platform::kWaitFailed;
}

bool SimCore::CloseHandle(platform::Handle object) {
  std::shared_ptr<State::Object> closed;  // released after the lock
  auto lock = clock_.Lock();
  auto it = state_->handles.find(reinterpret_cast<std::uintptr_t>(object));
  if (it == state_->handles.end()) return false;
  // Just this handle's reference is taken. The object lives on while another handle, a wait or the
  // running thread still holds it.
  closed = std::move(it->second);
  state_->handles.erase(it);
  lock.unlock();
  // A file's share ends with its handle, though a mapping may keep the file itself.
  if (auto file = std::dynamic_pointer_cast<State::File>(closed)) file->share.reset();
  return true;
}

void SimCore::Sleep(std::uint32_t milliseconds) {
  if (milliseconds == 0) {
    clock_.Sleep(0);
    return;
  }
  auto lock = clock_.Lock();
  // A condition that never holds leaves the timeout as the way out of the wait.
  static const std::function<bool()> never = [] { return false; };
  const std::string what =
      Describe(state_->CurrentThreadId()) + ": Sleep(" +
      (milliseconds == platform::kInfinite ? std::string("INFINITE") : std::to_string(milliseconds)) + ")";
  clock_.Wait(lock, never, milliseconds, what);
}

// ---- Messages ---------------------------------------------------------------------------------

bool SimCore::PostThreadMessage(platform::ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  auto lock = clock_.Lock();
  state_->queues[state_->CurrentThreadId()];  // a message call: the caller has a queue from now on
  // A thread has no queue until its first message or window call, so a post to one that has made
  // neither fails, as does one to an unknown id.
  auto it = state_->queues.find(thread);
  if (it == state_->queues.end()) return false;
  it->second.messages.push_back({platform::Message{nullptr, message, wParam, lParam}, nullptr});
  clock_.Wake(lock);
  return true;
}

void SimCore::PostQuitMessage(int exitCode) {
  auto lock = clock_.Lock();
  State::Queue& queue = state_->queues[state_->CurrentThreadId()];
  // Kept as a flag beside the messages, not as one of them. A second call before GetMessage takes
  // it replaces the exit code, and still yields one kWmQuit.
  queue.quit = true;
  queue.quitCode = exitCode;
  clock_.Wake(lock);
}

int SimCore::GetMessage(platform::Message* message) {
  if (message == nullptr) return -1;
  auto lock = clock_.Lock();
  const platform::ThreadId self = state_->CurrentThreadId();
  State::Queue& queue = state_->queues[self];
  // Frees the record of the message taken last. The memory behind a broadcast's lParam is
  // therefore good until the same thread calls GetMessage again, and a handler that needs it
  // longer must copy it.
  queue.current.reset();
  // Posted messages come first; the quit flag is seen once the queue is empty, as in Win32.
  const std::function<bool()> take = [&queue, message] {
    if (!queue.messages.empty()) {
      *message = queue.messages.front().message;
      queue.current = std::move(queue.messages.front().record);
      queue.messages.pop_front();
      return true;
    }
    if (queue.quit) {
      queue.quit = false;
      *message = platform::Message{nullptr, platform::kWmQuit, static_cast<std::uintptr_t>(queue.quitCode), 0};
      return true;
    }
    return false;
  };
  clock_.Wait(lock, take, VirtualClock::kInfinite, Describe(self) + ": GetMessage");
  // Judged by the message number, so a kWmQuit sent through PostThreadMessage also returns 0.
  return message->message == platform::kWmQuit ? 0 : 1;
}

std::intptr_t SimCore::DispatchMessage(const platform::Message& message) {
  platform::IWindowHandler* handler = nullptr;
  {
    // The handler is found under the lock but called without it, so it can call back into SimCore.
    // A message whose window has since been destroyed finds no handler and yields 0.
    auto lock = clock_.Lock();
    auto it = state_->windows.find(reinterpret_cast<std::uintptr_t>(message.window));
    if (it != state_->windows.end()) handler = it->second.handler;
  }
  std::intptr_t result = 0;
  if (handler && handler->HandleMessage(message.message, message.wParam, message.lParam, &result)) return result;
  return 0;  // the default window procedure
}

platform::WindowHandle SimCore::CreateHiddenWindow(const char16_t* windowName, platform::IWindowHandler* handler) {
  auto lock = clock_.Lock();
  State& s = *state_;
  const std::uintptr_t value = s.nextWindow;
  s.nextWindow += 2;
  const platform::ThreadId owner = s.CurrentThreadId();
  s.queues[owner];  // a window call: the owner has a queue from now on
  // The handler is stored as a plain pointer and stays the caller's; it must outlive the window.
  // With null, DispatchMessage returns 0.
  s.windows.emplace(value, State::Window{windowName ? windowName : u"", handler, owner});
  return reinterpret_cast<platform::WindowHandle>(value);
}

bool SimCore::DestroyWindow(platform::WindowHandle window) {
  auto lock = clock_.Lock();
  auto it = state_->windows.find(reinterpret_cast<std::uintptr_t>(window));
  // Only the owning thread may destroy a window.
  if (it == state_->windows.end() || it->second.owner != state_->CurrentThreadId()) return false;
  // Messages already queued for the window stay in the queue and reach no handler when dispatched.
  state_->windows.erase(it);
  return true;
}

void SimCore::Broadcast(std::uint32_t message, std::uintptr_t wParam, const void* record, std::size_t size) {
  // The caller's record is copied at once, since the windows handle their messages after this call
  // may have returned.
  std::vector<std::uint8_t> bytes;
  if (record && size) {
    const auto* p = static_cast<const std::uint8_t*>(record);
    bytes.assign(p, p + size);
  }
  BroadcastObserver observer;
  {
    auto lock = clock_.Lock();
    // Copied out so the observer runs without the lock and may use SimCore itself. It runs before
    // anything is queued, and a window it creates or destroys counts in the loop below.
    observer = state_->broadcastObserver;
  }
  if (observer) observer(message, wParam, bytes);
  auto lock = clock_.Lock();
  for (const auto& [value, window] : state_->windows) {
    auto queue = state_->queues.find(window.owner);
    if (queue == state_->queues.end()) continue;
    std::shared_ptr<std::vector<std::uint8_t>> copy;
    std::intptr_t lParam = 0;
    if (record) {
      // One copy for each window, so a handler that changes its record does not affect the others.
      // Moving the shared pointer into the queue leaves the bytes in place, which keeps lParam
      // valid.
      copy = std::make_shared<std::vector<std::uint8_t>>(bytes);
      lParam = copy->empty() ? 0 : reinterpret_cast<std::intptr_t>(copy->data());
    }
    queue->second.messages.push_back(
        {platform::Message{reinterpret_cast<platform::WindowHandle>(value), message, wParam, lParam}, std::move(copy)});
  }
  clock_.Wake(lock);
}

void SimCore::SetBroadcastObserver(BroadcastObserver observer) {
  auto lock = clock_.Lock();
  state_->broadcastObserver = std::move(observer);
}

std::vector<platform::WindowHandle> SimCore::TopLevelWindows() const {
  // Lock is not const, hence the cast; the list is a snapshot, and a window in it may be gone by
  // the time it is used.
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  std::vector<platform::WindowHandle> result;
  for (const auto& [value, window] : state_->windows) result.push_back(reinterpret_cast<platform::WindowHandle>(value));
  return result;
}

std::u16string SimCore::WindowName(platform::WindowHandle window) const {
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  auto it = state_->windows.find(reinterpret_cast<std::uintptr_t>(window));
  // An unknown window and one created without a name both give an empty string.
  return it == state_->windows.end() ? std::u16string() : it->second.name;
}

}  // namespace nv::sim
