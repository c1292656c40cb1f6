// Hostile traces: cut short, reordered, huge, not JSON, not a trace; each gives one clear error, none a crash.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "TestFolder.h"
#include "TraceFormat.h"
#include "TraceReader.h"
#include "TraceWorld.h"

namespace nv::tests {
namespace {

// One recorded run without a device: a header, thirty-odd records, the closing line.
const std::vector<std::string>& Sample() {
  // Recorded on the first call and kept for the process, so the tests here work from the same run.
  // The reference is const: an edit has to take a copy, as Edited does.
  static const std::vector<std::string> lines = Lines(RecordSilentRun().trace);
  return lines;
}

// Applies one edit to a fresh copy of the sample's lines and joins them back into a trace's text,
// so no case sees another's damage.
std::string Edited(const std::function<void(std::vector<std::string>&)>& edit) {
  std::vector<std::string> lines = Sample();
  edit(lines);
  return Join(lines);
}

// The line whose text holds what.
std::size_t LineWith(const std::vector<std::string>& lines, const std::string& what) {
  // The first match wins when several lines hold the text.
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i].find(what) != std::string::npos) return i;
  // ADD_FAILURE marks the test failed but doesn't leave the function, so an index still has to be
  // returned.
  ADD_FAILURE() << "no line holds " << what;
  return 0;
}

// Changes the first occurrence only. The function returns void because ASSERT_NE needs that; a
// failed assertion leaves Replace alone, and the calling test goes on with the line unedited.
void Replace(std::string& line, const std::string& from, const std::string& to) {
  const auto at = line.find(from);
  ASSERT_NE(at, std::string::npos) << from << " is not in " << line;
  line.replace(at, from.size(), to);
}

// The other tests damage this sample, so it must first be accepted undamaged; otherwise their
// errors might not come from their edits.
TEST(TraceReader, TheSampleIsWholeAndInOrder) {
  const trace::TraceOrError read = trace::ReadTrace(Join(Sample()));
  ASSERT_TRUE(read.trace) << read.error;
  EXPECT_EQ(read.trace->loop, trace::kLoopSeam);
  // The two lines that are no records are the header and the closing line.
  EXPECT_EQ(read.trace->records.size() + 2, Sample().size());
  EXPECT_EQ(read.trace->records.front().thread, "t1");
  EXPECT_EQ(read.trace->records.front().line, 2u);
}

TEST(TraceReader, HostileTracesGiveAClearError) {
  // The literal is split because a hex escape takes in every hex digit that follows, and the E of
  // ELF is one. The zero bytes are why its case passes a length instead of relying on the
  // terminator.
  static const char kBinary[] = "\x7f" "ELF\x02\x01\x01\0\0\0garbage\n";
  const std::string whole = Join(Sample());
  struct Case {
    const char* name;
    std::string text;
    const char* error;  // a part of the message
  };
  const std::vector<Case> cases = {
      {"empty", "", "empty"},
      {"cut inside a line", whole.substr(0, whole.size() / 2), "cut short"},
      {"cut after a whole line", Edited([](auto& l) { l.resize(l.size() / 2); }), "without its closing line"},
      {"closing line only missing", Edited([](auto& l) { l.pop_back(); }), "without its closing line"},
      {"two lines swapped", Edited([](auto& l) { std::swap(l[5], l[6]); }), "out of order"},
      {"a line twice", Edited([](auto& l) { l.insert(l.begin() + 5, l[5]); }), "out of order"},
      {"a line missing", Edited([](auto& l) { l.erase(l.begin() + 5); }), "missing"},
      {"a worker's call before the thread is started",
       Edited([](auto& l) {
         const std::size_t start = LineWith(l, "process.BeginThread");
         std::string moved = l[start + 1];
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(start) + 1);
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(start), moved);
         // renumbered, so that only the thread's appearance is wrong
         for (std::size_t i = 1; i + 1 < l.size(); ++i) {
           // The loop passes over the header and the closing line, whose count still holds because
           // no line was added or removed.
           trace::Json j = trace::Json::parse(l[i]);
           j["seq"] = static_cast<std::uint64_t>(i);
           l[i] = j.dump();
         }
       }),
       "before any recorded call started it"},
      {"not JSON at all", std::string(kBinary, sizeof kBinary - 1), "not JSON"},
      {"a JSON line broken in the middle",
       Edited([](auto& l) { l[3].resize(l[3].size() / 2); }), "line 4: not JSON"},
      {"nested without end", "[" + std::string(100000, '[') + "\n", "nested more than"},
      {"a line too long", Edited([](auto& l) { l[3] = std::string(trace::kMaxLineBytes + 1, ' '); }), "a line of"},
      {"far too large", std::string(trace::kMaxTraceBytes + 1, '\n'), "more than the"},
      {"not a trace's header", "{\"hello\":1}\n{\"end\":0}\n", "not a Norvane trace"},
      {"a later format", Edited([](auto& l) { Replace(l[0], "\"version\":1", "\"version\":2"); }), "format version"},
      {"no loop in the header", Edited([](auto& l) { Replace(l[0], "\"loop\":\"seam\",", ""); }), "how the loop ran"},
      {"an unknown call", Edited([](auto& l) { Replace(l[3], "sync.", "sink."); }), "no platform call is named"},
      {"seq as text", Edited([](auto& l) { Replace(l[2], "\"seq\":2", "\"seq\":\"2\""); }), "seq must be"},
      {"a record that is a list", Edited([](auto& l) { l[2] = "[1,2,3]"; }), "JSON object"},
      {"args missing", Edited([](auto& l) { Replace(l[3], "\"args\":", "\"arguments\":"); }), "\"args\" must be"},
      {"a wait without its start",
       Edited([](auto& l) {
         // Erases from the comma before the key up to the next comma, so ,"entered":7,"x" becomes
         // ,"x" and the line stays valid JSON. This needs a number as the value and another member
         // after it.
         std::string& line = l[LineWith(l, "messages.GetMessage")];
         const auto at = line.find(",\"entered\":");
         line.erase(at, line.find(',', at + 1) - at);
       }),
       "\"entered\""},
      {"a wait starting at an earlier record's place",
       Edited([](auto& l) {
         // The 10 is the length of "entered": with its quotes and colon, so only the number after
         // it is replaced. Place 1 already belongs to the first record.
         std::string& line = l[LineWith(l, "messages.GetMessage")];
         const auto at = line.find("\"entered\":") + 10;
         line.replace(at, line.find(',', at) - at, "1");
       }),
       "place 1 is taken twice"},
      {"a key written twice, the last one counting",
       Edited([](auto& l) { Replace(l[2], "\"seq\":2", "\"seq\":2,\"seq\":1"); }), "seq 1 after 1"},
      {"a started thread that is no name",
       Edited([](auto& l) { Replace(l[LineWith(l, "process.BeginThread")], "\"thread\":\"t2\"", "\"thread\":2"); }),
       "out.thread must name the started thread"},
      {"\"in\" naming no call under way", Edited([](auto& l) { Replace(l[3], "\"thread\"", "\"in\":999,\"thread\""); }),
       "names no call or event"},
      {"the closing line counting wrong", Edited([](auto& l) { l.back() = "{\"end\":3}"; }), "closing line counts"},
      {"text after the closing line", whole + "{\"seq\":99}\n", "after the closing line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const trace::TraceOrError read = trace::ReadTrace(c.text);
    // EXPECT rather than ASSERT, so the message is still checked and the remaining cases still
    // run.
    EXPECT_FALSE(read.trace.has_value());
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
  }
}

// The first value, "two", would be refused by itself, so acceptance shows that only the last one
// is judged. The header is not among the records, which makes l[2] records[1].
TEST(TraceReader, AKeyWrittenTwiceHasItsLastValue) {
  const trace::TraceOrError read =
      trace::ReadTrace(Edited([](auto& l) { Replace(l[2], "\"seq\":2", "\"seq\":\"two\",\"seq\":2"); }));
  ASSERT_TRUE(read.trace) << read.error;
  EXPECT_EQ(read.trace->records[1].seq, 2u);
}

TEST(TraceReader, FilesThatAreNoTraceSayWhy) {
  TestFolder folder;
  const trace::TraceOrError missing = trace::ReadTraceFile(folder / "none.jsonl");
  EXPECT_NE(missing.error.find("cannot open"), std::string::npos) << missing.error;
  WriteText(folder / "cut.jsonl", Join(Sample()).substr(0, 300));
  const trace::TraceOrError cut = trace::ReadTraceFile(folder / "cut.jsonl");
  // The message must give the file's name before the line. The line's number is left open, since
  // where 300 characters end depends on the recorded text.
  EXPECT_NE(cut.error.find("cut.jsonl: line"), std::string::npos) << cut.error;
}

}  // namespace
}  // namespace nv::tests
