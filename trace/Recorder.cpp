// The recorder: one journal that orders, names and writes the records, and a decorator for each seam interface.
#include "Recorder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CallArgs.h"
#include "Forwarding.h"
#include "ImageSummary.h"

namespace nv::trace {

// Passes an engine's platform calls through to the inner interfaces and writes them, with the
// messages sent back to its window, as JSON lines in one order shared by the threads. An
// overridden method makes an Entry, which takes a number from the Journal, calls the inner
// interface, fills in the result, and hands its line over when it goes out of scope. The Journal
// holds finished lines back until the lower numbers are written, and only then replaces raw
// handles and pointers with names. Threads and windows made by the engine are wrapped on the way
// in, so that what runs there is recorded under the right thread and window.
class RecordingHandler;

// The order, the threads' names and nesting, the names of opaque values, and the writing.
class Journal {
 public:
  // A Call and an Event get their number when they start and become the parent of whatever starts
  // inside them on the same thread. An Event goes the other way, from the window system into the
  // engine. A Blocking call gets one number when it starts and a second when it returns, and is
  // never a parent.
  enum class Kind { Call, Blocking, Event };

  // The stream is held by reference and must outlive the journal, whose destructor still writes to
  // it. An empty now is allowed: the times are then 0.
  Journal(std::ostream& out, std::function<std::uint64_t()> now, bool oneThreadAtATime)
      : out_(out), now_(std::move(now)), oneThreadAtATime_(oneThreadAtATime) {}
  ~Journal() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Records of calls still under way when the recorder goes are written as far as they got.
    for (auto& [seq, record] : pending_) WriteRecord(record);
    // The last line gives the highest number handed out. It can be higher than the count of lines,
    // since the start of a blocking call uses a number without having a line of its own.
    Write(Dump(Json{{"end", lastSeq_}}));
  }
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  void WriteHeader(const Json& header) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The header has no sequence number and does not go through Emit, so it must be written before
    // the first record is made in order to be the first line.
    Write(Dump(header));
  }

  // The name of a thread about to be started; the thread takes it with EnterThread.
  std::string ReserveThreadName() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Reserved names and those given by Current come from the same counter, so the two ways of
    // naming cannot give one name twice. A name whose thread then fails to start is used up.
    return "t" + std::to_string(++threadCount_);
  }
  void EnterThread(const std::string& name) {
    // The turn is waited for before mutex_ is locked. A thread that waited with mutex_ held would
    // block the holder of the turn at its next record, and neither could go on.
    TakeTurn();
    std::lock_guard<std::mutex> lock(mutex_);
    // Assigning the whole state also clears what an earlier thread with the same id may have left,
    // so the new thread starts with no open calls.
    threads_[std::this_thread::get_id()] = ThreadState{name, {}};
  }
  // The system may give a later thread the same id.
  void LeaveThread() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The state is erased while the thread still has the turn. If the entry stayed, a later
      // thread given this id would be recorded under the old name.
      threads_.erase(std::this_thread::get_id());
    }
    GiveTurn();
  }

  // One thread at a time: a thread runs the engine's code only while it holds the turn, and gives
  // it up only where it may wait for another (a blocking call) or when it ends. The threads of a
  // simulated PC then interleave the same way every run; a real PC's are left as they run.
  void TakeTurn() {
    if (!oneThreadAtATime_) return;
    std::unique_lock<std::mutex> lock(turnMutex_);
    // The turn is not counted. A thread that has it passes straight through, so nested entries may
    // each ask for it, and a single GiveTurn releases it however often it was asked for.
    if (turnHolder_ == std::this_thread::get_id()) return;
    // A default thread id stands for nobody having the turn. The predicate is checked again after
    // each wake-up, so of several threads woken by notify_all one takes the turn and the others go
    // back to waiting.
    turnFree_.wait(lock, [this] { return turnHolder_ == std::thread::id(); });
    turnHolder_ = std::this_thread::get_id();
  }
  void GiveTurn() {
    if (!oneThreadAtATime_) return;
    std::lock_guard<std::mutex> lock(turnMutex_);
    // A thread that does not have the turn must not clear it, or two threads could run at the same
    // time.
    if (turnHolder_ != std::this_thread::get_id()) return;
    turnHolder_ = std::thread::id();
    turnFree_.notify_all();
  }

  // An opaque value, named when its record is written: names follow the records' order, not the
  // order in which threads happened to get their answers.
  static Json Name(ValueKind kind, std::uintptr_t value) {
    // Makes a placeholder such as {"?value": [kind, number]}, which NameValues swaps for the name
    // at writing time. It touches no shared state, so it needs no lock.
    return Json{{kValueKey, Json::array({static_cast<int>(kind), value})}};
  }
  static Json Name(ValueKind kind, const void* value) { return Name(kind, reinterpret_cast<std::uintptr_t>(value)); }

  RecordingHandler* Wrap(platform::IWindowHandler* handler);

  // One record: its place, thread and nesting are taken when it is made (a blocking call's place
  // when Returned is called), and it is written when it is destroyed.
  class Entry {
   public:
    // Only the pointer to name is kept and it is read in the destructor, so it must outlive the
    // entry; the string literals passed here do. An entry belongs to one thread and must be a
    // scoped local, because the nesting is a stack per thread.
    Entry(Journal& journal, const char* name, Kind kind = Kind::Call) : journal_(journal), name_(name), kind_(kind) {
      journal.TakeTurn();
      // The clock is read before the lock is taken, so the caller's function does not run while
      // mutex_ is held.
      const std::uint64_t ms = journal.Now();
      {
        std::lock_guard<std::mutex> lock(journal.mutex_);
        ThreadState& thread = journal.Current();
        thread_ = thread.name;
        // The innermost open record on this thread is the parent. Numbers start at 1, so 0 is free
        // to mean that there is none.
        parent_ = thread.open.empty() ? 0 : thread.open.back();
        ms_ = ms;
        if (kind_ == Kind::Blocking) {
          // Its start has a place too: what other threads do while it waits comes after it.
          entered_ = ++journal.lastSeq_;
          // Emit steps over this number when the writing reaches it. Were it not noted here, the
          // writing would stop at it for good, since no line ever comes with that number.
          journal.entries_.insert(entered_);
        } else {
          seq_ = ++journal.lastSeq_;
          // Pushed only for calls that do not block: a blocking call's final number is not known
          // yet, so nothing that starts in the meantime could name it as its parent.
          thread.open.push_back(seq_);
        }
      }
      // The turn is given up before the inner call starts to wait, so that the thread it waits for
      // can run. This comes after the block that holds mutex_, and the number is already taken, so
      // what the next thread records gets a higher one.
      if (kind_ == Kind::Blocking) journal.GiveTurn();
    }
    ~Entry() {
      // Covers a blocking call left without Returned, as when the inner call throws. It must come
      // before the lock below, because Returned locks mutex_ itself and a std::mutex cannot be
      // locked twice by one thread.
      if (kind_ == Kind::Blocking && seq_ == 0) Returned();
      Json line{{"seq", seq_}};
      // A wait that starts at 4 while another thread records a call at 5 and that returns at 6 is
      // written as seq 6 with entered 4. No line has seq 4.
      if (entered_ != 0) line["entered"] = entered_;
      line["thread"] = thread_;
      line["ms"] = ms_;
      if (parent_ != 0) line["in"] = parent_;
      line[kind_ == Kind::Event ? "event" : "call"] = name_;
      line["args"] = std::move(args_);
      line["result"] = std::move(result_);
      if (!out_.empty()) line["out"] = std::move(out_);
      // The line is built from the entry's own members without the lock. Only the thread's stack
      // and the hand-over to the journal need it.
      std::lock_guard<std::mutex> lock(journal_.mutex_);
      if (kind_ != Kind::Blocking) {
        auto& open = journal_.Current().open;
        // Entries on one thread end in the reverse order of their start, so the last number on the
        // stack is this entry's own.
        if (!open.empty()) open.pop_back();
      }
      journal_.Emit(seq_, Pending{std::move(line), std::move(forgets_)});
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;

    // A blocking call has come back: its place in the order is now.
    void Returned() {
      // Takes back the turn that the constructor gave up, before mutex_ is locked. With one thread
      // at a time, the engine's code after the wait therefore does not run until the other thread
      // has given way.
      journal_.TakeTurn();
      const std::uint64_t ms = journal_.Now();
      std::lock_guard<std::mutex> lock(journal_.mutex_);
      // This second number becomes the record's seq and replaces nothing: entered_ keeps the
      // first. The time is likewise that of the return, not of the start.
      seq_ = ++journal_.lastSeq_;
      ms_ = ms;
    }
    void Args(Json args) { args_ = std::move(args); }
    void Result(Json result) { result_ = std::move(result); }
    void Out(const char* key, Json value) { out_[key] = std::move(value); }
    // The call closed the value: named anew if it comes back.
    void Forget(ValueKind kind, const void* value) { forgets_.push_back({kind, reinterpret_cast<std::uintptr_t>(value)}); }

   private:
    Journal& journal_;
    const char* name_;
    Kind kind_;
    std::string thread_;
    std::uint64_t parent_ = 0;
    std::uint64_t entered_ = 0;  // a blocking call's place when it started
    std::uint64_t seq_ = 0;
    std::uint64_t ms_ = 0;
    Json args_ = Json::object();
    Json result_;
    Json out_ = Json::object();
    std::vector<std::pair<ValueKind, std::uintptr_t>> forgets_;
  };

 private:
  // Kept from a thread's first record, or from EnterThread, until LeaveThread. The stack is empty
  // whenever the thread is outside the recorded calls and events that do not block.
  struct ThreadState {
    std::string name;
    std::vector<std::uint64_t> open;  // the calls and events under way on this thread, innermost last
  };
  struct Pending {
    Json line;
    std::vector<std::pair<ValueKind, std::uintptr_t>> forgets;
  };
  // A closed value whose name is not dropped yet. The thread matters because only a later record
  // of that same thread can end the name.
  struct Closed {
    std::uint64_t seq;  // the record that closed it
    std::string thread;
    ValueKind kind;
    std::uintptr_t value;
  };
  // NameValues replaces any object that has this as its only key, so recorded data must not use
  // such an object for anything else.
  static constexpr char kValueKey[] = "?value";

  std::uint64_t Now() const { return now_ ? now_() : 0; }

  // With the lock held. A thread that was not started through the recorder is named when it
  // first calls: the first one is the main thread, t1.
  ThreadState& Current() {
    auto it = threads_.find(std::this_thread::get_id());
    if (it != threads_.end()) return it->second;
    // References into a std::map stay valid when other threads are added, so the caller may use
    // the result for as long as it holds the lock and the thread's entry remains.
    return threads_[std::this_thread::get_id()] = ThreadState{"t" + std::to_string(++threadCount_), {}};
  }

  // With the lock held: records go out in the order of their places, their values named then.
  void Emit(std::uint64_t seq, Pending record) {
    // An outer call 5 with an event 6 inside it ends last, so 6 arrives first and waits here with
    // written_ at 4. When 5 arrives, the loop writes 5, then finds 6 next in line and writes that
    // too.
    pending_[seq] = std::move(record);
    for (;;) {
      // written_ is the highest number passed so far. Only its direct successor may go out; a gap
      // means that a record is still under way, and the loop stops there.
      if (!pending_.empty() && pending_.begin()->first == written_ + 1) {
        WriteRecord(pending_.begin()->second);
        pending_.erase(pending_.begin());
      } else if (!entries_.empty() && *entries_.begin() == written_ + 1) {
        entries_.erase(entries_.begin());  // a blocking call's start: its line comes with its return
      } else {
        break;
      }
      ++written_;
    }
  }
  // A closed value keeps its name through the records inside the call that closed it (the
  // messages a window gets while it is destroyed) and loses it at its thread's next record.
  void WriteRecord(Pending& record) {
    const std::uint64_t seq = record.line["seq"].get<std::uint64_t>();
    const std::uint64_t parent = record.line.contains("in") ? record.line["in"].get<std::uint64_t>() : 0;
    const std::string thread = record.line["thread"].get<std::string>();
    // Noted for each record as it is written. A parent has a lower number than its children and
    // goes out before them, so Inside finds the chain complete while records go out through Emit.
    parentOf_[seq] = parent;
    for (auto it = closed_.begin(); it != closed_.end();) {
      // If a DestroyWindow is record 10 and its messages are 11 and 12, those two lie inside 10
      // and keep the window's name. Record 13 of the same thread lies outside, so the name is
      // dropped before 13 is named, and the same number appearing in 13 gets a new one.
      if (it->thread == thread && !Inside(parent, it->seq)) {
        names_.Forget(it->kind, it->value);
        it = closed_.erase(it);
      } else {
        ++it;
      }
    }
    NameValues(record.line);
    // Added after the line is named, so the closing call still shows the old name of the value in
    // its own arguments.
    for (const auto& [kind, value] : record.forgets) closed_.push_back(Closed{seq, thread, kind, value});
    Write(Dump(record.line));
  }
  // Whether the record whose enclosing record is parent lies inside record owner.
  bool Inside(std::uint64_t parent, std::uint64_t owner) const {
    // Climbs from parent to parent until it meets owner or reaches the outermost record, so it
    // also finds an owner several levels up. The starting record itself is not compared, only the
    // ones around it.
    while (parent != 0) {
      if (parent == owner) return true;
      const auto up = parentOf_.find(parent);
      // A parent that has not been written counts as the end of the chain. That can happen in the
      // journal's destructor, which writes children whose outer call never finished.
      parent = up == parentOf_.end() ? 0 : up->second;
    }
    return false;
  }
  void NameValues(Json& value) {
    if (value.is_object()) {
      if (value.size() == 1 && value.contains(kValueKey)) {
        const Json& v = value[kValueKey];
        // v points into value, which this assignment replaces, so the name is worked out in full
        // first and v must not be used afterwards.
        value = names_.Name(static_cast<ValueKind>(v[0].get<int>()), v[1].get<std::uintptr_t>());
        return;
      }
      for (auto& item : value.items()) NameValues(item.value());
    } else if (value.is_array()) {
      // Placeholders may sit at any depth, as in the window of a message inside args. The order in
      // which they are met decides which new value is named first.
      for (Json& item : value) NameValues(item);
    }
  }
  void Write(const std::string& line) {
    out_ << line << '\n';
    // Flushed after each line, so the lines already written do not wait in the stream's buffer if
    // the process ends abruptly.
    out_.flush();
  }

  // Guards the numbering, the thread states, the pending records, the names, the handlers and the
  // output. The turn has its own mutex, so waiting for it does not keep others from the journal.
  std::mutex mutex_;
  std::ostream& out_;
  std::function<std::uint64_t()> now_;
  const bool oneThreadAtATime_;
  std::mutex turnMutex_;
  std::condition_variable turnFree_;
  std::thread::id turnHolder_;
  std::uint64_t lastSeq_ = 0;
  // Highest number already written or stepped over. Lines with numbers above it are in pending_,
  // and passed starts of blocking calls leave entries_.
  std::uint64_t written_ = 0;
  std::map<std::uint64_t, Pending> pending_;
  std::set<std::uint64_t> entries_;  // places of blocking calls' starts not yet passed by the writing
  std::map<std::uint64_t, std::uint64_t> parentOf_;  // each written record's enclosing record
  std::vector<Closed> closed_;                       // closed values still named
  std::map<std::thread::id, ThreadState> threads_;
  int threadCount_ = 0;
  ValueNames names_;
  std::vector<std::unique_ptr<RecordingHandler>> handlers_;
};

using Entry = Journal::Entry;
using Kind = Journal::Kind;

// Stands between the window system and the engine's window: each message becomes an event.
class RecordingHandler : public platform::IWindowHandler {
 public:
  RecordingHandler(Journal& journal, platform::IWindowHandler& inner) : journal_(journal), inner_(inner) {}
  // Called once the window's creation has returned. The member is atomic because messages may be
  // read against it from another thread than the one that sets it.
  void SetWindow(platform::WindowHandle window) { window_.store(window); }

  bool HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                     std::intptr_t* result) override {
    // Made before the inner handler runs, so calls the handler makes are recorded inside this
    // event, and the event itself lies inside the call that caused the message, if that one is
    // still open on this thread.
    Entry entry(journal_, kHandleMessageEvent, Kind::Event);
    // Messages sent while the window is being made come before its handle is known.
    const platform::WindowHandle window = window_.load();
    entry.Args(MessageJson(window ? journal_.Name(ValueKind::Window, window) : Json(nullptr), message, wParam, lParam,
                           MessageSource::WindowSystem));
    std::intptr_t answer = 0;
    const bool handled = inner_.HandleMessage(message, wParam, lParam, &answer);
    // An unhandled message is recorded with result 0, whatever the handler left in answer, and the
    // caller's result is left untouched.
    entry.Result({{"handled", handled}, {"result", handled ? answer : 0}});
    if (handled && result != nullptr) *result = answer;
    return handled;
  }

 private:
  Journal& journal_;
  platform::IWindowHandler& inner_;
  std::atomic<platform::WindowHandle> window_{nullptr};
};

RecordingHandler* Journal::Wrap(platform::IWindowHandler* handler) {
  if (handler == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(mutex_);
  // Kept until the recorder goes: the window system may still call it while the window dies.
  handlers_.push_back(std::make_unique<RecordingHandler>(*this, *handler));
  // The handler lives on the heap, so this pointer stays valid when the vector grows. The
  // recording handler only refers to the inner one, which must live for as long as messages can
  // arrive.
  return handlers_.back().get();
}

namespace {

// ---- process ----------------------------------------------------------------------------------

struct ThreadStart {
  // All that the new thread needs to register itself before it runs the engine's own entry with
  // its own argument.
  Journal* journal;
  std::string name;
  platform::ThreadEntry entry;
  void* argument;
};

void RunRecordedThread(void* raw) {
  // The new thread takes ownership here and frees the block when it ends. BeginThread gives up its
  // own claim once the start has succeeded.
  std::unique_ptr<ThreadStart> start(static_cast<ThreadStart*>(raw));
  // Registers the reserved name before any engine code runs; otherwise the first recorded call
  // would make Current invent a different name from the one in the BeginThread record.
  start->journal->EnterThread(start->name);
  start->entry(start->argument);
  start->journal->LeaveThread();
}

class RecordingProcess : public platform::ForwardingProcess {
 public:
  RecordingProcess(platform::IProcess& inner, Journal& journal) : ForwardingProcess(inner), j_(journal) {}

  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override {
    Entry e(j_, "process.GetModuleFileName");
    e.Args(args::GetModuleFileName(capacity));
    const std::uint32_t n = inner().GetModuleFileName(buffer, capacity);
    e.Result(n);
    // The text is read from the caller's buffer within its capacity, not by the returned length,
    // so it shows what the buffer holds whatever n says.
    e.Out("text", BoundedText(buffer, capacity));
    return n;
  }
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override {
    Entry e(j_, "process.LoadString");
    e.Args(args::LoadString(id, capacity));
    const int n = inner().LoadString(id, buffer, capacity);
    e.Result(n);
    // A negative capacity cast to std::size_t would become a huge length, so zero and below are
    // read as an empty buffer.
    e.Out("text", BoundedText(buffer, capacity > 0 ? static_cast<std::size_t>(capacity) : 0));
    return n;
  }
  platform::ThreadId GetCurrentThreadId() override {
    Entry e(j_, "process.GetCurrentThreadId");
    const platform::ThreadId id = inner().GetCurrentThreadId();
    e.Result(j_.Name(ValueKind::ThreadId, id));
    return id;
  }
  platform::Handle BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) override {
    Entry e(j_, "process.BeginThread");
    auto start = std::make_unique<ThreadStart>(ThreadStart{&j_, j_.ReserveThreadName(), entry, argument});
    // Copied now because the new thread may have run to its end and freed start before the lines
    // below need the name.
    const std::string name = start->name;
    platform::ThreadId id = 0;
    // A local id is passed so that it can be recorded even when the caller gave no place for it.
    const platform::Handle thread = inner().BeginThread(&RunRecordedThread, start.get(), &id);
    e.Result(j_.Name(ValueKind::Handle, thread));
    if (platform::IsValid(thread)) {
      // release only lets go of the pointer and does not look at the block, which the new thread
      // may already have freed. When the start failed, the unique_ptr keeps the block and frees it
      // here.
      start.release();  // the thread owns it now
      e.Out("threadId", j_.Name(ValueKind::ThreadId, id));
      e.Out("thread", name);
      if (threadId != nullptr) *threadId = id;
    }
    return thread;
  }

 private:
  Journal& j_;
};

// ---- sync -------------------------------------------------------------------------------------

class RecordingSync : public platform::ForwardingSync {
 public:
  RecordingSync(platform::ISync& inner, Journal& journal) : ForwardingSync(inner), j_(journal) {}

  platform::Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override {
    Entry e(j_, "sync.CreateEvent");
    e.Args(args::CreateEvent(manualReset, initialState, name));
    const platform::Handle event = inner().CreateEvent(manualReset, initialState, name);
    e.Result(j_.Name(ValueKind::Handle, event));
    return event;
  }
  bool SetEvent(platform::Handle event) override {
    Entry e(j_, "sync.SetEvent");
    e.Args(args::Object("event", j_.Name(ValueKind::Handle, event)));
    const bool ok = inner().SetEvent(event);
    e.Result(ok);
    return ok;
  }
  bool ResetEvent(platform::Handle event) override {
    Entry e(j_, "sync.ResetEvent");
    e.Args(args::Object("event", j_.Name(ValueKind::Handle, event)));
    const bool ok = inner().ResetEvent(event);
    e.Result(ok);
    return ok;
  }
  std::uint32_t WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) override {
    Entry e(j_, "sync.WaitForSingleObject", Kind::Blocking);
    e.Args(args::WaitForSingleObject(j_.Name(ValueKind::Handle, object), milliseconds));
    const std::uint32_t result = inner().WaitForSingleObject(object, milliseconds);
    // Comes right after the wait and before the result is used, so that the record's number marks
    // the moment of return and the turn is held again before the engine goes on.
    e.Returned();
    e.Result(result);
    return result;
  }
  bool CloseHandle(platform::Handle object) override {
    Entry e(j_, "sync.CloseHandle");
    e.Args(args::Object("object", j_.Name(ValueKind::Handle, object)));
    const bool ok = inner().CloseHandle(object);
    // Sync, files and devices name their handles under the same kind, so a handle opened through
    // one and closed through another is still followed as one value.
    if (ok) e.Forget(ValueKind::Handle, object);
    e.Result(ok);
    return ok;
  }
  void Sleep(std::uint32_t milliseconds) override {
    Entry e(j_, "sync.Sleep", Kind::Blocking);
    e.Args(args::Sleep(milliseconds));
    // There is no result to set, so the record's result stays null.
    inner().Sleep(milliseconds);
    e.Returned();
  }

 private:
  Journal& j_;
};

// ---- messages ---------------------------------------------------------------------------------

class RecordingMessages : public platform::ForwardingMessages {
 public:
  RecordingMessages(platform::IMessages& inner, Journal& journal) : ForwardingMessages(inner), j_(journal) {}

  bool PostThreadMessage(platform::ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam) override {
    Entry e(j_, "messages.PostThreadMessage");
    e.Args(args::PostThreadMessage(j_.Name(ValueKind::ThreadId, thread), message, wParam, lParam));
    const bool ok = inner().PostThreadMessage(thread, message, wParam, lParam);
    e.Result(ok);
    return ok;
  }
  void PostQuitMessage(int exitCode) override {
    Entry e(j_, "messages.PostQuitMessage");
    e.Args(args::PostQuitMessage(exitCode));
    inner().PostQuitMessage(exitCode);
  }
  int GetMessage(platform::Message* message) override {
    Entry e(j_, "messages.GetMessage", Kind::Blocking);
    // The wait has no arguments to record; what it fetched goes into out after the return. The
    // window in it is named under the same kind as in CreateHiddenWindow, so the trace ties the
    // message to its window.
    const int result = inner().GetMessage(message);
    e.Returned();
    e.Result(result);
    if (message != nullptr)
      e.Out("message", MessageJson(j_.Name(ValueKind::Window, message->window), message->message, message->wParam,
                                   message->lParam, MessageSource::Queue));
    return result;
  }
  std::intptr_t DispatchMessage(const platform::Message& message) override {
    Entry e(j_, "messages.DispatchMessage");
    e.Args(args::DispatchMessage(j_.Name(ValueKind::Window, message.window), message));
    const std::intptr_t result = inner().DispatchMessage(message);
    e.Result(result);
    return result;
  }
  platform::WindowHandle CreateHiddenWindow(const char16_t* windowName, platform::IWindowHandler* handler) override {
    Entry e(j_, "messages.CreateHiddenWindow");
    e.Args(args::CreateHiddenWindow(windowName, handler != nullptr));
    // The inner system gets the recording handler in place of the engine's. A null handler stays
    // null, so the inner call sees the same case as without recording.
    RecordingHandler* recording = j_.Wrap(handler);
    const platform::WindowHandle window = inner().CreateHiddenWindow(windowName, recording);
    // Messages sent during creation have been recorded by now with a null window, inside this
    // call; later ones carry the window's name.
    if (recording != nullptr) recording->SetWindow(window);
    e.Result(j_.Name(ValueKind::Window, window));
    return window;
  }
  bool DestroyWindow(platform::WindowHandle window) override {
    Entry e(j_, "messages.DestroyWindow");
    e.Args(args::Object("window", j_.Name(ValueKind::Window, window)));
    const bool ok = inner().DestroyWindow(window);
    // The messages sent while the inner call ran are numbered after this record and lie inside it,
    // so they still show the window's old name.
    if (ok) e.Forget(ValueKind::Window, window);
    e.Result(ok);
    return ok;
  }

 private:
  Journal& j_;
};

// ---- files ------------------------------------------------------------------------------------

class RecordingFiles : public platform::ForwardingFiles {
 public:
  RecordingFiles(platform::IFiles& inner, Journal& journal) : ForwardingFiles(inner), j_(journal) {}

  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t creationDisposition, std::uint32_t flags) override {
    Entry e(j_, "files.CreateFile");
    e.Args(args::CreateFile(path, access, shareMode, creationDisposition, flags));
    const platform::Handle file = inner().CreateFile(path, access, shareMode, creationDisposition, flags);
    e.Result(j_.Name(ValueKind::Handle, file));
    return file;
  }
  platform::Handle CreateFileMapping(platform::Handle file, std::uint32_t protect, std::uint64_t maximumSize) override {
    Entry e(j_, "files.CreateFileMapping");
    e.Args(args::CreateFileMapping(j_.Name(ValueKind::Handle, file), protect, maximumSize));
    const platform::Handle mapping = inner().CreateFileMapping(file, protect, maximumSize);
    e.Result(j_.Name(ValueKind::Handle, mapping));
    return mapping;
  }
  void* MapViewOfFile(platform::Handle mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes,
                      std::size_t* viewSize) override {
    Entry e(j_, "files.MapViewOfFile");
    e.Args(args::MapViewOfFile(j_.Name(ValueKind::Handle, mapping), access, offset, bytes));
    // The size is taken into a local so that the summary below can use it even when the caller
    // passes no viewSize.
    std::size_t size = 0;
    void* view = inner().MapViewOfFile(mapping, access, offset, bytes, &size);
    if (viewSize != nullptr) *viewSize = size;
    e.Result(j_.Name(ValueKind::View, view));
    if (view != nullptr) {
      e.Out("viewSize", size);
      // The body stays out of the trace: its size, its first bytes and its checksum stand for it.
      e.Out("image", SummariseView(view, size));
    }
    return view;
  }
  bool UnmapViewOfFile(const void* view) override {
    Entry e(j_, "files.UnmapViewOfFile");
    e.Args(args::Object("view", j_.Name(ValueKind::View, view)));
    const bool ok = inner().UnmapViewOfFile(view);
    if (ok) e.Forget(ValueKind::View, view);
    e.Result(ok);
    return ok;
  }
  bool CloseHandle(platform::Handle object) override {
    Entry e(j_, "files.CloseHandle");
    e.Args(args::Object("object", j_.Name(ValueKind::Handle, object)));
    const bool ok = inner().CloseHandle(object);
    if (ok) e.Forget(ValueKind::Handle, object);
    e.Result(ok);
    return ok;
  }
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override {
    Entry e(j_, "files.OpenStream");
    e.Args(args::OpenStream(path, mode, shareAll));
    void* stream = inner().OpenStream(path, mode, shareAll);
    e.Result(j_.Name(ValueKind::Stream, stream));
    return stream;
  }
  std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) override {
    Entry e(j_, "files.ReadStream");
    e.Args(args::ReadStream(j_.Name(ValueKind::Stream, stream), bytes));
    const std::size_t n = inner().ReadStream(stream, buffer, bytes);
    e.Result(n);
    // Only what was read is recorded, cut to the request: of 100 bytes asked for with 40 read, 40
    // are written. The rest of the buffer was not filled by this call.
    if (buffer != nullptr) e.Out("data", Hex(buffer, std::min(n, bytes)));
    return n;
  }
  std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) override {
    Entry e(j_, "files.WriteStream");
    // The bytes to be written are part of the arguments, as they are the engine's own output; a
    // short write shows only in the result.
    e.Args(args::WriteStream(j_.Name(ValueKind::Stream, stream), buffer, bytes));
    const std::size_t n = inner().WriteStream(stream, buffer, bytes);
    e.Result(n);
    return n;
  }
  bool SeekStream(void* stream, std::int64_t offset, platform::SeekOrigin origin) override {
    Entry e(j_, "files.SeekStream");
    e.Args(args::SeekStream(j_.Name(ValueKind::Stream, stream), offset, origin));
    const bool ok = inner().SeekStream(stream, offset, origin);
    e.Result(ok);
    return ok;
  }
  std::int64_t TellStream(void* stream) override {
    Entry e(j_, "files.TellStream");
    e.Args(args::Object("stream", j_.Name(ValueKind::Stream, stream)));
    const std::int64_t at = inner().TellStream(stream);
    e.Result(at);
    return at;
  }
  bool FlushStream(void* stream) override {
    Entry e(j_, "files.FlushStream");
    e.Args(args::Object("stream", j_.Name(ValueKind::Stream, stream)));
    const bool ok = inner().FlushStream(stream);
    e.Result(ok);
    return ok;
  }
  bool CloseStream(void* stream) override {
    Entry e(j_, "files.CloseStream");
    e.Args(args::Object("stream", j_.Name(ValueKind::Stream, stream)));
    const bool ok = inner().CloseStream(stream);
    if (ok) e.Forget(ValueKind::Stream, stream);
    e.Result(ok);
    return ok;
  }
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                        char16_t* buffer, std::uint32_t capacity, const char16_t* fileName) override {
    Entry e(j_, "files.GetPrivateProfileString");
    e.Args(args::GetPrivateProfileString(section, key, defaultValue, capacity, fileName));
    const std::uint32_t n = inner().GetPrivateProfileString(section, key, defaultValue, buffer, capacity, fileName);
    e.Result(n);
    // As in the other text calls, the buffer after the call is recorded. The caller's default
    // value is in the arguments, so a reader can see when the text is just that default.
    e.Out("text", BoundedText(buffer, capacity));
    return n;
  }

 private:
  Journal& j_;
};

// ---- devices ----------------------------------------------------------------------------------

class RecordingDevices : public platform::ForwardingDevices {
 public:
  RecordingDevices(platform::IDevices& inner, Journal& journal) : ForwardingDevices(inner), j_(journal) {}

  platform::DevInfoSet SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) override {
    Entry e(j_, "devices.SetupDiGetClassDevs");
    e.Args(args::SetupDiGetClassDevs(classGuid, flags));
    const platform::DevInfoSet set = inner().SetupDiGetClassDevs(classGuid, flags);
    e.Result(j_.Name(ValueKind::DevInfoSet, set));
    return set;
  }
  bool SetupDiEnumDeviceInfo(platform::DevInfoSet set, std::uint32_t index, platform::DevInfoData* data) override {
    Entry e(j_, "devices.SetupDiEnumDeviceInfo");
    e.Args(args::SetupDiEnumDeviceInfo(j_.Name(ValueKind::DevInfoSet, set), index));
    const bool ok = inner().SetupDiEnumDeviceInfo(set, index, data);
    e.Result(ok);
    // On failure, such as an index past the last device, data may hold nothing useful and is left
    // out of the record.
    if (ok && data != nullptr) {
      e.Out("classGuid", GuidText(data->classGuid));
      e.Out("devInst", data->devInst);
    }
    return ok;
  }
  bool SetupDiGetDeviceRegistryProperty(platform::DevInfoSet set, const platform::DevInfoData& data,
                                        std::uint32_t property, std::uint32_t* regType, std::uint8_t* buffer,
                                        std::uint32_t bufferSize, std::uint32_t* requiredSize) override {
    Entry e(j_, "devices.SetupDiGetDeviceRegistryProperty");
    e.Args(args::SetupDiGetDeviceRegistryProperty(j_.Name(ValueKind::DevInfoSet, set), data, property,
                                                  buffer != nullptr, bufferSize));
    const bool ok =
        inner().SetupDiGetDeviceRegistryProperty(set, data, property, regType, buffer, bufferSize, requiredSize);
    e.Result(ok);
    // The out values are recorded on failure too: the usual first call with a small or missing
    // buffer fails on purpose and still reports the size it needs.
    if (regType != nullptr) e.Out("regType", *regType);
    if (buffer != nullptr) e.Out("data", HexTrimmed(buffer, bufferSize));
    if (requiredSize != nullptr) e.Out("requiredSize", *requiredSize);
    return ok;
  }
  bool SetupDiDestroyDeviceInfoList(platform::DevInfoSet set) override {
    Entry e(j_, "devices.SetupDiDestroyDeviceInfoList");
    e.Args(args::Object("set", j_.Name(ValueKind::DevInfoSet, set)));
    const bool ok = inner().SetupDiDestroyDeviceInfoList(set);
    if (ok) e.Forget(ValueKind::DevInfoSet, set);
    e.Result(ok);
    return ok;
  }
  std::uint32_t CM_Get_Parent(platform::DevInst* parent, platform::DevInst node) override {
    Entry e(j_, "devices.CM_Get_Parent");
    e.Args(args::Node(node));
    const std::uint32_t cr = inner().CM_Get_Parent(parent, node);
    e.Result(cr);
    // Device nodes are recorded as plain numbers, not as named values, both here and in the
    // arguments.
    if (parent != nullptr) e.Out("parent", *parent);
    return cr;
  }
  std::uint32_t CM_Get_Child(platform::DevInst* child, platform::DevInst node) override {
    Entry e(j_, "devices.CM_Get_Child");
    e.Args(args::Node(node));
    const std::uint32_t cr = inner().CM_Get_Child(child, node);
    e.Result(cr);
    if (child != nullptr) e.Out("child", *child);
    return cr;
  }
  std::uint32_t CM_Get_Device_ID(platform::DevInst node, char16_t* buffer, std::uint32_t capacity) override {
    Entry e(j_, "devices.CM_Get_Device_ID");
    e.Args(args::CM_Get_Device_ID(node, capacity));
    const std::uint32_t cr = inner().CM_Get_Device_ID(node, buffer, capacity);
    e.Result(cr);
    e.Out("text", BoundedText(buffer, capacity));
    return cr;
  }
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t creationDisposition, std::uint32_t flags) override {
    Entry e(j_, "devices.CreateFile");
    e.Args(args::CreateFile(path, access, shareMode, creationDisposition, flags));
    const platform::Handle device = inner().CreateFile(path, access, shareMode, creationDisposition, flags);
    e.Result(j_.Name(ValueKind::Handle, device));
    return device;
  }
  bool DeviceIoControl(platform::Handle device, std::uint32_t code, const void* inBuffer, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override {
    Entry e(j_, "devices.DeviceIoControl");
    // Before the call: the out buffer is often the in buffer.
    e.Args(args::DeviceIoControl(j_.Name(ValueKind::Handle, device), code, inBuffer, inSize, outBuffer != nullptr,
                                 outSize));
    const bool ok = inner().DeviceIoControl(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned);
    e.Result(ok);
    // The whole out buffer is recorded, not just bytesReturned of it, with its trailing zero bytes
    // left out. When it is also the in buffer, it holds the answer by now.
    if (outBuffer != nullptr) e.Out("data", HexTrimmed(outBuffer, outSize));
    if (bytesReturned != nullptr) e.Out("bytesReturned", *bytesReturned);
    return ok;
  }
  bool FlushFileBuffers(platform::Handle device) override {
    Entry e(j_, "devices.FlushFileBuffers");
    e.Args(args::Object("device", j_.Name(ValueKind::Handle, device)));
    const bool ok = inner().FlushFileBuffers(device);
    e.Result(ok);
    return ok;
  }
  bool CloseHandle(platform::Handle device) override {
    Entry e(j_, "devices.CloseHandle");
    e.Args(args::Object("device", j_.Name(ValueKind::Handle, device)));
    const bool ok = inner().CloseHandle(device);
    if (ok) e.Forget(ValueKind::Handle, device);
    e.Result(ok);
    return ok;
  }

 private:
  Journal& j_;
};

// ---- registry ---------------------------------------------------------------------------------

class RecordingRegistry : public platform::ForwardingRegistry {
 public:
  RecordingRegistry(platform::IRegistry& inner, Journal& journal) : ForwardingRegistry(inner), j_(journal) {}

  std::int32_t RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, platform::RegKey* key) override {
    Entry e(j_, "registry.RegOpenLocalMachineKey");
    e.Args(args::RegOpenLocalMachineKey(subKey, access));
    const std::int32_t status = inner().RegOpenLocalMachineKey(subKey, access, key);
    e.Result(status);
    // The key is recorded whatever the status is, since the engine can read the same variable
    // after a failure.
    if (key != nullptr) e.Out("key", j_.Name(ValueKind::RegKey, *key));
    return status;
  }
  std::int32_t RegQueryValueEx(platform::RegKey key, const char16_t* valueName, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize) override {
    Entry e(j_, "registry.RegQueryValueEx");
    e.Args(args::RegQueryValueEx(j_.Name(ValueKind::RegKey, key), valueName, type != nullptr, data != nullptr,
                                 dataSize));
    // Saved before the call because dataSize goes in as the buffer's size and comes out as the
    // value's size. If 16 goes in and the value needs 40, the call sets 40, and reading that many
    // bytes would run past the buffer.
    const std::uint32_t capacity = dataSize != nullptr ? *dataSize : 0;
    const std::int32_t status = inner().RegQueryValueEx(key, valueName, type, data, dataSize);
    e.Result(status);
    if (type != nullptr) e.Out("type", *type);
    if (data != nullptr) e.Out("data", HexTrimmed(data, capacity));
    if (dataSize != nullptr) e.Out("dataSize", *dataSize);
    return status;
  }
  std::int32_t RegCloseKey(platform::RegKey key) override {
    Entry e(j_, "registry.RegCloseKey");
    e.Args(args::Object("key", j_.Name(ValueKind::RegKey, key)));
    const std::int32_t status = inner().RegCloseKey(key);
    // Registry calls return a status where 0 stands for success, so this test cannot be a plain
    // truth test as in the other close methods.
    if (status == platform::kErrorSuccess) e.Forget(ValueKind::RegKey, key);
    e.Result(status);
    return status;
  }

 private:
  Journal& j_;
};

// ---- volumes ----------------------------------------------------------------------------------

class RecordingVolumes : public platform::ForwardingVolumes {
 public:
  RecordingVolumes(platform::IVolumes& inner, Journal& journal) : ForwardingVolumes(inner), j_(journal) {}

  std::uint32_t GetLogicalDrives() override {
    Entry e(j_, "volumes.GetLogicalDrives");
    // No arguments are set, so args is written as an empty object.
    const std::uint32_t drives = inner().GetLogicalDrives();
    e.Result(drives);
    return drives;
  }
  std::uint32_t GetDriveType(const char16_t* rootPath) override {
    Entry e(j_, "volumes.GetDriveType");
    e.Args(args::Path("rootPath", rootPath));
    const std::uint32_t type = inner().GetDriveType(rootPath);
    e.Result(type);
    return type;
  }
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override {
    Entry e(j_, "volumes.GetDiskFreeSpaceEx");
    e.Args(args::Path("directory", directory));
    const bool ok = inner().GetDiskFreeSpaceEx(directory, freeBytesAvailableToCaller, totalBytes);
    e.Result(ok);
    // These are read only after success; a failed call need not have set them.
    if (ok && freeBytesAvailableToCaller != nullptr) e.Out("freeBytesAvailableToCaller", *freeBytesAvailableToCaller);
    if (ok && totalBytes != nullptr) e.Out("totalBytes", *totalBytes);
    return ok;
  }
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override {
    Entry e(j_, "volumes.CopyFile");
    e.Args(args::CopyFile(existing, target, failIfExists));
    const bool ok = inner().CopyFile(existing, target, failIfExists);
    e.Result(ok);
    return ok;
  }
  bool DeleteFile(const char16_t* path) override {
    Entry e(j_, "volumes.DeleteFile");
    e.Args(args::Path("path", path));
    const bool ok = inner().DeleteFile(path);
    e.Result(ok);
    return ok;
  }

 private:
  Journal& j_;
};

}  // namespace

// Holds one decorator for each interface, all writing to the same journal, which gives the trace
// its single order across interfaces. They refer to the inner platform's objects and to the
// journal and own neither, so both must outlive them.
struct Recorder::Decorators {
  Decorators(const platform::Platform& inner, Journal& journal)
      : process(inner.process, journal),
        sync(inner.sync, journal),
        messages(inner.messages, journal),
        files(inner.files, journal),
        devices(inner.devices, journal),
        registry(inner.registry, journal),
        volumes(inner.volumes, journal) {}
  RecordingProcess process;
  RecordingSync sync;
  RecordingMessages messages;
  RecordingFiles files;
  RecordingDevices devices;
  RecordingRegistry registry;
  RecordingVolumes volumes;
};

Recorder::Recorder(const platform::Platform& inner, std::ostream& out, Options options)
    : journal_(std::make_unique<Journal>(out, std::move(options.now), options.oneThreadAtATime)),
      decorators_(std::make_unique<Decorators>(inner, *journal_)) {
  Json header{{"format", kFormatName}, {"version", kFormatVersion}, {"loop", options.loop}};
  if (options.header.is_object())
    for (auto it = options.header.begin(); it != options.header.end(); ++it)
      if (!header.contains(it.key())) header[it.key()] = it.value();
  journal_->WriteHeader(header);
}

Recorder::~Recorder() {
  // The decorators refer to the journal, so they go first. Destroying the journal then writes the
  // records still pending and the end line, and frees the recording handlers, so the engine and
  // its threads must be done with the platform by now.
  decorators_.reset();
  journal_.reset();
}

platform::Platform Recorder::platform() {
  Decorators& d = *decorators_;
  // The result leads to the decorators inside this recorder, so it must not be used after the
  // recorder is gone. Calling this again gives the same decorators and the same journal.
  return platform::Platform{d.process, d.sync, d.messages, d.files, d.devices, d.registry, d.volumes};
}

}  // namespace nv::trace
