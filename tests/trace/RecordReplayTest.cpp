// Recording a silent run on the simulated PC and replaying it: the same statuses, a named divergence for an engine that asks otherwise.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "Forwarding.h"
#include "Replay.h"
#include "TestFolder.h"
#include "TraceFormat.h"
#include "TraceReader.h"
#include "TraceWorld.h"

namespace nv::tests {
namespace {

using Statuses = std::vector<std::uint32_t>;
using Player = std::function<void(sim::SimDeviceOptions&)>;

// Changes no option, so the device keeps its defaults. This is not the same as a null Player,
// which stands for no device at all.
const Player kStandard = [](sim::SimDeviceOptions&) {};

TEST(RecordReplay, SilentRunsReplayToTheirStatusesAndRecordTheSameEveryTime) {
  struct Case {
    const char* name;
    Player player;  // null: no player
    Statuses statuses;
  };
  const std::vector<Case> cases = {
      {"upgrade", kStandard, {UpgradeSucceeded}},
      {"no player", nullptr, {DeviceNotFound}},
      {"no reply", [](sim::SimDeviceOptions& d) { d.versionReply = sim::VersionReply::None; },
       {DeviceVersionReadFailed}},
      {"never comes back", [](sim::SimDeviceOptions& d) { d.neverReturns = true; }, {RecoveryModeFailed}},
      {"eject refused, then the player leaves",
       [](sim::SimDeviceOptions& d) {
         // Together with the delay below this ends in success, because the device leaves although
         // the eject was refused. The last row refuses the eject without letting it leave, and
         // there EjectFailed is reported.
         d.volume.knobs.refuseEject = true;
         // Off the engine's once-a-second look at the drives, so the order is the same every time.
         d.leavesAfterRefusedEjectMs = 2500;
       },
       {UpgradeSucceeded}},
      {"no room and the eject refused",
       [](sim::SimDeviceOptions& d) {
         // Leaves too little room for the image, so the copy fails first and the refused eject
         // adds a second status. The order of the two is part of what is compared.
         d.volume.freeBytes = 1024;
         d.volume.knobs.refuseEject = true;
       },
       {ImageCopyFailed, EjectFailed}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RecordedRun first = RecordSilentRun(c.player);
    EXPECT_EQ(first.statuses, c.statuses);
    // Another folder, another run, on a PC of its own: the same trace to the byte.
    EXPECT_EQ(RecordSilentRun(c.player).trace, first.trace);

    // The replay gets nothing but the recorded text, read back by the reader, so this also tests
    // that what the recorder writes can be read.
    const ReplayOutcome replayed = ReplaySilentRun(ReadOrFail(first.trace));
    // The text after << is evaluated only when the check fails, so the optional is read only when
    // it holds a value.
    EXPECT_FALSE(replayed.divergence.has_value()) << *replayed.divergence;
    EXPECT_EQ(replayed.statuses, c.statuses);
  }
}

// An engine that asks the platform something else: its calls go through one of these first.
class RenamesAKey : public platform::ForwardingFiles {
 public:
  using ForwardingFiles::ForwardingFiles;
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                        char16_t* buffer, std::uint32_t capacity, const char16_t* fileName) override {
    // A null key is a valid argument of this call and must not reach the string constructor. The
    // two spellings differ in the case of one letter, so the replay has to compare arguments
    // exactly to notice.
    const bool first = key != nullptr && std::u16string(key) == u"DeviceId1";
    return inner().GetPrivateProfileString(section, first ? u"DeviceID1" : key, defaultValue, buffer, capacity,
                                           fileName);
  }
};

class AsksTwice : public platform::ForwardingProcess {
 public:
  using ForwardingProcess::ForwardingProcess;
  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override {
    // exchange returns the old value: the first call finds false and asks twice, later calls find
    // true and ask once. Being atomic, it lets only one thread make the extra call. The buffer
    // ends up with the second answer.
    if (!asked_.exchange(true)) inner().GetModuleFileName(buffer, capacity);
    return inner().GetModuleFileName(buffer, capacity);
  }

 private:
  std::atomic<bool> asked_{false};
};

class NeverSleeps : public platform::ForwardingSync {
 public:
  using ForwardingSync::ForwardingSync;
  // Does not pass the call on, so the replay meets the engine's next call,
  // devices.DeviceIoControl, at the place where the recording has a Sleep of 200 ms.
  void Sleep(std::uint32_t) override {}
};

TEST(RecordReplay, AnEngineThatAsksOtherwiseStopsAtANamedDivergence) {
  const std::string recorded = RecordSilentRun(kStandard).trace;
  const std::vector<std::string> lines = Lines(recorded);
  auto lineOf = [&lines](const std::string& what) {
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(what) != std::string::npos) return "divergence at line " + std::to_string(i + 1) + " ";
    return std::string("no line holds ") + what;
  };
  using Run = std::function<void(const platform::Platform&)>;
  // engine receives the replaying platform and must call run with the platform the engine is to
  // see. The wrappers are locals of these functions, so the engine has to be finished with them
  // when run returns.
  struct Case {
    const char* name;
    std::function<void(const platform::Platform&, const Run&)> engine;
    std::vector<std::string> message;  // parts of the divergence, in order
  };
  const std::vector<Case> cases = {
      {"another argument",
       [](const platform::Platform& p, const Run& run) {
         RenamesAKey files(p.files);
         // The members are given by position, so the wrapper has to stand in the place of the
         // interface it replaces; the others are passed through unchanged.
         run({p.process, p.sync, p.messages, files, p.devices, p.registry, p.volumes});
       },
       {lineOf("\"key\":\"DeviceId1\""), "recorded: files.GetPrivateProfileString", "\"key\":\"DeviceId1\"",
        "actual:   files.GetPrivateProfileString", "\"key\":\"DeviceID1\"", "differs in: key"}},
      {"a call more",
       [](const platform::Platform& p, const Run& run) {
         AsksTwice process(p.process);
         run({process, p.sync, p.messages, p.files, p.devices, p.registry, p.volumes});
       },
       {lineOf("FirmwareImageName\",\"key\":\"PathFlag\""), "recorded: files.GetPrivateProfileString",
        "actual:   process.GetModuleFileName"}},
      {"a call less",
       [](const platform::Platform& p, const Run& run) {
         NeverSleeps sync(p.sync);
         run({p.process, sync, p.messages, p.files, p.devices, p.registry, p.volumes});
       },
       {lineOf("sync.Sleep"), "recorded: sync.Sleep {\"milliseconds\":200}", "actual:   devices.DeviceIoControl"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReplayOutcome outcome = ReplaySilentRun(ReadOrFail(recorded), {}, c.engine);
    ASSERT_TRUE(outcome.divergence.has_value());
    // Each part is sought behind the one before, which shows that the recorded call is named ahead
    // of the actual one. A missing part leaves the position alone, so the remaining parts are
    // still checked.
    std::size_t at = 0;
    for (const std::string& part : c.message) {
      const std::size_t found = outcome.divergence->find(part, at);
      EXPECT_NE(found, std::string::npos) << "no \"" << part << "\" in\n" << *outcome.divergence;
      if (found != std::string::npos) at = found + part.size();
    }
  }
}

// Two threads without the engine: the worker's wait is not answered before the main thread's
// calls that came before its return in the recording, whichever thread calls first.
TEST(RecordReplay, ThreadsAreServedInTheRecordedOrder) {
  // seq is the place at which a call returned, and entered the place at which a waiting call
  // began. The worker's wait begins at 3 and returns at 6, so the main thread's calls 4 and 5 fall
  // within it. Places 3 and 8 have no line of their own because they are the beginnings of the two
  // waits. 4294967295 is the 32-bit value of an infinite wait.
  const std::string text =
      "{\"format\":\"norvane-trace\",\"version\":1,\"loop\":\"seam\"}\n"
      "{\"seq\":1,\"thread\":\"t1\",\"call\":\"sync.CreateEvent\",\"args\":{\"manualReset\":true,"
      "\"initialState\":false,\"name\":null},\"result\":\"h1\"}\n"
      "{\"seq\":2,\"thread\":\"t1\",\"call\":\"process.BeginThread\",\"args\":{},\"result\":\"h2\","
      "\"out\":{\"threadId\":\"tid2\",\"thread\":\"t2\"}}\n"
      "{\"seq\":4,\"thread\":\"t1\",\"call\":\"sync.ResetEvent\",\"args\":{\"event\":\"h1\"},\"result\":true}\n"
      "{\"seq\":5,\"thread\":\"t1\",\"call\":\"sync.SetEvent\",\"args\":{\"event\":\"h1\"},\"result\":true}\n"
      "{\"seq\":6,\"entered\":3,\"thread\":\"t2\",\"call\":\"sync.WaitForSingleObject\","
      "\"args\":{\"object\":\"h1\",\"milliseconds\":1000},\"result\":0}\n"
      "{\"seq\":7,\"thread\":\"t2\",\"call\":\"sync.ResetEvent\",\"args\":{\"event\":\"h1\"},\"result\":true}\n"
      "{\"seq\":9,\"entered\":8,\"thread\":\"t1\",\"call\":\"sync.WaitForSingleObject\","
      "\"args\":{\"object\":\"h2\",\"milliseconds\":4294967295},\"result\":0}\n"
      "{\"end\":9}\n";
  // Shared by both threads. The event is stored before the worker starts and not changed
  // afterwards, so it needs no lock; woke is written by one thread while the other reads it, hence
  // atomic.
  struct World {
    platform::Platform platform;
    platform::Handle event = nullptr;
    std::atomic<bool> woke{false};
  };
  trace::ReplayPlatform replay(ReadOrFail(text));
  World world{replay.platform()};
  // The arguments here and below must equal those in the text above, and each thread must make its
  // calls in that order, or the replay diverges.
  world.event = world.platform.sync.CreateEvent(true, false, nullptr);
  const platform::Handle worker = world.platform.process.BeginThread(
      [](void* raw) {
        auto& w = *static_cast<World*>(raw);
        w.platform.sync.WaitForSingleObject(w.event, 1000);
        // Set between the return of the wait at place 6 and the call at place 7, so it shows the
        // main thread that the wait has come back.
        w.woke = true;
        w.platform.sync.ResetEvent(w.event);
      },
      &world, nullptr);
  ASSERT_NE(worker, nullptr);
  // Served only once the worker has begun its wait (place 3); its wait returns only after place 5.
  world.platform.sync.ResetEvent(world.event);
  // Checked between places 4 and 5. The wait returns at place 6, so it cannot be back before the
  // SetEvent below has been served.
  EXPECT_FALSE(world.woke.load()) << "the worker's wait came back before the main thread set the event";
  world.platform.sync.SetEvent(world.event);
  // Returns at place 9, after the worker's last call at 7, so woke must be true by the next line.
  EXPECT_EQ(world.platform.sync.WaitForSingleObject(worker, platform::kInfinite), platform::kWaitObject0);
  EXPECT_TRUE(world.woke.load()) << "the wait on the thread's handle came back before the thread ended";
  const std::optional<std::string> divergence = replay.Finish();
  EXPECT_FALSE(divergence.has_value()) << *divergence;
}

TEST(RecordReplay, TheImageIsTheNamedFileOrOneMadeToTheRecordedSummary) {
  TestFolder folder;
  const RecordedRun run = RecordSilentRun(kStandard);
  // Built from the same recipe as the recorded run's image, so that its bytes match the summary in
  // the trace.
  WriteBytes(folder / "recorded.mi4", host::image::BuildImage(NewerImage()));
  host::image::ImageRecipe other = NewerImage();
  other.seed = 2;  // the same version, another body
  WriteBytes(folder / "other.mi4", host::image::BuildImage(other));

  struct Case {
    const char* name;
    trace::ReplayOptions options;
    const char* divergence;  // null: none
  };
  // Each of these changes one field of the defaults, so a row's outcome comes from that field
  // alone.
  trace::ReplayOptions named, wrong, tooLarge;
  named.imageFile = folder / "recorded.mi4";
  wrong.imageFile = folder / "other.mi4";
  // Smaller than the recorded image, so no body may be made for it and the message asks for the
  // file instead.
  tooLarge.maxImageBytes = 1024;
  const Case cases[] = {
      {"made to the summary", {}, nullptr},
      {"the recorded file", named, nullptr},
      {"another file", wrong, "is not the one recorded"},
      {"too large to make", tooLarge, "name the image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ReplayOutcome outcome = ReplaySilentRun(ReadOrFail(run.trace), c.options);
    if (c.divergence == nullptr) {
      EXPECT_FALSE(outcome.divergence.has_value()) << *outcome.divergence;
      EXPECT_EQ(outcome.statuses, Statuses{UpgradeSucceeded});
    } else {
      ASSERT_TRUE(outcome.divergence.has_value());
      // The image is first needed when the engine maps it, so that is the call the divergence must
      // name, whether the file is the wrong one or none could be made.
      EXPECT_NE(outcome.divergence->find("files.MapViewOfFile"), std::string::npos) << *outcome.divergence;
      EXPECT_NE(outcome.divergence->find(c.divergence), std::string::npos) << *outcome.divergence;
    }
  }
}

// A trace that reads well but whose answers do not fit the engine's calls: the replay stops with
// the line and the field, and writes nothing beyond the engine's buffers (the sanitizers watch).
TEST(RecordReplay, AnswersThatDoNotFitStopTheReplayCleanly) {
  const std::vector<std::string> recorded = Lines(RecordSilentRun(kStandard).trace);
  // Changes the first line that holds both texts, and only that one, in a fresh copy of the
  // recording, so the edits do not add up. If no line matches, the trace stays as recorded and the
  // row fails below for want of a divergence, so an outdated edit is noticed.
  auto edit = [&recorded](const std::string& call, const std::string& from, const std::string& to) {
    std::vector<std::string> lines = recorded;
    for (std::string& line : lines) {
      if (line.find(call) == std::string::npos || line.find(from) == std::string::npos) continue;
      line.replace(line.find(from), from.size(), to);
      break;
    }
    return Join(lines);
  };
  struct Case {
    const char* name;
    std::string trace;
    const char* divergence;
  };
  // The path of 300 characters exceeds the engine's buffer of 260. The reply gets 1200 more
  // digits, which is 600 bytes; the count is even, so the digits still pair up and the replay
  // objects to the length, not to the form.
  const std::vector<Case> cases = {
      {"a path longer than the buffer",
       edit("process.GetModuleFileName", "\"text\":\"C:\\\\Norvane.exe\"", "\"text\":\"" + std::string(300, 'x') + "\""),
       "out.text holds 300 characters, more than the 260"},
      {"more reply bytes than the request holds",
       edit("\"code\":2229264", "\"data\":\"", "\"data\":\"" + std::string(2 * 600, 'a')),
       "out.data holds"},
      {"a flag that is a word", edit("sync.ResetEvent", "\"result\":true", "\"result\":\"yes\""),
       "result must be true or false"},
      {"a handle that is a number", edit("sync.CreateEvent", "\"result\":\"h1\"", "\"result\":17"),
       "result must name a value"},
      {"bytes that are no hexadecimal", edit("files.ReadStream", "\"data\":\"5a", "\"data\":\"zz"),
       "hexadecimal digits only"},
      {"a broadcast record of two bytes", edit("messages.GetMessage", "\"record\":\"1400000002000000", "\"record\":\"1400"),
       "divergence at line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The edited text must still pass the reader, since ReadOrFail comes first; the misfit may
    // only show when the engine makes the call.
    const ReplayOutcome outcome = ReplaySilentRun(ReadOrFail(c.trace));
    ASSERT_TRUE(outcome.divergence.has_value());
    EXPECT_NE(outcome.divergence->find(c.divergence), std::string::npos) << *outcome.divergence;
  }
}

}  // namespace
}  // namespace nv::tests
