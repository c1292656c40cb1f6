// The trace reader: size limits, one JSON value a line, the header, the records' order and nesting, the closing line.
#include "TraceReader.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace nv::trace {

namespace {

// Reads a whole trace from memory or from a file and accepts it only if it is complete and in
// order. ReadTrace cuts the text into lines and checks size and nesting before parsing; the first
// line goes to ReadHeader, a line with "end" closes the trace, and the others go to ReadRecord in
// turn. Three things are carried from line to line: the places taken, each thread's stack of open
// records and the set of started threads, so lines must be handled in file order. Helpers report a
// problem by throwing TraceError with the line's number, and ReadTrace turns that into the error
// text of its result.
std::string At(std::size_t line) { return "line " + std::to_string(line) + ": "; }

// Arrays and objects inside one another, counted outside strings, so that no line can make the
// reader or the values it builds go deep.
bool NestsTooDeep(std::string_view line) {
  // The ninth bracket open at once is refused. Brackets that do not match are not noticed here;
  // they are left to the parser, which runs afterwards.
  int depth = 0;
  bool inString = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (inString) {
      // Skips the escaped character, so that \" does not end the string and brackets after it are
      // not counted.
      if (c == '\\') ++i;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxNesting) return true;
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return false;
}

// The lines of a text, without their "\n" or "\r\n"; a text that ends with "\n" has no empty last line.
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) {}
  bool Next() {
    if (start_ >= text_.size()) return false;
    std::size_t end = text_.find('\n', start_);
    last = end == std::string_view::npos;
    if (last) end = text_.size();
    content = text_.substr(start_, end - start_);
    start_ = end + 1;
    ++number;
    if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
    return true;
  }
  std::string_view content;
  std::size_t number = 0;  // from 1
  bool last = false;       // no "\n" after it

 private:
  std::string_view text_;
  std::size_t start_ = 0;
};

// The checks read a line through JSON events and keep only the values they look at, not the
// whole value: most lines a reader is handed by a fuzzer or a damaged file are refused, and the
// values of a trace that is taken are built afterwards. Each value is kept as a parsed
// JSON value would hold it: a key written twice has its last value.
struct Seen {
  enum Kind { Absent, Whole, String, Object, Other };  // Whole: a whole number from 0 up
  Kind kind = Absent;
  std::uint64_t whole = 0;  // a Whole's number
  std::string text;         // a String's text
  bool present() const { return kind != Absent; }
};

// Unsigned(value, at + key) of the value seen: anything but a whole number from 0 up gets its message.
std::uint64_t WholeNumber(const Seen& seen, const std::string& at, const char* key) {
  if (seen.kind == Seen::Whole) return seen.whole;
  return Unsigned(Json(), at + key);
}

// One line's top-level value as JSON events: whether it is an object, and its keys that the
// header, a record or the closing line has; of "out", only its "thread". The reader's own checks
// use no more.
class LineValues {
 public:
  bool isObject = false;
  Seen format, version, loop;
  Seen seq, thread, ms, call, event, entered, in, args, out, end;
  Seen outThread;  // "out"."thread"

  // False for a line that is not one JSON value. The strings keep their room from line to line.
  bool Read(std::string_view line) {
    isObject = false;
    for (Seen* s : {&format, &version, &loop, &seq, &thread, &ms, &call, &event, &entered, &in, &args, &out, &end,
                    &outThread})
      s->kind = Seen::Absent;
    depth_ = 0;
    slot_ = nullptr;
    inOut_ = false;
    return Json::sax_parse(line.begin(), line.end(), this);
  }

  // The parser's events.
  bool null() {
    Start(Seen::Other);
    return true;
  }
  bool boolean(bool) {
    Start(Seen::Other);
    return true;
  }
  bool number_integer(Json::number_integer_t n) {
    // Only a number written with a minus sign comes here: of those, Unsigned takes -0 alone.
    if (n < 0) {
      Start(Seen::Other);
    } else if (Seen* s = Start(Seen::Whole)) {
      s->whole = static_cast<std::uint64_t>(n);
    }
    return true;
  }
  bool number_unsigned(Json::number_unsigned_t n) {
    if (Seen* s = Start(Seen::Whole)) s->whole = n;
    return true;
  }
  bool number_float(Json::number_float_t, const Json::string_t&) {
    Start(Seen::Other);
    return true;
  }
  bool string(Json::string_t& text) {
    if (Seen* s = Start(Seen::String)) s->text = text;
    return true;
  }
  bool binary(Json::binary_t&) { return true; }  // JSON text has none
  bool start_object(std::size_t) {
    if (Start(Seen::Object) == &out && depth_ == 1) inOut_ = true;
    ++depth_;
    return true;
  }
  bool end_object() {
    if (--depth_ == 1) inOut_ = false;
    return true;
  }
  bool start_array(std::size_t) {
    Start(Seen::Other);
    ++depth_;
    return true;
  }
  bool end_array() {
    --depth_;
    return true;
  }
  bool key(Json::string_t& name) {
    if (depth_ == 1) slot_ = TopLevel(name);
    else if (depth_ == 2 && inOut_) slot_ = name == "thread" ? &outThread : nullptr;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

 private:
  // One compare with each constant name: a table of names walked in a loop made fuzz_trace a fifth slower.
  Seen* TopLevel(std::string_view name) {
    if (name == "seq") return &seq;
    if (name == "thread") return &thread;
    if (name == "ms") return &ms;
    if (name == "call") return &call;
    if (name == "event") return &event;
    if (name == "entered") return &entered;
    if (name == "in") return &in;
    if (name == "args") return &args;
    if (name == "out") return &out;
    if (name == "end") return &end;
    if (name == "format") return &format;
    if (name == "version") return &version;
    if (name == "loop") return &loop;
    return nullptr;
  }

  // A value starts: the line's own, or that of a key looked at. The slot it went to, if any.
  Seen* Start(Seen::Kind kind) {
    Seen* s = nullptr;
    if (depth_ == 0) {
      isObject = kind == Seen::Object;
    } else if ((depth_ == 1 && isObject) || (depth_ == 2 && inOut_)) {
      s = slot_;
      slot_ = nullptr;
      if (s != nullptr) s->kind = kind;
      if (s == &out) outThread.kind = Seen::Absent;  // a second "out" replaces the first
    }
    return s;
  }

  int depth_ = 0;
  Seen* slot_ = nullptr;  // where the value after the last key goes
  bool inOut_ = false;    // within the top-level "out" object
};

void CheckHeader(const LineValues& header, std::string_view line) {
  if (!header.isObject || header.format.kind != Seen::String || header.format.text != kFormatName)
    throw TraceError(At(1) + "not a Norvane trace (its first line must be the header with \"format\": \"" +
                     std::string(kFormatName) + "\")");
  if (header.version.kind != Seen::Whole || header.version.whole != kFormatVersion) {
    // The message shows the version as it was written.
    const Json parsed = Json::parse(line.begin(), line.end());
    throw TraceError(At(1) + "a trace of format version " + (parsed.contains("version") ? Dump(parsed["version"]) : "?") +
                     "; this reader reads version " + std::to_string(kFormatVersion));
  }
  if (header.loop.kind != Seen::String || (header.loop.text != kLoopSeam && header.loop.text != kLoopWindowSystem))
    throw TraceError(At(1) + "the header must say how the loop ran: \"loop\": \"seam\" or \"window system\"");
}

// What one thread has under way while the lines are read, to check each line's "in".
struct Open {
  std::uint64_t seq;
  bool event;
};

// The places taken so far: each number once. A record's seq is past every place taken before it
// (the lines' order says so), so only an "entered" can find its place taken: by an earlier seq or
// by an earlier "entered", which only calls that may wait have.
struct Places {
  std::vector<std::uint64_t> seqs;  // in their order, which is ascending
  std::set<std::uint64_t> entered;
  std::uint64_t lastSeq = 0;
  std::size_t Count() const { return seqs.size() + entered.size(); }
  void TakeSeq(std::uint64_t seq, const std::string& at) {
    InRange(seq, at);
    seqs.push_back(seq);
    lastSeq = seq;
  }
  void TakeEntered(std::uint64_t place, const std::string& at) {
    InRange(place, at);
    if (std::binary_search(seqs.begin(), seqs.end(), place) || !entered.insert(place).second)
      throw TraceError(at + "place " + std::to_string(place) + " is taken twice: the lines are out of order");
  }
  static void InRange(std::uint64_t place, const std::string& at) {
    if (place == 0 || place > 2 * kMaxRecords) throw TraceError(at + "a place from 1 to " + std::to_string(2 * kMaxRecords));
  }
};

// The threads seen so far, and what each has under way.
struct Threads {
  std::set<std::string> started;
  std::map<std::string, std::vector<Open>> open;
};

// Every check of a record line, in the order its refusals are given.
void CheckRecord(const LineValues& value, std::size_t line, Places& places, Threads& threads) {
  const std::string at = At(line);
  if (!value.isObject) throw TraceError(at + "a record must be a JSON object");
  if (!value.seq.present()) throw TraceError(at + "the record has no \"seq\"");
  const std::uint64_t seq = WholeNumber(value.seq, at, "seq");
  if (seq <= places.lastSeq)
    throw TraceError(at + "seq " + std::to_string(seq) + " after " + std::to_string(places.lastSeq) +
                     ": the lines are out of order");
  places.TakeSeq(seq, at);
  const std::string& thread = value.thread.text;
  if (value.thread.kind != Seen::String || thread.empty() || thread.size() > 32)
    throw TraceError(at + "\"thread\" must name the thread, such as \"t1\"");
  if (value.ms.present()) WholeNumber(value.ms, at, "ms");

  const bool call = value.call.present();
  const bool event = value.event.present();
  if (call == event) throw TraceError(at + "a record is either a \"call\" or an \"event\"");
  const Seen& nameValue = call ? value.call : value.event;
  if (nameValue.kind != Seen::String) throw TraceError(at + "the call's name must be a string");
  const std::string& name = nameValue.text;
  if (call && !IsKnownCall(name)) throw TraceError(at + "no platform call is named \"" + name + "\"");
  if (event && name != kHandleMessageEvent)
    throw TraceError(at + "no event is named \"" + name + "\" (only " + kHandleMessageEvent + ")");
  if (call && IsBlockingCall(name)) {
    if (!value.entered.present()) throw TraceError(at + name + " needs the place it started at, \"entered\"");
    const std::uint64_t entered = WholeNumber(value.entered, at, "entered");
    if (entered >= seq) throw TraceError(at + "\"entered\" must come before \"seq\"");
    places.TakeEntered(entered, at);
  } else if (value.entered.present()) {
    throw TraceError(at + "only a call that may wait has \"entered\"");
  }

  if (value.args.kind != Seen::Object) throw TraceError(at + "\"args\" must be an object");
  if (value.out.present() && value.out.kind != Seen::Object) throw TraceError(at + "\"out\" must be an object");

  // A thread other than the first appears only after a call started it.
  if (threads.started.empty()) threads.started.insert(thread);
  if (!threads.started.count(thread))
    throw TraceError(at + "thread " + thread + " calls before any recorded call started it");

  // Nesting: "in" names a call or event of this thread still under way; calls happen only inside
  // events, events inside calls or at the top.
  auto found = threads.open.find(thread);
  if (found == threads.open.end()) found = threads.open.emplace(thread, std::vector<Open>()).first;
  std::vector<Open>& stack = found->second;
  if (value.in.present()) {
    const std::uint64_t parent = WholeNumber(value.in, at, "in");
    while (!stack.empty() && stack.back().seq != parent) stack.pop_back();
    if (stack.empty())
      throw TraceError(at + "\"in\": " + std::to_string(parent) + " names no call or event of thread " + thread +
                       " under way here");
    if (stack.back().event == event)
      throw TraceError(at + (event ? "a message inside a message" : "a call inside a call") +
                       ": the lines are out of order");
  } else {
    stack.clear();
  }
  stack.push_back(Open{seq, event});

  if (call && name == "process.BeginThread" && value.outThread.present()) {
    if (value.outThread.kind != Seen::String) throw TraceError(at + "out.thread must name the started thread");
    if (!threads.started.insert(value.outThread.text).second)
      throw TraceError(at + "thread " + value.outThread.text + " is started a second time");
  }
}

// A record line that passed CheckRecord, with its args, result and out moved out of parsed.
Record BuildRecord(Json& parsed, std::size_t line) {
  const Json& value = parsed;  // read through a const view, so that looking a key up never adds it
  Record r;
  r.line = line;
  r.seq = value["seq"].get<std::uint64_t>();
  if (value.contains("entered")) r.entered = value["entered"].get<std::uint64_t>();
  r.thread = value["thread"].get<std::string>();
  if (value.contains("ms")) r.ms = value["ms"].get<std::uint64_t>();
  if (value.contains("in")) r.parent = value["in"].get<std::uint64_t>();
  r.event = value.contains("event");
  r.name = value[r.event ? "event" : "call"].get<std::string>();
  r.args = std::move(parsed["args"]);
  r.result = value.contains("result") ? std::move(parsed["result"]) : Json(nullptr);
  r.out = value.contains("out") ? std::move(parsed["out"]) : Json::object();
  return r;
}

}  // namespace

TraceOrError ReadTrace(std::string_view text) {
  TraceOrError result;
  try {
    if (text.size() > kMaxTraceBytes)
      throw TraceError("the trace has " + std::to_string(text.size()) + " bytes, more than the " +
                       std::to_string(kMaxTraceBytes) + " a trace of one run may have");
    // The checks of every line first; the records' values only for a trace that passes them.
    Trace trace;
    Threads threads;
    Places places;
    LineValues value;
    std::size_t records = 0;
    std::size_t closingLine = 0;
    Lines lines(text);
    while (lines.Next()) {
      const std::size_t line = lines.number;
      const std::string_view content = lines.content;
      if (closingLine != 0) {
        if (content.empty() && lines.last) break;
        throw TraceError(At(line) + "text after the closing line");
      }
      if (content.size() > kMaxLineBytes)
        throw TraceError(At(line) + "a line of " + std::to_string(content.size()) + " bytes, more than the " +
                         std::to_string(kMaxLineBytes) + " a record may have");
      if (content.empty()) throw TraceError(At(line) + "an empty line");
      if (NestsTooDeep(content))
        throw TraceError(At(line) + "values nested more than " + std::to_string(kMaxNesting) + " deep");
      auto notJson = [&] {
        return TraceError(At(line) + "not JSON" + (lines.last ? " (the trace may have been cut short)" : ""));
      };

      if (!value.Read(content)) throw notJson();
      if (line == 1) {
        CheckHeader(value, content);
        trace.loop = value.loop.text;
        continue;
      }
      if (value.isObject && value.end.present()) {
        const std::uint64_t count = WholeNumber(value.end, At(line), "end");
        if (count != places.lastSeq || places.Count() != places.lastSeq)
          throw TraceError(At(line) + "the closing line counts " + std::to_string(count) + " places, the records take " +
                           std::to_string(places.Count()) + " up to " + std::to_string(places.lastSeq) +
                           ": some lines are missing");
        trace.places = count;
        closingLine = line;
        continue;
      }
      if (records >= kMaxRecords) throw TraceError(At(line) + "more than " + std::to_string(kMaxRecords) + " records");
      CheckRecord(value, line, places, threads);
      ++records;
    }
    if (lines.number == 0) throw TraceError("the trace is empty");
    if (closingLine == 0)
      throw TraceError("the trace ends at line " + std::to_string(lines.number) +
                       " without its closing line: it was cut short, or the run did not end");

    trace.records.reserve(records);
    Lines again(text);
    again.Next();  // the header
    trace.header = Json::parse(again.content.begin(), again.content.end());
    while (again.Next() && again.number < closingLine) {
      Json parsed = Json::parse(again.content.begin(), again.content.end());
      trace.records.push_back(BuildRecord(parsed, again.number));
    }
    result.trace = std::move(trace);
  } catch (const TraceError& e) {
    result.error = e.what();
  } catch (const std::exception& e) {
    result.error = std::string("the trace cannot be read: ") + e.what();
  }
  return result;
}

TraceOrError ReadTraceFile(const std::filesystem::path& path) {
  // Binary mode keeps the bytes as they are, so the size limits count what is really in the file;
  // ReadTrace removes carriage returns itself.
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "cannot open " + path.string()};
  std::string text;
  char buffer[65536];
  // The last, shorter block makes read report failure although it delivered bytes; gcount keeps
  // that block from being lost. The next round delivers none and ends the loop.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    // Tested after every block, so an oversized file is given up at most one buffer past the limit
    // instead of being loaded whole.
    if (text.size() > kMaxTraceBytes)
      return {std::nullopt, path.string() + ": more than the " + std::to_string(kMaxTraceBytes) +
                                " bytes a trace of one run may have"};
  }
  TraceOrError read = ReadTrace(text);
  if (!read.trace) read.error = path.string() + ": " + read.error;
  return read;
}

// Gives the call's name and its arguments on one line, for use in messages; the result and the
// filled-in values are left out.
std::string Describe(const Record& record) { return record.name + " " + Dump(record.args); }

}  // namespace nv::trace
