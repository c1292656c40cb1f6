// The replay: one core that keeps the order, names and buffers, and a small interface class for each seam interface.
#include "Replay.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "CallArgs.h"
#include "ImageSummary.h"

namespace nv::trace {

namespace {

// A replay that makes no progress this long has lost a thread outside the seam.
constexpr auto kStallLimit = std::chrono::seconds(60);
// The longest a waiting thread sleeps before it looks at the state again. A change usually wakes
// it sooner through cv_; this slice makes sure that a stall is noticed even when nobody notifies.
constexpr auto kStallCheck = std::chrono::milliseconds(200);

// Names a record in error texts. The milliseconds are those written in the trace, not the time of
// the replay.
std::string At(const Record& r) {
  return "line " + std::to_string(r.line) + " (seq " + std::to_string(r.seq) + ", thread " + r.thread + ", " +
         std::to_string(r.ms) + " ms)";
}

// A parent of 0 can mean "no enclosing record" because places in the trace count from 1.
std::string Where(std::uint64_t parent) {
  return parent == 0 ? std::string("at the top") : "inside seq " + std::to_string(parent);
}

// Values the replay hands out for names: apart for each kind, never null or INVALID_HANDLE_VALUE.
std::uintptr_t FakeBase(ValueKind kind) {
  // ReplayCore::Bind adds 16 times a counter that all kinds share. If the first value handed out
  // is a handle it is 0x10000010, and a window made next is 0x60000020, so a value seen in a
  // debugger tells its kind by its leading digits.
  switch (kind) {
    case ValueKind::Handle: return 0x10000000;
    case ValueKind::Stream: return 0x20000000;
    case ValueKind::View: return 0x30000000;
    case ValueKind::DevInfoSet: return 0x40000000;
    case ValueKind::RegKey: return 0x50000000;
    case ValueKind::Window: return 0x60000000;
    case ValueKind::ThreadId: return 0x1000;
  }
  // Reached for a kind that has no case above; its values are still not null.
  return 0x70000000;
}

}  // namespace

// Serves the engine's calls from the trace, from any number of threads. Two positions drive it:
// next_, the places passed over all threads, and a cursor into each thread's own records. A call
// takes its thread's next record, waits until next_ reaches that record's place, is compared with
// it and gets the recorded answer; then the messages recorded inside the call are handed to the
// engine's window. The first mismatch stops the whole replay, and from then on calls return their
// failure value at once.
class ReplayCore {
 public:
  // Builds two views of the same records: per thread by index, and over all threads by place. A
  // blocking call takes two places: with entered 3 and seq 7 it fills places_[2] and places_[6].
  // The pointers reach into trace_.records, so that vector must not change after this.
  ReplayCore(Trace trace, ReplayOptions options) : trace_(std::move(trace)), options_(std::move(options)) {
    places_.resize(trace_.places);
    for (std::size_t i = 0; i < trace_.records.size(); ++i) {
      const Record& r = trace_.records[i];
      threads_[r.thread].indices.push_back(i);
      // A seq of 0 becomes a huge number in this comparison and is left out, as is a seq beyond
      // the number of places.
      if (r.seq - 1 < places_.size()) places_[r.seq - 1] = &r;
      if (r.entered != 0 && r.entered - 1 < places_.size()) places_[r.entered - 1] = &r;
    }
  }
  // Finish joins the threads the replay started. They use the members below, and destroying a
  // std::thread that is still joinable would end the process.
  ~ReplayCore() { Finish(); }

  // A message ready for the engine's window.
  struct Delivery {
    // Points into the trace. Its seq becomes the parent of the calls the engine makes while it
    // handles the message.
    const Record* record = nullptr;
    platform::IWindowHandler* handler = nullptr;
    platform::WindowHandle window = nullptr;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
  };

  // What one thread of the engine is doing inside the replay.
  struct Context {
    // The thread's name in the recording, which is also its key in threads_.
    std::string name;
    // The last entry is the parent the next call's record must have; an empty list stands for
    // parent 0. Only the owning thread touches it, so Deliver and DriveNested may change it
    // without the lock.
    std::vector<std::uint64_t> open;  // the records under way on this thread, innermost last
    // Used by Prepare when a message names no window that has a handler yet.
    platform::IWindowHandler* creating = nullptr;  // the handler of a window being made
    // Points into pendingDeliveries_. There is one slot per thread, filled by GetMessage and
    // emptied by the matching DispatchMessage.
    Delivery* pending = nullptr;                   // a message GetMessage gave, for DispatchMessage
  };

  // The record a call was served from, read with errors that name the field.
  class Reply {
   public:
    // Lives only while a decode function runs, with the core's lock held. What its methods throw
    // is caught in Call, which stops the replay with the record's place in front of the text.
    Reply(ReplayCore& core, const Record& record) : core_(core), r_(record) {}
    const Json& Result() const { return r_.result; }
    bool Has(const char* key) const { return r_.out.contains(key); }
    // For fields that must be there: a missing one ends the replay. Callers ask Has first where a
    // field is optional.
    const Json& Out(const char* key) const {
      if (!Has(key)) throw TraceError(std::string("out.") + key + " is missing");
      return r_.out[key];
    }
    std::uint32_t U32(const Json& v, const std::string& what) const {
      return static_cast<std::uint32_t>(Unsigned(v, what, 0xFFFFFFFFu));
    }
    bool Bool() const { return Boolean(r_.result, "result"); }
    // Binds without taking the lock, because Call already holds it here. The mutex is not
    // recursive, so a decode must not use core methods that lock it themselves, such as Stopped,
    // ThreadOfHandle or RemoveWindow.
    std::uintptr_t Value(ValueKind kind, const Json& v, const std::string& what) { return core_.Bind(kind, v, what); }
    // The close calls use this only when the recording says they succeeded. After a failed close
    // the value keeps its name, so later calls with it still compare under that name.
    void Forget(ValueKind kind, const void* value) {
      core_.names_.Forget(kind, reinterpret_cast<std::uintptr_t>(value));
    }
    // The recorded text into the engine's buffer, with a NUL when there is room for one.
    void Text(const char* key, char16_t* buffer, std::size_t capacity) const {
      // A missing or null text leaves the engine's buffer as it was.
      if (!Has(key) || Out(key).is_null() || buffer == nullptr || capacity == 0) return;
      const std::u16string text = FromText(Out(key), std::string("out.") + key);
      // A text that fills the buffer exactly is accepted. With a capacity of 4, "abc" gets its NUL
      // at index 3, "abcd" is copied without one, and five characters stop the replay.
      if (text.size() > capacity)
        throw TraceError(std::string("out.") + key + " holds " + std::to_string(text.size()) +
                         " characters, more than the " + std::to_string(capacity) + " the engine's buffer has");
      std::copy(text.begin(), text.end(), buffer);
      if (text.size() < capacity) buffer[text.size()] = u'\0';
    }
    // The recorded bytes into the engine's buffer; with zeroRest the rest of it is cleared (the
    // trace leaves trailing zero bytes out).
    std::size_t Bytes(const char* key, void* buffer, std::size_t capacity, bool zeroRest) const {
      // The field must be present even if it holds no bytes, since Out throws on a missing one.
      const std::vector<std::uint8_t> bytes = FromHex(Out(key), std::string("out.") + key);
      // With no buffer, an empty field is fine, but recorded bytes mean the recorded call did have
      // a buffer, so the two runs differ.
      if (buffer == nullptr) {
        if (!bytes.empty()) throw TraceError(std::string("out.") + key + " has bytes for a call that gave no buffer");
        return 0;
      }
      if (bytes.size() > capacity)
        throw TraceError(std::string("out.") + key + " holds " + std::to_string(bytes.size()) +
                         " bytes, more than the " + std::to_string(capacity) + " the engine's buffer has");
      auto* p = static_cast<std::uint8_t*>(buffer);
      std::copy(bytes.begin(), bytes.end(), p);
      // With 3 recorded bytes and a capacity of 8, bytes 3 to 7 become zero. Without zeroRest they
      // keep what the engine had there.
      if (zeroRest) std::fill(p + bytes.size(), p + capacity, std::uint8_t{0});
      // The count of recorded bytes, not of cleared ones; ReadStream compares it with the recorded
      // result.
      return bytes.size();
    }
    ReplayCore& core() { return core_; }
    const Record& record() const { return r_; }

   private:
    ReplayCore& core_;
    const Record& r_;
  };

  // One call: waits for its turn, checks it against the recording, decodes the answer and
  // hands over the messages the recording has inside it. failure is the answer once stopped.
  template <class T, class ArgsFn, class DecodeFn>
  T Call(const char* name, T failure, ArgsFn&& args, DecodeFn&& decode) {
    // Held from here through the decode, so the names and handlers a decode adds are in place
    // before another thread's call can be served.
    std::unique_lock<std::mutex> lock(mutex_);
    Context* ctx = ContextOf(name);
    // ContextOf has already stopped the replay in this case, so the failure value is all that is
    // left to give.
    if (ctx == nullptr) return failure;
    const Record* r = Serve(lock, *ctx, name, args, IsBlockingCall(name));
    if (r == nullptr) return failure;
    T value = failure;
    try {
      Reply reply(*this, *r);
      value = decode(reply);
    } catch (const std::exception& e) {
      // An answer that cannot be decoded stops the replay for all threads, not just this call,
      // since what the engine would do next no longer follows the recording.
      Stop(At(*r) + ": " + Describe(*r) + ": " + e.what());
      return failure;
    }
    // The window handler that DriveNested runs is engine code and may come back into Call on this
    // same thread, which would deadlock if the lock were still held.
    lock.unlock();
    // Runs after the decode, so the engine's out values are written and a new window's handler is
    // registered before the first nested message arrives.
    DriveNested(*ctx, *r);
    return value;
  }

  int GetMessage(platform::Message* message);
  std::intptr_t DispatchMessage(const platform::Message& message);
  void StartThread(const std::string& name, platform::ThreadEntry entry, void* argument);
  // The engine's thread a handle stands for, if it stands for one the replay started.
  bool ThreadOfHandle(platform::Handle handle, std::string* thread);
  void WaitThreadEnd(const std::string& thread);
  void SetCreatingHandler(platform::IWindowHandler* handler);
  // Takes no lock: it is called from the decode of CreateHiddenWindow, where Call holds it. The
  // key is the window's name in the recording, which is also what recorded messages carry.
  void AddHandler(const std::string& window, platform::IWindowHandler* handler) {
    handlers_[window] = handler;
  }
  // A destroyed window: its handler and its name go.
  void RemoveWindow(platform::WindowHandle window);
  // Also called from a decode with the lock held. It ties the recorded handle name to the thread's
  // name, so that a wait on the handle can later find the thread.
  void NoteThreadHandle(const Json& handle, const std::string& thread) {
    if (handle.is_string()) threadOfHandle_[handle.get<std::string>()] = thread;
  }
  void* MakeView(const std::string& name, const ImageSummary& summary);
  void FreeView(const void* view);

  // Takes the lock itself, so it is for use outside decode functions.
  bool Stopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }
  // The recorded time of the last record passed, 0 before the first. It is atomic, so the engine's
  // clock can be read without the lock and without a call in the trace.
  std::uint64_t Now() const { return now_.load(); }
  std::optional<std::string> Finish();
  const Trace& trace() const { return trace_; }

 private:
  struct ThreadRecords {
    std::vector<std::size_t> indices;  // its records, in order
    // Moves when a record is passed as a whole. The start of a blocking call leaves it where it
    // is, so the messages handed over during the wait come up next.
    std::size_t cursor = 0;            // the next one to serve
    // Lets WaitTurn report at once that a due call can no longer come, instead of waiting for the
    // stall limit.
    bool ended = false;                // the engine's thread has ended (or the run is over)
  };

  // Turns a recorded name into the value the engine sees. The lock must be held. The same name
  // gives the same value for as long as it is bound, so comparisons the engine makes between
  // handles still work.
  std::uintptr_t Bind(ValueKind kind, const Json& v, const std::string& what) {
    if (v.is_null()) return 0;
    // A thread id of none is recorded as the number 0, not as null. Another number is refused,
    // because ids are recorded by name.
    if (kind == ValueKind::ThreadId && v.is_number()) {
      if (Unsigned(v, what) == 0) return 0;
      throw TraceError(what + " must name a thread id, such as \"tid1\", or be 0");
    }
    if (!v.is_string()) throw TraceError(what + " must name a value, such as \"" + NamePrefix(kind) + "1\", or be null");
    const std::string& name = v.get_ref<const std::string&>();
    // These two kinds come from functions that report failure with INVALID_HANDLE_VALUE, not null,
    // so the recording has a word for it.
    if ((kind == ValueKind::Handle || kind == ValueKind::DevInfoSet) && name == "invalid")
      return reinterpret_cast<std::uintptr_t>(platform::InvalidHandle());
    std::uintptr_t value = 0;
    if (names_.Find(kind, name, &value)) return value;
    // The counter is raised before use, so the smallest offset is 16. It is shared by all kinds
    // and does not go back when a name is forgotten, so a closed handle's value is not given out
    // again.
    value = FakeBase(kind) + 16 * ++fakes_;
    names_.Bind(kind, value, name);
    return value;
  }

  // With the lock held. The first thread that calls is the recording's first thread; a thread
  // the replay started has its context already.
  Context* ContextOf(const char* call) {
    // Finds the thread's context by its system thread id. Contexts are held through unique_ptr, so
    // the returned pointer stays good while other threads add theirs.
    const auto it = contexts_.find(std::this_thread::get_id());
    if (it != contexts_.end()) return it->second.get();
    // Only one thread can be adopted this way; mainTaken_ stays set even after Finish has removed
    // that thread's context.
    if (!mainTaken_ && !trace_.records.empty()) {
      mainTaken_ = true;
      auto context = std::make_unique<Context>();
      context->name = trace_.records.front().thread;
      Context* raw = context.get();
      contexts_[std::this_thread::get_id()] = std::move(context);
      return raw;
    }
    // This is where a thread ends up that the engine started by some other way than BeginThread,
    // since the replay cannot tell which recorded thread it is.
    Stop(std::string("divergence: ") + call + " came from a thread the recording does not have" +
         (trace_.records.empty() ? " (the trace holds no calls)" : ""));
    return nullptr;
  }

  // Null once the thread's records are used up. Looking up a name the recording lacks adds an
  // empty entry, which reads the same: no records.
  const Record* NextOf(const std::string& thread) {
    ThreadRecords& mine = threads_[thread];
    return mine.cursor < mine.indices.size() ? &trace_.records[mine.indices[mine.cursor]] : nullptr;
  }

  // With the lock held: until every place before this one has been passed.
  bool WaitTurn(std::unique_lock<std::mutex>& lock, const Record& r, std::uint64_t place) {
    // The place must lie ahead, inside the trace, and have a record. next_ counts passed places,
    // so a place equal to it is already behind.
    if (place <= next_ || place > places_.size() || places_[place - 1] == nullptr) {
      Stop("divergence at " + At(r) + ": its place " + std::to_string(place) + " is not the trace's next");
      return false;
    }
    std::size_t seen = next_;
    auto since = std::chrono::steady_clock::now();
    while (!stopped_ && next_ + 1 != place) {
      // As places start at 1, next_ is also the index of the record now due. With next_ at 4 and
      // place 7 wanted, places_[4] holds place 5, and two more must pass after it.
      const Record& due = *places_[next_];
      // The due record belongs to a thread that makes no more calls, so its place would never be
      // passed.
      if (threads_[due.thread].ended) {
        Stop("divergence at " + At(due) + ": the recording has " + Describe(due) + " on thread " + due.thread +
             ", but the engine's thread " + due.thread + " has ended");
        break;
      }
      // Gives up the lock while it sleeps, which lets the thread that is due make its call.
      cv_.wait_for(lock, kStallCheck);
      const auto now = std::chrono::steady_clock::now();
      // Progress by any thread restarts the clock. A long wait for one's turn is normal; only a
      // time in which no place is passed counts as a stall.
      if (next_ != seen) {
        seen = next_;
        since = now;
      } else if (now - since > kStallLimit) {
        Stop("the replay stalled at " + At(*places_[next_]) + ": " + Describe(*places_[next_]) +
             " never came while thread " + r.thread + " waited to make its next call");
      }
    }
    return !stopped_;
  }
  bool WaitTurn(std::unique_lock<std::mutex>& lock, const Record& r) { return WaitTurn(lock, r, r.seq); }

  // Passes r's place: its start (a blocking call's "entered") or the record itself.
  void Advance(const Record& r, bool start = false) {
    // The caller has waited for exactly this place, so next_ grows by one here.
    next_ = start ? r.entered : r.seq;
    // The start of a blocking call passes its place only. The cursor and the clock wait for its
    // return, which is when the recorded time applies.
    if (!start) {
      ++threads_[r.thread].cursor;
      now_.store(r.ms);
    }
    // All waiting threads share one condition variable, so all are woken; the one whose place is
    // next goes on and the others sleep again.
    cv_.notify_all();
  }

  template <class ArgsFn>
  const Record* Serve(std::unique_lock<std::mutex>& lock, Context& ctx, const char* name, ArgsFn& args,
                      bool blocking) {
    // Finds the record for a call, waits for its place and compares name, arguments and parent.
    // Returns null once the replay has stopped. The lock is held on entry and on return, but is
    // given up while waiting and while a handler runs.
    if (stopped_) return nullptr;
    const std::uint64_t level = ctx.open.empty() ? 0 : ctx.open.back();
    const ThreadRecords& mine = threads_[ctx.name];
    // The record of this call. Messages the window system handed over while a blocking call
    // waited come before its record in the thread's list, after its start.
    std::size_t at = mine.cursor;
    // Looks past such messages to the call itself. For a wait with entered 5 and seq 9 that got
    // messages at 6 and 7, the list holds 6, 7, 9, so at moves two records beyond the cursor.
    if (blocking) {
      while (at < mine.indices.size() && trace_.records[mine.indices[at]].event &&
             trace_.records[mine.indices[at]].parent == level)
        ++at;
    }
    if (at >= mine.indices.size()) {
      if (mine.cursor < mine.indices.size()) at = mine.cursor;  // only messages are left: report the first
      else {
        // No record is left, so there is no place to wait for, and the arguments are put into the
        // report right away.
        const Json actual = args(names_);
        Stop("divergence: the engine called " + std::string(name) + " " + Dump(actual) + " on thread " + ctx.name +
             (mine.indices.empty() ? std::string(", which makes no calls in the recording")
                                   : " after its last recorded call (" + At(trace_.records[mine.indices.back()]) + ")"));
        return nullptr;
      }
    }
    const Record* r = &trace_.records[mine.indices[at]];
    // Messages were skipped, but the first must lie after the call's start to belong to it. With
    // entered 5, a first message at 6 does; one at 4 was due before the call, so it becomes the
    // record to compare and is reported as a divergence.
    if (at != mine.cursor && !(r->entered != 0 && trace_.records[mine.indices[mine.cursor]].seq > r->entered)) {
      at = mine.cursor;  // a message before the call started: not one handed over inside it
      r = &trace_.records[mine.indices[at]];
    }
    // A blocking call waits for its start here and for its return further down. Other calls have
    // just the one place.
    if (!WaitTurn(lock, *r, r->entered != 0 ? r->entered : r->seq)) return nullptr;
    // Made only after the turn has come: a value that another thread's earlier call handed out has
    // its name by then.
    const Json actual = args(names_);
    const std::string called = std::string(name) + " " + Dump(actual) + " " + Where(level);
    // The recording has the window system handing over a message at this point, but the engine
    // made a call.
    if (r->event) {
      Stop("divergence at " + At(*r) + ":\n  recorded: the window gets " + Describe(*r) + " " + Where(r->parent) +
           "\n  actual:   " + called);
      return nullptr;
    }
    // The parent counts as well: the same call with the same arguments is a divergence when it was
    // made inside another message or call than in the recording.
    if (r->name != name || !SameValue(r->args, actual) || r->parent != level) {
      std::string text = "divergence at " + At(*r) + ":\n  recorded: " + Describe(*r) + " " + Where(r->parent) +
                         "\n  actual:   " + called;
      if (r->name == name && !SameValue(r->args, actual)) {
        // Lists the argument names that differ, so the reader need not compare two long lines by
        // eye.
        std::string keys;
        for (const std::string& key : DifferingKeys(r->args, actual)) keys += (keys.empty() ? "" : ", ") + key;
        text += "\n  differs in: " + keys;
      }
      Stop(text);
      return nullptr;
    }
    // The place is passed before the answer is decoded. That does not let another thread overtake,
    // as the lock is still held.
    if (!blocking) {
      Advance(*r);
      return r;
    }
    // From here other threads may pass their places, for example the SetEvent this wait depends
    // on. Passing only the return would leave both threads waiting for each other.
    Advance(*r, true);
    // The messages handed over while it waited, each in its turn, then its return.
    for (;;) {
      // The cursor still stands at the first skipped message, so this walks through them and ends
      // when it meets the call's own record.
      const Record* e = NextOf(ctx.name);
      if (e == nullptr || e == r) break;
      if (!WaitTurn(lock, *e)) return nullptr;
      Advance(*e);
      Delivery delivery;
      if (!Prepare(ctx, *e, delivery)) return nullptr;
      // The handler is engine code and may make calls of its own, which need the lock.
      lock.unlock();
      Deliver(ctx, delivery);
      lock.lock();
      // The handler's calls or its answer may have stopped the replay while the lock was free.
      if (stopped_) return nullptr;
    }
    // The call returns only after all that the other threads did before that point in the
    // recording.
    if (!WaitTurn(lock, *r)) return nullptr;
    Advance(*r);
    return r;
  }

  // With the lock held: the message of an event, ready for the window's handler.
  bool Prepare(Context& ctx, const Record& e, Delivery& d) {
    // Decodes the message and picks its handler. Errors become a stop here, because Prepare is
    // called outside the try block in Call.
    try {
      const Json& a = e.args;
      d.record = &e;
      if (!a.contains("message") || !a.contains("wParam")) throw TraceError("a message needs message and wParam");
      d.message = static_cast<std::uint32_t>(Unsigned(a["message"], "args.message", 0xFFFFFFFFu));
      d.wParam = static_cast<std::uintptr_t>(Unsigned(a["wParam"], "args.wParam", UINTPTR_MAX));
      d.lParam = LParamOf(a);
      std::string window;
      if (a.contains("window") && a["window"].is_string()) {
        window = a["window"].get<std::string>();
        // A message sent while a window is made can name it before the creating call has returned.
        // Binding the name here gives it the value which that call's result will later give as
        // well.
        d.window = reinterpret_cast<platform::WindowHandle>(Bind(ValueKind::Window, a["window"], "args.window"));
        const auto it = handlers_.find(window);
        if (it != handlers_.end()) d.handler = it->second;
      }
      // The order matters: the handler registered for the named window comes first, then that of a
      // window being made on this thread, and last, for a message that names no window, the
      // handler of the only window there is.
      if (d.handler == nullptr) d.handler = ctx.creating;
      if (d.handler == nullptr && window.empty() && handlers_.size() == 1) d.handler = handlers_.begin()->second;
      if (d.handler == nullptr) throw TraceError("a message for a window the engine has not made");
    } catch (const std::exception& ex) {
      // The record's place has been passed by now, so the text must carry it; the waiting loop can
      // no longer name it.
      Stop("divergence at " + At(e) + ": " + Describe(e) + ": " + ex.what());
      return false;
    }
    return true;
  }

  // With the lock held: lParam of a recorded message; a broadcast record is copied into a buffer
  // that lives as long as the replay, padded so the engine may read what its size field claims.
  std::intptr_t LParamOf(const Json& message) {
    // The engine expects a pointer to the record, so the recorded bytes need memory of their own;
    // the pointer's value from the recording would mean nothing here.
    if (message.contains("record")) {
      std::vector<std::uint8_t> bytes = FromHex(message["record"], "record");
      std::size_t size = std::max<std::size_t>(bytes.size(), 64);
      if (bytes.size() >= 4) {
        // The record's first four bytes are its size, lowest byte first. Bytes 00 02 00 00 claim
        // 512 and give a 512-byte buffer, a claim of 32 stays at the 64-byte minimum, and a claim
        // of a million is cut to 4096.
        const std::uint32_t claimed = static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
                                      (static_cast<std::uint32_t>(bytes[2]) << 16) |
                                      (static_cast<std::uint32_t>(bytes[3]) << 24);
        size = std::max<std::size_t>(size, std::min<std::uint32_t>(claimed, 4096));
      }
      bytes.resize(size, 0);
      // Adding to the end of a deque does not move the elements already there, so pointers given
      // out earlier stay good.
      records_.push_back(std::move(bytes));
      return reinterpret_cast<std::intptr_t>(records_.back().data());
    }
    if (message.contains("lParam")) return static_cast<std::intptr_t>(Signed(message["lParam"], "lParam"));
    return 0;
  }

  // Without the lock: the engine's window handles the message, then its answer and the calls it
  // made inside are checked against the recording.
  std::intptr_t Deliver(Context& ctx, const Delivery& d) {
    // Calls made by the handler are now expected to have this message as their parent.
    ctx.open.push_back(d.record->seq);
    std::intptr_t answer = 0;
    const bool handled = d.handler->HandleMessage(d.message, d.wParam, d.lParam, &answer);
    ctx.open.pop_back();
    std::lock_guard<std::mutex> lock(mutex_);
    // After a stop the recording no longer says what should have happened, so the answer is passed
    // on unchecked.
    if (stopped_) return handled ? answer : 0;
    const Record* next = NextOf(ctx.name);
    // A record with this parent is still unserved: the recorded handler made a call here that the
    // engine's did not.
    if (next != nullptr && next->parent == d.record->seq) {
      Stop("divergence at " + At(*next) + ":\n  recorded: " + Describe(*next) + " " + Where(next->parent) +
           "\n  actual:   the engine's window had done with the message of line " + std::to_string(d.record->line));
      return handled ? answer : 0;
    }
    // The answer counts only when the message was handled, so a handler that leaves a value there
    // but returns false compares as 0.
    const Json actual{{"handled", handled}, {"result", handled ? answer : 0}};
    if (!SameValue(actual, d.record->result))
      Stop("divergence at " + At(*d.record) + ": the engine's window answered " + Describe(*d.record) + " with " +
           Dump(actual) + " where the recording has " + Dump(d.record->result));
    return handled ? answer : 0;
  }

  // Without the lock: the messages the recording has inside call r, handed over in their turn.
  void DriveNested(Context& ctx, const Record& r) {
    // For messages handed over inside an ordinary call, or after a blocking one has returned its
    // record. Deliver puts the message's own seq on top of this one, so nesting can go several
    // levels deep.
    ctx.open.push_back(r.seq);
    for (;;) {
      // Taken anew on each round, so that it is free while Deliver runs the handler and can be let
      // go by any of the breaks.
      std::unique_lock<std::mutex> lock(mutex_);
      if (stopped_) break;
      const Record* e = NextOf(ctx.name);
      // The first record with another parent, or the end of the list, means that nothing more
      // belongs to this call.
      if (e == nullptr || e->parent != r.seq) break;
      if (!WaitTurn(lock, *e)) break;
      Advance(*e);
      Delivery delivery;
      if (!Prepare(ctx, *e, delivery)) break;
      lock.unlock();
      Deliver(ctx, delivery);
    }
    ctx.open.pop_back();
  }

  // With the lock held: the first stop is the one reported.
  void Stop(std::string message) {
    // Later failures are mostly the result of the first, such as threads that find their partner
    // gone, so they do not replace its text.
    if (!stopped_) {
      stopped_ = true;
      failure_ = std::move(message);
    }
    // Threads asleep in WaitTurn must wake to see stopped_ and return their failure values.
    cv_.notify_all();
  }

  // Not changed after the constructor. places_ and the deliveries hold pointers to its records.
  Trace trace_;
  ReplayOptions options_;
  // Guards the state below it, apart from now_, which is atomic, and what a context's own thread
  // alone uses. It is not held while the engine's handlers or thread functions run.
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<const Record*> places_;  // the record of each place, from place 1
  // Because places start at 1, this is also the index in places_ of the record now due.
  std::size_t next_ = 0;  // places passed, in the trace's order
  std::map<std::string, ThreadRecords> threads_;
  // Keyed by the system's thread id. An entry is removed when its thread ends, since the system
  // may give the same id to a later thread.
  std::map<std::thread::id, std::unique_ptr<Context>> contexts_;
  bool mainTaken_ = false;
  bool stopped_ = false;
  bool finished_ = false;
  std::string failure_;
  ValueNames names_;
  std::uintptr_t fakes_ = 0;
  // By the window's name in the recording. The handlers belong to the engine, which must keep them
  // alive until the window is destroyed.
  std::map<std::string, platform::IWindowHandler*> handlers_;
  // From a thread handle's recorded name to the thread's name, filled by BeginThread.
  std::map<std::string, std::string> threadOfHandle_;
  std::deque<std::vector<std::uint8_t>> records_;  // broadcast records handed to the engine
  // Entries stay until the core goes, so a context's pending pointer does not dangle.
  std::deque<std::unique_ptr<Delivery>> pendingDeliveries_;
  // The bytes behind each mapped view, by their address, which is the pointer the engine has.
  std::map<const void*, std::vector<std::uint8_t>> views_;
  // Read at the first view that needs it, then kept for later ones.
  std::optional<std::vector<std::uint8_t>> imageFile_;
  // Joined by Finish; a started thread may add further ones while Finish is joining.
  std::vector<std::thread> osThreads_;
  // Written with the lock held and read without it.
  std::atomic<std::uint64_t> now_{0};
};

// ---- Messages and threads ---------------------------------------------------------------------

int ReplayCore::GetMessage(platform::Message* message) {
  // Two kinds of trace need two ways. If the window system's own loop ran, the trace has messages
  // but no GetMessage calls for them, so calls are answered from the message records: 1 for a
  // message, 0 for the quit, -1 once stopped. Otherwise GetMessage is a recorded call like any
  // other.
  if (trace_.loop == kLoopWindowSystem) {
    // The host's own loop took the window's messages from the system: they are handed to the
    // engine through the dispatch of what this gives, and the loop ends where the recording's
    // calls go on (its quit message was the system's).
    std::unique_lock<std::mutex> lock(mutex_);
    Context* ctx = ContextOf("messages.GetMessage");
    if (ctx == nullptr) return -1;
    if (stopped_) return -1;
    const std::uint64_t level = ctx->open.empty() ? 0 : ctx->open.back();
    const Record* r = NextOf(ctx->name);
    // Only a message at the present level belongs to this loop; one with another parent was
    // recorded inside some other call.
    if (r != nullptr && r->event && r->parent == level) {
      if (!WaitTurn(lock, *r)) return -1;
      // The message's place is passed here, though the handler runs later, in DispatchMessage.
      // Calls the handler makes have later places and the message as parent.
      Advance(*r);
      auto delivery = std::make_unique<Delivery>();
      if (!Prepare(*ctx, *r, *delivery)) return -1;
      if (message != nullptr)
        *message = platform::Message{delivery->window, delivery->message, delivery->wParam, delivery->lParam};
      pendingDeliveries_.push_back(std::move(delivery));
      ctx->pending = pendingDeliveries_.back().get();
      return 1;
    }
    // No message is next and no recorded GetMessage either, so the recorded loop had ended by here
    // and the engine gets its quit.
    if (r == nullptr || r->event || r->name != "messages.GetMessage") {
      // The quit came before this thread's next record, after everything the others did before it.
      if (r != nullptr && !WaitTurn(lock, *r, r->entered != 0 ? r->entered : r->seq)) return -1;
      if (message != nullptr) *message = platform::Message{nullptr, platform::kWmQuit, 0, 0};
      return 0;
    }
  }
  // Reached for a trace whose loop made recorded GetMessage calls, and also when such a call is
  // the next record in the other kind of trace.
  return Call<int>(
      "messages.GetMessage", -1, [](ValueNames&) { return args::None(); },
      [message](Reply& reply) {
        const int result = static_cast<int>(Signed(reply.Result(), "result"));
        // The engine's structure is left alone when the recording has no message for this call.
        if (message != nullptr && reply.Has("message")) {
          const Json& m = reply.Out("message");
          if (!m.is_object() || !m.contains("message") || !m.contains("wParam"))
            throw TraceError("out.message must hold message and wParam");
          message->window = reinterpret_cast<platform::WindowHandle>(
              reply.Value(ValueKind::Window, m.contains("window") ? m["window"] : Json(nullptr), "out.message.window"));
          message->message = reply.U32(m["message"], "out.message.message");
          message->wParam = static_cast<std::uintptr_t>(Unsigned(m["wParam"], "out.message.wParam", UINTPTR_MAX));
          // A broadcast record gets its buffer here too, so lParam is a pointer the engine can
          // read until the replay is gone.
          message->lParam = reply.core().LParamOf(m);
        }
        return result;
      });
}

std::intptr_t ReplayCore::DispatchMessage(const platform::Message& message) {
  Context* ctx = nullptr;
  Delivery delivery;
  {
    // Released before Deliver, which runs engine code and takes the lock again.
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = contexts_.find(std::this_thread::get_id());
    // Matches the message that GetMessage left for this thread. Such a dispatch has no record of
    // its own, so it goes straight to the handler.
    if (it != contexts_.end() && it->second->pending != nullptr && it->second->pending->window == message.window &&
        it->second->pending->message == message.message) {
      ctx = it->second.get();
      // Copied and cleared first, so that a loop running inside the handler can leave a message of
      // its own in the slot.
      delivery = *ctx->pending;
      ctx->pending = nullptr;
    }
  }
  if (ctx != nullptr) return Deliver(*ctx, delivery);
  // An ordinary recorded dispatch. Its message comes up as a nested record and reaches the handler
  // through DriveNested; the value returned is the recorded one.
  return Call<std::intptr_t>(
      "messages.DispatchMessage", 0,
      [&](ValueNames& n) {
        return args::DispatchMessage(n.Name(ValueKind::Window, reinterpret_cast<std::uintptr_t>(message.window)),
                                     message);
      },
      [](Reply& reply) { return static_cast<std::intptr_t>(Signed(reply.Result(), "result")); });
}

// Runs the engine's thread function on a real thread under its recorded name. The caller must not
// hold the lock.
void ReplayCore::StartThread(const std::string& name, platform::ThreadEntry entry, void* argument) {
  std::lock_guard<std::mutex> lock(mutex_);
  osThreads_.emplace_back([this, name, entry, argument] {
    {
      // The context must exist before the engine's code runs; without it the thread's first call
      // would be taken for one from an unknown thread.
      std::lock_guard<std::mutex> inner(mutex_);
      auto context = std::make_unique<Context>();
      context->name = name;
      contexts_[std::this_thread::get_id()] = std::move(context);
    }
    entry(argument);
    std::lock_guard<std::mutex> inner(mutex_);
    ThreadRecords& mine = threads_[name];
    // Set under the lock only after the engine's function has returned, which is what
    // WaitThreadEnd relies on.
    mine.ended = true;
    // Records left over mean that the recorded thread did more than this one. Reporting it here
    // names the right thread, before others run into the gap.
    if (const Record* next = NextOf(name))
      Stop("divergence at " + At(*next) + ":\n  recorded: " + Describe(*next) + "\n  actual:   the engine's thread " +
           name + " has ended");
    contexts_.erase(std::this_thread::get_id());
    // Wakes threads waiting for this one to end, and those waiting for a call it can no longer
    // make.
    cv_.notify_all();
  });
}

// False for a handle without a name and for one that stands for something else, such as an event
// or a file; thread is then left as it was.
bool ReplayCore::ThreadOfHandle(platform::Handle handle, std::string* thread) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  if (!names_.Lookup(ValueKind::Handle, reinterpret_cast<std::uintptr_t>(handle), &name)) return false;
  const auto it = threadOfHandle_.find(name);
  if (it == threadOfHandle_.end()) return false;
  *thread = it->second;
  return true;
}

void ReplayCore::WaitThreadEnd(const std::string& thread) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto since = std::chrono::steady_clock::now();
  // Goes on waiting after a stop as well, because the caller may free memory that the thread still
  // uses.
  while (!threads_[thread].ended) {
    cv_.wait_for(lock, kStallCheck);
    if (std::chrono::steady_clock::now() - since > kStallLimit) {
      // Every call now fails at once, so a thread that still calls comes to its end.
      Stop("the replay stalled: the engine waits for its thread " + thread + " to end, and it does not");
      // Starts a new period, so the stop is not repeated on every check while the thread winds
      // down.
      since = std::chrono::steady_clock::now();
    }
  }
}

// Kept per thread, so two threads that make windows at once do not get each other's messages. Null
// clears it.
void ReplayCore::SetCreatingHandler(platform::IWindowHandler* handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto it = contexts_.find(std::this_thread::get_id());
  if (it != contexts_.end()) it->second->creating = handler;
}

// Takes the lock itself, so it is called after DestroyWindow's recorded call is over, not from its
// decode. The name is looked up first because it is the key for the handler.
void ReplayCore::RemoveWindow(platform::WindowHandle window) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string name;
  if (!names_.Lookup(ValueKind::Window, reinterpret_cast<std::uintptr_t>(window), &name)) return;
  handlers_.erase(name);
  names_.Forget(ValueKind::Window, reinterpret_cast<std::uintptr_t>(window));
}

// With the lock held (from a decode).
void* ReplayCore::MakeView(const std::string& name, const ImageSummary& summary) {
  std::vector<std::uint8_t> body;
  // Two sources for the bytes: the real image if the options give one, else a body made up from
  // the recorded summary, with maxImageBytes passed along as its limit.
  if (!options_.imageFile.empty()) {
    if (!imageFile_) {
      std::ifstream in(options_.imageFile, std::ios::binary);
      if (!in) throw TraceError("cannot open the image " + options_.imageFile.string());
      imageFile_ = std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string why;
    // A different image would lead the engine to other calls later on, so it is refused here,
    // where the cause can still be named.
    if (!MatchesSummary(*imageFile_, summary, &why))
      throw TraceError("the image " + options_.imageFile.string() + " is not the one recorded: " + why);
    body = *imageFile_;
  } else {
    std::string error;
    std::optional<std::vector<std::uint8_t>> made = MakeImageBody(summary, options_.maxImageBytes, &error);
    if (!made) throw TraceError(error);
    body = std::move(*made);
  }
  if (body.empty()) body.resize(1);  // a view is never null
  // Taken before the move: moving a vector hands over its memory, so the address stays valid for
  // the copy kept in views_.
  void* view = body.data();
  views_[view] = std::move(body);
  // Lets later calls that pass this pointer, such as UnmapViewOfFile, be compared under the view's
  // recorded name.
  names_.Bind(ValueKind::View, reinterpret_cast<std::uintptr_t>(view), name);
  return view;
}

// Frees the view's bytes. It takes the lock, so it must be called after the recorded unmap is
// over, not from its decode.
void ReplayCore::FreeView(const void* view) {
  std::lock_guard<std::mutex> lock(mutex_);
  views_.erase(view);
}

std::optional<std::string> ReplayCore::Finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A second call, such as the one from the destructor, gives the first one's result again.
    if (finished_) return stopped_ ? std::optional<std::string>(failure_) : std::nullopt;
    const auto it = contexts_.find(std::this_thread::get_id());
    if (it != contexts_.end()) {
      const std::string name = it->second->name;
      // The calling thread makes no more calls. Marking it lets threads that wait for one of its
      // places stop at once, so the joins below do not have to sit out the stall limit.
      threads_[name].ended = true;
      if (const Record* next = NextOf(name); next != nullptr && !stopped_)
        Stop("divergence at " + At(*next) + ":\n  recorded: " + Describe(*next) + "\n  actual:   the run has ended");
      contexts_.erase(it);
    }
    cv_.notify_all();
  }
  // A thread being joined may start another through BeginThread, so this repeats until a round
  // finds none.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Taken out under the lock but joined without it, since the threads need the lock to finish.
      threads.swap(osThreads_);
    }
    if (threads.empty()) break;
    for (std::thread& t : threads) t.join();
  }
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  // Catches places nobody came for, such as those of a thread that was not started in this run.
  // With 40 places and next_ at 38, the record at place 39 is reported.
  if (!stopped_ && next_ < places_.size() && places_[next_] != nullptr) {
    const Record& due = *places_[next_];
    Stop("divergence at " + At(due) + ":\n  recorded: " + Describe(due) + "\n  actual:   the run has ended");
  }
  return stopped_ ? std::optional<std::string>(failure_) : std::nullopt;
}

// ---- The seam's interfaces --------------------------------------------------------------------

namespace {

using Reply = ReplayCore::Reply;

// Gives a handle or pointer in the integer form that the name table works with.
template <class T>
std::uintptr_t Raw(T value) {
  return reinterpret_cast<std::uintptr_t>(value);
}

// Like the other interface classes here, it holds nothing but the core. Each method gives Call its
// recorded name, a failure value for a stopped replay, a function that lists the arguments for
// comparison, and one that turns the record into the engine's results.
class ReplayProcess : public platform::IProcess {
 public:
  explicit ReplayProcess(ReplayCore& core) : core_(core) {}
  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override {
    return core_.Call<std::uint32_t>(
        "process.GetModuleFileName", 0, [&](ValueNames&) { return args::GetModuleFileName(capacity); },
        [&](Reply& r) {
          r.Text("text", buffer, capacity);
          return r.U32(r.Result(), "result");
        });
  }
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override {
    return core_.Call<int>(
        "process.LoadString", 0, [&](ValueNames&) { return args::LoadString(id, capacity); },
        [&](Reply& r) {
          // A negative capacity would become a huge size in the cast, so it is treated as no room
          // at all.
          r.Text("text", buffer, capacity > 0 ? static_cast<std::size_t>(capacity) : 0);
          return static_cast<int>(Unsigned(r.Result(), "result", 0x7FFFFFFF));
        });
  }
  platform::ThreadId GetCurrentThreadId() override {
    return core_.Call<platform::ThreadId>(
        "process.GetCurrentThreadId", 0, [](ValueNames&) { return args::None(); },
        [](Reply& r) { return static_cast<platform::ThreadId>(r.Value(ValueKind::ThreadId, r.Result(), "result")); });
  }
  platform::Handle BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) override {
    // Stays empty unless the recorded start succeeded, and so decides below whether a real thread
    // is made.
    std::string started;
    const platform::Handle thread = core_.Call<platform::Handle>(
        "process.BeginThread", nullptr, [](ValueNames&) { return args::None(); },
        [&](Reply& r) {
          const auto handle = reinterpret_cast<platform::Handle>(r.Value(ValueKind::Handle, r.Result(), "result"));
          // A start that failed in the recording has no thread to name, so the fields below are
          // not asked for.
          if (!platform::IsValid(handle)) return handle;
          const Json& name = r.Out("thread");
          if (!name.is_string() || name.get<std::string>().empty()) throw TraceError("out.thread must name the thread");
          started = name.get<std::string>();
          r.core().NoteThreadHandle(r.Result(), started);
          const auto id = static_cast<platform::ThreadId>(r.Value(ValueKind::ThreadId, r.Out("threadId"), "out.threadId"));
          if (threadId != nullptr) *threadId = id;
          return handle;
        });
    // Done after Call has let go of the lock, which StartThread takes. By then the id is in the
    // engine's variable and the handle is tied to its thread, so the new thread may use both.
    if (!started.empty() && platform::IsValid(thread) && entry != nullptr) core_.StartThread(started, entry, argument);
    return thread;
  }

 private:
  ReplayCore& core_;
};

class ReplaySync : public platform::ISync {
 public:
  explicit ReplaySync(ReplayCore& core) : core_(core) {}
  platform::Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override {
    return core_.Call<platform::Handle>(
        "sync.CreateEvent", nullptr, [&](ValueNames&) { return args::CreateEvent(manualReset, initialState, name); },
        [](Reply& r) { return reinterpret_cast<platform::Handle>(r.Value(ValueKind::Handle, r.Result(), "result")); });
  }
  bool SetEvent(platform::Handle event) override { return Flag("sync.SetEvent", "event", event); }
  bool ResetEvent(platform::Handle event) override { return Flag("sync.ResetEvent", "event", event); }
  // The wait itself is replayed from the order of records; no system object is waited for, and the
  // timeout is only compared.
  std::uint32_t WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) override {
    const std::uint32_t result = core_.Call<std::uint32_t>(
        "sync.WaitForSingleObject", platform::kWaitFailed,
        [&](ValueNames& n) { return args::WaitForSingleObject(n.Name(ValueKind::Handle, Raw(object)), milliseconds); },
        [](Reply& r) { return r.U32(r.Result(), "result"); });
    // A thread's handle is signalled when the thread has really ended: the engine may free what
    // the thread still uses once the wait is over. Once stopped, such waits still wait.
    std::string thread;
    // A recorded timeout returns as it is, since the thread was still running then. After a stop
    // the result is kWaitFailed, but the wait for the thread's end is made all the same.
    if ((result == platform::kWaitObject0 || core_.Stopped()) && core_.ThreadOfHandle(object, &thread)) {
      core_.WaitThreadEnd(thread);
      return platform::kWaitObject0;
    }
    return result;
  }
  bool CloseHandle(platform::Handle object) override {
    return core_.Call<bool>(
        "sync.CloseHandle", false,
        [&](ValueNames& n) { return args::Object("object", n.Name(ValueKind::Handle, Raw(object))); },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (ok) r.Forget(ValueKind::Handle, object);
          return ok;
        });
  }
  // No time is spent sleeping: the call only waits for its places in the order.
  void Sleep(std::uint32_t milliseconds) override {
    core_.Call<bool>(
        "sync.Sleep", false, [&](ValueNames&) { return args::Sleep(milliseconds); }, [](Reply&) { return true; });
  }

 private:
  // Shared by the calls that take one event and return a flag. The key is the argument's name in
  // the recording.
  bool Flag(const char* call, const char* key, platform::Handle event) {
    return core_.Call<bool>(
        call, false, [&](ValueNames& n) { return args::Object(key, n.Name(ValueKind::Handle, Raw(event))); },
        [](Reply& r) { return r.Bool(); });
  }
  ReplayCore& core_;
};

class ReplayMessages : public platform::IMessages {
 public:
  explicit ReplayMessages(ReplayCore& core) : core_(core) {}
  bool PostThreadMessage(platform::ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam) override {
    return core_.Call<bool>(
        "messages.PostThreadMessage", false,
        [&](ValueNames& n) {
          return args::PostThreadMessage(n.Name(ValueKind::ThreadId, thread), message, wParam, lParam);
        },
        [](Reply& r) { return r.Bool(); });
  }
  // Only checks that the call was made. The quit message itself reaches the engine through
  // GetMessage.
  void PostQuitMessage(int exitCode) override {
    core_.Call<bool>(
        "messages.PostQuitMessage", false, [&](ValueNames&) { return args::PostQuitMessage(exitCode); },
        [](Reply&) { return true; });
  }
  int GetMessage(platform::Message* message) override { return core_.GetMessage(message); }
  std::intptr_t DispatchMessage(const platform::Message& message) override { return core_.DispatchMessage(message); }
  platform::WindowHandle CreateHiddenWindow(const char16_t* windowName, platform::IWindowHandler* handler) override {
    // The messages sent while the window is made reach this handler.
    core_.SetCreatingHandler(handler);
    const platform::WindowHandle window = core_.Call<platform::WindowHandle>(
        "messages.CreateHiddenWindow", nullptr,
        [&](ValueNames&) { return args::CreateHiddenWindow(windowName, handler != nullptr); },
        [&](Reply& r) {
          const auto made = reinterpret_cast<platform::WindowHandle>(r.Value(ValueKind::Window, r.Result(), "result"));
          // Done in the decode, before the nested messages of the window's creation are handed
          // over, so those that name the window find its handler.
          if (made != nullptr && handler != nullptr) r.core().AddHandler(r.Result().get<std::string>(), handler);
          return made;
        });
    // Cleared so that a later message for an unknown window is reported and does not land in this
    // handler.
    core_.SetCreatingHandler(nullptr);
    return window;
  }
  bool DestroyWindow(platform::WindowHandle window) override {
    const bool ok = core_.Call<bool>(
        "messages.DestroyWindow", false,
        [&](ValueNames& n) { return args::Object("window", n.Name(ValueKind::Window, Raw(window))); },
        [](Reply& r) { return r.Bool(); });
    // After the messages of its end have been handed over.
    if (ok) core_.RemoveWindow(window);
    return ok;
  }

 private:
  ReplayCore& core_;
};

class ReplayFiles : public platform::IFiles {
 public:
  explicit ReplayFiles(ReplayCore& core) : core_(core) {}
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t creationDisposition, std::uint32_t flags) override {
    return core_.Call<platform::Handle>(
        "files.CreateFile", platform::InvalidHandle(),
        [&](ValueNames&) { return args::CreateFile(path, access, shareMode, creationDisposition, flags); },
        [](Reply& r) { return reinterpret_cast<platform::Handle>(r.Value(ValueKind::Handle, r.Result(), "result")); });
  }
  platform::Handle CreateFileMapping(platform::Handle file, std::uint32_t protect, std::uint64_t maximumSize) override {
    return core_.Call<platform::Handle>(
        "files.CreateFileMapping", nullptr,
        [&](ValueNames& n) {
          return args::CreateFileMapping(n.Name(ValueKind::Handle, Raw(file)), protect, maximumSize);
        },
        [](Reply& r) { return reinterpret_cast<platform::Handle>(r.Value(ValueKind::Handle, r.Result(), "result")); });
  }
  void* MapViewOfFile(platform::Handle mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes,
                      std::size_t* viewSize) override {
    // Set before the call, so a failed or stopped mapping leaves a size of 0 and not an old value.
    if (viewSize != nullptr) *viewSize = 0;
    return core_.Call<void*>(
        "files.MapViewOfFile", nullptr,
        [&](ValueNames& n) { return args::MapViewOfFile(n.Name(ValueKind::Handle, Raw(mapping)), access, offset, bytes); },
        [&](Reply& r) -> void* {
          if (r.Result().is_null()) return nullptr;
          if (!r.Result().is_string()) throw TraceError("result must name the view, such as \"v1\", or be null");
          const std::uint64_t size = Unsigned(r.Out("viewSize"), "out.viewSize", SIZE_MAX);
          const ImageSummary summary = ParseImageSummary(r.Out("image"), "out.image");
          // The size is recorded twice, and the engine would read past the view's memory if it
          // were told the larger of two that differ.
          if (summary.size != size) throw TraceError("out.image.size differs from out.viewSize");
          void* view = r.core().MakeView(r.Result().get<std::string>(), summary);
          if (viewSize != nullptr) *viewSize = static_cast<std::size_t>(size);
          return view;
        });
  }
  bool UnmapViewOfFile(const void* view) override {
    const bool ok = core_.Call<bool>(
        "files.UnmapViewOfFile", false,
        [&](ValueNames& n) { return args::Object("view", n.Name(ValueKind::View, Raw(view))); },
        [&](Reply& r) {
          const bool unmapped = r.Bool();
          // The name goes in the decode, under the lock, while the bytes go after the call,
          // because FreeView takes the lock itself.
          if (unmapped) r.Forget(ValueKind::View, view);
          return unmapped;
        });
    if (ok) core_.FreeView(view);
    return ok;
  }
  // Recorded under another name than the close in ReplaySync, so closing a handle through the
  // other interface than in the recording is a divergence.
  bool CloseHandle(platform::Handle object) override {
    return core_.Call<bool>(
        "files.CloseHandle", false,
        [&](ValueNames& n) { return args::Object("object", n.Name(ValueKind::Handle, Raw(object))); },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (ok) r.Forget(ValueKind::Handle, object);
          return ok;
        });
  }
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override {
    return core_.Call<void*>(
        "files.OpenStream", nullptr, [&](ValueNames&) { return args::OpenStream(path, mode, shareAll); },
        [](Reply& r) { return reinterpret_cast<void*>(r.Value(ValueKind::Stream, r.Result(), "result")); });
  }
  std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) override {
    return core_.Call<std::size_t>(
        "files.ReadStream", 0,
        [&](ValueNames& n) { return args::ReadStream(n.Name(ValueKind::Stream, Raw(stream)), bytes); },
        [&](Reply& r) {
          // The number of bytes asked for is passed as the limit, as a read cannot give more.
          const auto n = static_cast<std::size_t>(Unsigned(r.Result(), "result", bytes));
          // For a read of 512 that returned 100, the data must hold exactly 100 bytes. The rest of
          // the buffer is not cleared, since a short read leaves it alone.
          if (buffer != nullptr && r.Bytes("data", buffer, bytes, false) != n)
            throw TraceError("out.data does not hold the number of bytes the result says were read");
          return n;
        });
  }
  // Writes nothing. The engine's bytes go into the arguments, so what it would have written takes
  // part in the comparison.
  std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) override {
    return core_.Call<std::size_t>(
        "files.WriteStream", 0,
        [&](ValueNames& n) { return args::WriteStream(n.Name(ValueKind::Stream, Raw(stream)), buffer, bytes); },
        [&](Reply& r) { return static_cast<std::size_t>(Unsigned(r.Result(), "result", bytes)); });
  }
  bool SeekStream(void* stream, std::int64_t offset, platform::SeekOrigin origin) override {
    return core_.Call<bool>(
        "files.SeekStream", false,
        [&](ValueNames& n) { return args::SeekStream(n.Name(ValueKind::Stream, Raw(stream)), offset, origin); },
        [](Reply& r) { return r.Bool(); });
  }
  // The failure value is -1, because 0 is a valid position.
  std::int64_t TellStream(void* stream) override {
    return core_.Call<std::int64_t>(
        "files.TellStream", -1,
        [&](ValueNames& n) { return args::Object("stream", n.Name(ValueKind::Stream, Raw(stream))); },
        [](Reply& r) { return Signed(r.Result(), "result"); });
  }
  bool FlushStream(void* stream) override {
    return core_.Call<bool>(
        "files.FlushStream", false,
        [&](ValueNames& n) { return args::Object("stream", n.Name(ValueKind::Stream, Raw(stream))); },
        [](Reply& r) { return r.Bool(); });
  }
  bool CloseStream(void* stream) override {
    return core_.Call<bool>(
        "files.CloseStream", false,
        [&](ValueNames& n) { return args::Object("stream", n.Name(ValueKind::Stream, Raw(stream))); },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (ok) r.Forget(ValueKind::Stream, stream);
          return ok;
        });
  }
  // The default text is only an argument to compare; the text recorded is what the call gave in
  // the end, whichever source it came from.
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                        char16_t* buffer, std::uint32_t capacity, const char16_t* fileName) override {
    return core_.Call<std::uint32_t>(
        "files.GetPrivateProfileString", 0,
        [&](ValueNames&) { return args::GetPrivateProfileString(section, key, defaultValue, capacity, fileName); },
        [&](Reply& r) {
          r.Text("text", buffer, capacity);
          return r.U32(r.Result(), "result");
        });
  }

 private:
  ReplayCore& core_;
};

class ReplayDevices : public platform::IDevices {
 public:
  explicit ReplayDevices(ReplayCore& core) : core_(core) {}
  platform::DevInfoSet SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) override {
    return core_.Call<platform::DevInfoSet>(
        "devices.SetupDiGetClassDevs", nullptr, [&](ValueNames&) { return args::SetupDiGetClassDevs(classGuid, flags); },
        [](Reply& r) {
          return reinterpret_cast<platform::DevInfoSet>(r.Value(ValueKind::DevInfoSet, r.Result(), "result"));
        });
  }
  bool SetupDiEnumDeviceInfo(platform::DevInfoSet set, std::uint32_t index, platform::DevInfoData* data) override {
    return core_.Call<bool>(
        "devices.SetupDiEnumDeviceInfo", false,
        [&](ValueNames& n) { return args::SetupDiEnumDeviceInfo(n.Name(ValueKind::DevInfoSet, Raw(set)), index); },
        [&](Reply& r) {
          const bool ok = r.Bool();
          // On success both fields must be in the trace. On failure, such as the end of the list,
          // the engine's structure is left alone.
          if (ok && data != nullptr) {
            data->classGuid = FromGuid(r.Out("classGuid"), "out.classGuid");
            data->devInst = r.U32(r.Out("devInst"), "out.devInst");
            data->reserved = 0;
          }
          return ok;
        });
  }
  bool SetupDiGetDeviceRegistryProperty(platform::DevInfoSet set, const platform::DevInfoData& data,
                                        std::uint32_t property, std::uint32_t* regType, std::uint8_t* buffer,
                                        std::uint32_t bufferSize, std::uint32_t* requiredSize) override {
    return core_.Call<bool>(
        "devices.SetupDiGetDeviceRegistryProperty", false,
        [&](ValueNames& n) {
          return args::SetupDiGetDeviceRegistryProperty(n.Name(ValueKind::DevInfoSet, Raw(set)), data, property,
                                                        buffer != nullptr, bufferSize);
        },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (regType != nullptr && r.Has("regType")) *regType = r.U32(r.Out("regType"), "out.regType");
          // Not tied to ok, so the engine sees what the buffer held after a failed call too. A
          // caller that only asks for the size passes no buffer and still gets requiredSize below.
          if (buffer != nullptr) r.Bytes("data", buffer, bufferSize, true);
          if (requiredSize != nullptr && r.Has("requiredSize"))
            *requiredSize = r.U32(r.Out("requiredSize"), "out.requiredSize");
          return ok;
        });
  }
  bool SetupDiDestroyDeviceInfoList(platform::DevInfoSet set) override {
    return core_.Call<bool>(
        "devices.SetupDiDestroyDeviceInfoList", false,
        [&](ValueNames& n) { return args::Object("set", n.Name(ValueKind::DevInfoSet, Raw(set))); },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (ok) r.Forget(ValueKind::DevInfoSet, set);
          return ok;
        });
  }
  std::uint32_t CM_Get_Parent(platform::DevInst* parent, platform::DevInst node) override {
    return Relative("devices.CM_Get_Parent", "parent", parent, node);
  }
  std::uint32_t CM_Get_Child(platform::DevInst* child, platform::DevInst node) override {
    return Relative("devices.CM_Get_Child", "child", child, node);
  }
  std::uint32_t CM_Get_Device_ID(platform::DevInst node, char16_t* buffer, std::uint32_t capacity) override {
    return core_.Call<std::uint32_t>(
        "devices.CM_Get_Device_ID", kCrFailure, [&](ValueNames&) { return args::CM_Get_Device_ID(node, capacity); },
        [&](Reply& r) {
          r.Text("text", buffer, capacity);
          return r.U32(r.Result(), "result");
        });
  }
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                              std::uint32_t creationDisposition, std::uint32_t flags) override {
    return core_.Call<platform::Handle>(
        "devices.CreateFile", platform::InvalidHandle(),
        [&](ValueNames&) { return args::CreateFile(path, access, shareMode, creationDisposition, flags); },
        [](Reply& r) { return reinterpret_cast<platform::Handle>(r.Value(ValueKind::Handle, r.Result(), "result")); });
  }
  bool DeviceIoControl(platform::Handle device, std::uint32_t code, const void* inBuffer, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override {
    // No device is touched: the request bytes go into the arguments and the recorded reply goes
    // into outBuffer, with the part after the recorded bytes cleared.
    return core_.Call<bool>(
        "devices.DeviceIoControl", false,
        [&](ValueNames& n) {
          return args::DeviceIoControl(n.Name(ValueKind::Handle, Raw(device)), code, inBuffer, inSize,
                                       outBuffer != nullptr, outSize);
        },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (outBuffer != nullptr) r.Bytes("data", outBuffer, outSize, true);
          if (bytesReturned != nullptr && r.Has("bytesReturned"))
            *bytesReturned = r.U32(r.Out("bytesReturned"), "out.bytesReturned");
          return ok;
        });
  }
  bool FlushFileBuffers(platform::Handle device) override {
    return core_.Call<bool>(
        "devices.FlushFileBuffers", false,
        [&](ValueNames& n) { return args::Object("device", n.Name(ValueKind::Handle, Raw(device))); },
        [](Reply& r) { return r.Bool(); });
  }
  bool CloseHandle(platform::Handle device) override {
    return core_.Call<bool>(
        "devices.CloseHandle", false,
        [&](ValueNames& n) { return args::Object("device", n.Name(ValueKind::Handle, Raw(device))); },
        [&](Reply& r) {
          const bool ok = r.Bool();
          if (ok) r.Forget(ValueKind::Handle, device);
          return ok;
        });
  }

 private:
  static constexpr std::uint32_t kCrFailure = 0x13;  // CR_FAILURE
  // Shared by the parent and child lookups. The key is both the name of the out field and part of
  // its error text; the node found is left alone when the trace has none.
  std::uint32_t Relative(const char* call, const char* key, platform::DevInst* found, platform::DevInst node) {
    return core_.Call<std::uint32_t>(
        call, kCrFailure, [&](ValueNames&) { return args::Node(node); },
        [&](Reply& r) {
          if (found != nullptr && r.Has(key)) *found = r.U32(r.Out(key), std::string("out.") + key);
          return r.U32(r.Result(), "result");
        });
  }
  ReplayCore& core_;
};

class ReplayRegistry : public platform::IRegistry {
 public:
  explicit ReplayRegistry(ReplayCore& core) : core_(core) {}
  std::int32_t RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, platform::RegKey* key) override {
    return core_.Call<std::int32_t>(
        "registry.RegOpenLocalMachineKey", kErrorInvalidHandle,
        [&](ValueNames&) { return args::RegOpenLocalMachineKey(subKey, access); },
        [&](Reply& r) {
          if (key != nullptr && r.Has("key"))
            *key = reinterpret_cast<platform::RegKey>(r.Value(ValueKind::RegKey, r.Out("key"), "out.key"));
          return Status(r);
        });
  }
  std::int32_t RegQueryValueEx(platform::RegKey key, const char16_t* valueName, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize) override {
    // Read before the call, because dataSize is both input and output: the decode overwrites it
    // with the recorded size. With 64 going in and 10 bytes recorded, bytes 10 to 63 of the buffer
    // are cleared and dataSize becomes what the trace says.
    const std::uint32_t capacity = dataSize != nullptr ? *dataSize : 0;
    return core_.Call<std::int32_t>(
        "registry.RegQueryValueEx", kErrorInvalidHandle,
        [&](ValueNames& n) {
          return args::RegQueryValueEx(n.Name(ValueKind::RegKey, Raw(key)), valueName, type != nullptr,
                                       data != nullptr, dataSize);
        },
        [&](Reply& r) {
          if (type != nullptr && r.Has("type")) *type = r.U32(r.Out("type"), "out.type");
          if (data != nullptr) r.Bytes("data", data, capacity, true);
          if (dataSize != nullptr && r.Has("dataSize")) *dataSize = r.U32(r.Out("dataSize"), "out.dataSize");
          return Status(r);
        });
  }
  std::int32_t RegCloseKey(platform::RegKey key) override {
    return core_.Call<std::int32_t>(
        "registry.RegCloseKey", kErrorInvalidHandle,
        [&](ValueNames& n) { return args::Object("key", n.Name(ValueKind::RegKey, Raw(key))); },
        [&](Reply& r) {
          const std::int32_t status = Status(r);
          // The registry reports success as a status code, not a flag, so the name goes only on
          // that code.
          if (status == platform::kErrorSuccess) r.Forget(ValueKind::RegKey, key);
          return status;
        });
  }

 private:
  static constexpr std::int32_t kErrorInvalidHandle = 6;
  static std::int32_t Status(Reply& r) {
    const std::int64_t status = Signed(r.Result(), "result");
    // Checked before the cast, which would otherwise cut a larger number down to some other
    // status.
    if (status < INT32_MIN || status > INT32_MAX) throw TraceError("result must be a 32-bit status");
    return static_cast<std::int32_t>(status);
  }
  ReplayCore& core_;
};

class ReplayVolumes : public platform::IVolumes {
 public:
  explicit ReplayVolumes(ReplayCore& core) : core_(core) {}
  std::uint32_t GetLogicalDrives() override {
    return core_.Call<std::uint32_t>(
        "volumes.GetLogicalDrives", 0, [](ValueNames&) { return args::None(); },
        [](Reply& r) { return r.U32(r.Result(), "result"); });
  }
  std::uint32_t GetDriveType(const char16_t* rootPath) override {
    return core_.Call<std::uint32_t>(
        "volumes.GetDriveType", platform::kDriveUnknown, [&](ValueNames&) { return args::Path("rootPath", rootPath); },
        [](Reply& r) { return r.U32(r.Result(), "result"); });
  }
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override {
    return core_.Call<bool>(
        "volumes.GetDiskFreeSpaceEx", false, [&](ValueNames&) { return args::Path("directory", directory); },
        [&](Reply& r) {
          // The sizes are written only on success; after a failure the engine's variables keep
          // their values.
          const bool ok = r.Bool();
          if (ok && freeBytesAvailableToCaller != nullptr && r.Has("freeBytesAvailableToCaller"))
            *freeBytesAvailableToCaller = Unsigned(r.Out("freeBytesAvailableToCaller"), "out.freeBytesAvailableToCaller");
          if (ok && totalBytes != nullptr && r.Has("totalBytes"))
            *totalBytes = Unsigned(r.Out("totalBytes"), "out.totalBytes");
          return ok;
        });
  }
  // Copies nothing; the paths and the flag are compared and the recorded outcome is returned.
  // DeleteFile below works the same way.
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override {
    return core_.Call<bool>(
        "volumes.CopyFile", false, [&](ValueNames&) { return args::CopyFile(existing, target, failIfExists); },
        [](Reply& r) { return r.Bool(); });
  }
  bool DeleteFile(const char16_t* path) override {
    return core_.Call<bool>(
        "volumes.DeleteFile", false, [&](ValueNames&) { return args::Path("path", path); },
        [](Reply& r) { return r.Bool(); });
  }

 private:
  ReplayCore& core_;
};

}  // namespace

// One object of each interface class, all on the same core, so calls made through different
// interfaces share one order and one set of names.
struct ReplayPlatform::Interfaces {
  explicit Interfaces(ReplayCore& core)
      : process(core), sync(core), messages(core), files(core), devices(core), registry(core), volumes(core) {}
  ReplayProcess process;
  ReplaySync sync;
  ReplayMessages messages;
  ReplayFiles files;
  ReplayDevices devices;
  ReplayRegistry registry;
  ReplayVolumes volumes;
};

// The interfaces keep a reference to the core, so it has to exist before they are made.
ReplayPlatform::ReplayPlatform(Trace trace, ReplayOptions options)
    : core_(std::make_unique<ReplayCore>(std::move(trace), std::move(options))),
      interfaces_(std::make_unique<Interfaces>(*core_)) {}

ReplayPlatform::~ReplayPlatform() {
  // Ends and joins the engine's threads first, since they may still be calling through the
  // interfaces that go next. The core goes last because the interfaces refer to it.
  core_->Finish();
  interfaces_.reset();
  core_.reset();
}

// The objects belong to this ReplayPlatform, so the engine must be done with them before it is
// destroyed.
platform::Platform ReplayPlatform::platform() {
  Interfaces& i = *interfaces_;
  return platform::Platform{i.process, i.sync, i.messages, i.files, i.devices, i.registry, i.volumes};
}

std::uint64_t ReplayPlatform::Now() const { return core_->Now(); }

// Call it on the engine's main thread after the run: it marks the calling thread as ended and
// waits for the others. It returns the first failure, or nothing if the run matched the whole
// recording.
std::optional<std::string> ReplayPlatform::Finish() { return core_->Finish(); }

const Trace& ReplayPlatform::trace() const { return core_->trace(); }

}  // namespace nv::trace
