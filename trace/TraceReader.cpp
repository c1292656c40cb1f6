// The trace reader: size limits, one JSON value a line, the header, the records' order and nesting, the closing line.
#include "TraceReader.h"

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

void ReadHeader(const Json& header, Trace& trace) {
  if (!header.is_object() || !header.contains("format") || header["format"] != kFormatName)
    throw TraceError(At(1) + "not a Norvane trace (its first line must be the header with \"format\": \"" +
                     std::string(kFormatName) + "\")");
  // The type is tested as well as the value, because 1.0 compares equal to 1 but is not a whole
  // number here.
  if (!header.contains("version") || !header["version"].is_number_integer() || header["version"] != kFormatVersion)
    throw TraceError(At(1) + "a trace of format version " + (header.contains("version") ? Dump(header["version"]) : "?") +
                     "; this reader reads version " + std::to_string(kFormatVersion));
  if (!header.contains("loop") || !header["loop"].is_string() ||
      (header["loop"] != kLoopSeam && header["loop"] != kLoopWindowSystem))
    throw TraceError(At(1) + "the header must say how the loop ran: \"loop\": \"seam\" or \"window system\"");
  trace.header = header;
  trace.loop = header["loop"].get<std::string>();
}

// What one thread has under way while the lines are read, to check each line's "in".
struct Open {
  std::uint64_t seq;
  bool event;
};

// The places taken so far: each number once.
struct Places {
  std::set<std::uint64_t> taken;
  std::uint64_t lastSeq = 0;
  void Take(std::uint64_t place, const std::string& at) {
    // A record takes at most two places, its "seq" and, for a call that may wait, its "entered";
    // hence twice the record limit.
    if (place == 0 || place > 2 * kMaxRecords) throw TraceError(at + "a place from 1 to " + std::to_string(2 * kMaxRecords));
    if (!taken.insert(place).second)
      throw TraceError(at + "place " + std::to_string(place) + " is taken twice: the lines are out of order");
  }
};

// The record's args, result and out are moved out of parsed, not copied.
Record ReadRecord(Json& parsed, std::size_t line, Places& places, std::map<std::string, std::vector<Open>>& open,
                  std::set<std::string>& started) {
  const Json& value = parsed;  // read through a const view, so that looking a key up never adds it
  const std::string at = At(line);
  if (!value.is_object()) throw TraceError(at + "a record must be a JSON object");
  Record r;
  r.line = line;
  if (!value.contains("seq")) throw TraceError(at + "the record has no \"seq\"");
  r.seq = Unsigned(value["seq"], at + "seq");
  // Numbers must rise but may leave gaps at this point: a wait entered at 3 that returned at 6 is
  // written after the records 4 and 5, and only its line fills place 3. Gaps that remain are found
  // at the closing line.
  if (r.seq <= places.lastSeq)
    throw TraceError(at + "seq " + std::to_string(r.seq) + " after " + std::to_string(places.lastSeq) +
                     ": the lines are out of order");
  places.Take(r.seq, at);
  places.lastSeq = r.seq;
  if (!value.contains("thread") || !value["thread"].is_string() || value["thread"].get<std::string>().empty() ||
      value["thread"].get<std::string>().size() > 32)
    throw TraceError(at + "\"thread\" must name the thread, such as \"t1\"");
  r.thread = value["thread"].get<std::string>();
  if (value.contains("ms")) r.ms = Unsigned(value["ms"], at + "ms");

  const bool call = value.contains("call");
  r.event = value.contains("event");
  // One comparison refuses both wrong cases: with neither key both flags are false, and with both
  // keys both are true.
  if (call == r.event) throw TraceError(at + "a record is either a \"call\" or an \"event\"");
  const Json& name = value[call ? "call" : "event"];
  if (!name.is_string()) throw TraceError(at + "the call's name must be a string");
  r.name = name.get<std::string>();
  if (call && !IsKnownCall(r.name)) throw TraceError(at + "no platform call is named \"" + r.name + "\"");
  if (r.event && r.name != kHandleMessageEvent)
    throw TraceError(at + "no event is named \"" + r.name + "\" (only " + kHandleMessageEvent + ")");
  if (call && IsBlockingCall(r.name)) {
    if (!value.contains("entered")) throw TraceError(at + r.name + " needs the place it started at, \"entered\"");
    r.entered = Unsigned(value["entered"], at + "entered");
    // Also keeps every "entered" below the highest "seq", which the count at the closing line
    // relies on.
    if (r.entered >= r.seq) throw TraceError(at + "\"entered\" must come before \"seq\"");
    places.Take(r.entered, at);
  } else if (value.contains("entered")) {
    throw TraceError(at + "only a call that may wait has \"entered\"");
  }

  if (!value.contains("args") || !value["args"].is_object()) throw TraceError(at + "\"args\" must be an object");
  // From here on the moved parts of the line are empty, so later checks must look at r.args,
  // r.result and r.out and not at value.
  r.args = std::move(parsed["args"]);
  // A missing result and a recorded null look the same afterwards.
  r.result = value.contains("result") ? std::move(parsed["result"]) : Json(nullptr);
  if (value.contains("out")) {
    if (!value["out"].is_object()) throw TraceError(at + "\"out\" must be an object");
    r.out = std::move(parsed["out"]);
  } else {
    r.out = Json::object();
  }

  // A thread other than the first appears only after a call started it.
  if (started.empty()) started.insert(r.thread);
  // The thread of the first record is admitted whatever its name. Another one, say t2, must have
  // been named earlier in the out.thread of a process.BeginThread record.
  if (!started.count(r.thread))
    throw TraceError(at + "thread " + r.thread + " calls before any recorded call started it");

  // Nesting: "in" names a call or event of this thread still under way; calls happen only inside
  // events, events inside calls or at the top.
  std::vector<Open>& stack = open[r.thread];
  // No line says when a call or event ended, so the stack is cut back to the parent. With call 5,
  // event 6 in 5 and call 7 in 6 open, a call 8 with "in": 6 drops 7 and leaves 5, 6, 8. A record
  // without "in" ends everything its thread had open.
  if (value.contains("in")) {
    r.parent = Unsigned(value["in"], at + "in");
    while (!stack.empty() && stack.back().seq != r.parent) stack.pop_back();
    if (stack.empty())
      throw TraceError(at + "\"in\": " + std::to_string(r.parent) + " names no call or event of thread " + r.thread +
                       " under way here");
    // The top of the stack is now the parent, and calls and events must alternate going inwards.
    if (stack.back().event == r.event)
      throw TraceError(at + (r.event ? "a message inside a message" : "a call inside a call") +
                       ": the lines are out of order");
  } else {
    stack.clear();
  }
  stack.push_back(Open{r.seq, r.event});

  if (call && r.name == "process.BeginThread" && r.out.contains("thread")) {
    if (!r.out["thread"].is_string()) throw TraceError(at + "out.thread must name the started thread");
    // The new thread counts as started from this line on, so its own records may only follow. The
    // name of the first thread is in the set too and cannot be started again.
    if (!started.insert(r.out["thread"].get<std::string>()).second)
      throw TraceError(at + "thread " + r.out["thread"].get<std::string>() + " is started a second time");
  }
  return r;
}

}  // namespace

// The result holds either a trace or an error. The trace is moved into it only after the closing
// line has been checked, so records read before an error are not handed out.
TraceOrError ReadTrace(std::string_view text) {
  TraceOrError result;
  try {
    if (text.size() > kMaxTraceBytes)
      throw TraceError("the trace has " + std::to_string(text.size()) + " bytes, more than the " +
                       std::to_string(kMaxTraceBytes) + " a trace of one run may have");
    Trace trace;
    std::map<std::string, std::vector<Open>> open;
    std::set<std::string> started;
    Places places;
    bool closed = false;
    std::size_t line = 0;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const bool lastLine = end == std::string_view::npos;
      if (lastLine) end = text.size();
      std::string_view content = text.substr(start, end - start);
      start = end + 1;
      ++line;
      if (!content.empty() && content.back() == '\r') content.remove_suffix(1);
      if (closed) {
        // A newline right after the closing line ends the loop without coming here. What this lets
        // through is a lone carriage return at the very end; an empty line followed by a newline
        // is refused.
        if (content.empty() && lastLine) break;
        throw TraceError(At(line) + "text after the closing line");
      }
      if (content.size() > kMaxLineBytes)
        throw TraceError(At(line) + "a line of " + std::to_string(content.size()) + " bytes, more than the " +
                         std::to_string(kMaxLineBytes) + " a record may have");
      if (content.empty()) throw TraceError(At(line) + "an empty line");
      if (NestsTooDeep(content))
        throw TraceError(At(line) + "values nested more than " + std::to_string(kMaxNesting) + " deep");
      // The last argument makes the parser return a discarded value for bad JSON instead of
      // throwing, so the message can name the line and hint at a cut.
      Json value = Json::parse(content.begin(), content.end(), nullptr, false);
      if (value.is_discarded())
        throw TraceError(At(line) + "not JSON" + (lastLine ? " (the trace may have been cut short)" : ""));

      if (line == 1) {
        ReadHeader(value, trace);
        continue;
      }
      if (value.is_object() && value.contains("end")) {
        const std::uint64_t count = Unsigned(value["end"], At(line) + "end");
        // No place repeats and none is above lastSeq, so as many places as lastSeq means that 1 to
        // lastSeq are all there. Records at 1, 2 and 4 and a wait from 3 to 5 make five places;
        // without the line of 4 there are four up to 5, and the trace is refused.
        if (count != places.lastSeq || places.taken.size() != places.lastSeq)
          throw TraceError(At(line) + "the closing line counts " + std::to_string(count) + " places, the records take " +
                           std::to_string(places.taken.size()) + " up to " + std::to_string(places.lastSeq) +
                           ": some lines are missing");
        trace.places = count;
        closed = true;
        continue;
      }
      if (trace.records.size() >= kMaxRecords)
        throw TraceError(At(line) + "more than " + std::to_string(kMaxRecords) + " records");
      trace.records.push_back(ReadRecord(value, line, places, open, started));
    }
    if (line == 0) throw TraceError("the trace is empty");
    if (!closed)
      throw TraceError("the trace ends at line " + std::to_string(line) +
                       " without its closing line: it was cut short, or the run did not end");
    result.trace = std::move(trace);
  } catch (const TraceError& e) {
    result.error = e.what();
  } catch (const std::exception& e) {
    // Catches what the checks do not raise themselves, such as running out of memory, so that it
    // too becomes an error text.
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
