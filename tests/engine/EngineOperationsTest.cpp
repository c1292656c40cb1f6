// The check and start operations, the silent run through the message loop, and the worker's life.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "UpgradeWorld.h"

namespace nv::tests {
namespace {

// Expected entries are compared whole, so any change in wording or order fails a row. The image
// text carries 3.07 and build 121 against the device's 3.06 and 118.
constexpr char kDeviceText[] = "device: PLT-3.06-AB-2-XY-9-REL (118)";
constexpr char kNoDevice[] = "device: No Information";
constexpr char kNoImage[] = "image: No Information";
constexpr char kImageText[] =
    "image: Firmware Version:\nPLT-3.07-AB-2-XY-9-REL and Build Date:Jan 12 2008 and Build Number:Build (121)";

enum class Op { CheckDevice, CheckNewImage, CheckNewImageMissingFile };

// One row serves two runs: with a dialog the call list must match exactly and in order, without
// one only its last status counts.
struct CheckRow {
  const char* name;
  std::function<void(UpgradeWorld&)> setup;
  Op op;
  bool configureImage;
  bool result;
  std::vector<std::string> dialogCalls;  // the log then holds the last status among them
};

// A null path makes the engine use the configured image, which is why configureImage decides how
// that operation ends. The return after the switch is reached only for a value outside the
// enumerators.
bool RunCheck(UpgradeWorld& world, Op op) {
  switch (op) {
    case Op::CheckDevice:
      return world.engine->CheckDevice(u"");
    case Op::CheckNewImage:
      return world.engine->CheckNewImage(nullptr);
    case Op::CheckNewImageMissingFile: {
      // The string is kept in a local so that the pointer from c_str() stays valid for the whole
      // call. The test creates no file of this name.
      const std::u16string path = sim::SimCore::ToSimPath(world.folder.path() / "missing.mi4");
      return world.engine->CheckNewImage(path.c_str());
    }
  }
  return false;
}

// Walks the list from its end and skips text entries. For {kNoImage, "status 6", "status 2",
// kNoDevice} it passes over kNoDevice and returns 2; a list without a status gives -1.
int LastStatus(const std::vector<std::string>& calls) {
  // rfind with position 0 is a prefix test. "status " is seven characters long, so substr(7)
  // starts at the number, and stoi stops at the first character that is not a digit.
  for (auto it = calls.rbegin(); it != calls.rend(); ++it)
    if (it->rfind("status ", 0) == 0) return std::stoi(it->substr(7));
  return -1;
}

// Every row runs once with and once without a dialog, each time in a fresh world, so no log file
// or device state carries over between runs.
TEST(EngineOperations, ChecksReportAndShowWithAndWithoutADialog) {
  auto none = [](UpgradeWorld&) {};
  auto player = [](UpgradeWorld& w) { w.pc.AddStandardDevice(); };
  auto inRecovery = [](UpgradeWorld& w) {
    sim::SimDeviceOptions o;
    o.startMode = sim::SimDeviceOptions::Mode::Recovery;
    w.pc.AddStandardDevice(o);
  };
  auto silentPlayer = [](UpgradeWorld& w) {
    sim::SimDeviceOptions o;
    o.versionReply = sim::VersionReply::None;
    w.pc.AddStandardDevice(o);
  };
  // The device check follows the image check even when the image fails, yet a device found then
  // does not turn the false result into true. A player in recovery mode makes CheckDevice return
  // true while still reporting status 2. Without a version reply the text comes before the status,
  // in the other device rows after it.
  const CheckRow rows[] = {
      {"device: none", none, Op::CheckDevice, true, false, {"status 2", kNoDevice}},
      {"device: normal", player, Op::CheckDevice, true, true, {"status 11", kDeviceText}},
      {"device: in recovery mode", inRecovery, Op::CheckDevice, true, true, {"status 2", kNoDevice}},
      {"device: no version reply", silentPlayer, Op::CheckDevice, true, false, {kNoDevice, "status 7"}},
      {"image: readable, then device", player, Op::CheckNewImage, true, true,
       {kImageText, "status 11", kDeviceText}},
      {"image: none configured, then device", player, Op::CheckNewImage, false, false,
       {kNoImage, "status 6", "status 11", kDeviceText}},
      {"image: none configured, no device", none, Op::CheckNewImage, false, false,
       {kNoImage, "status 6", "status 2", kNoDevice}},
      {"image: unreadable file", player, Op::CheckNewImageMissingFile, true, false,
       {kNoImage, "status 8", "status 11", kDeviceText}},
  };
  for (const CheckRow& row : rows) {
    for (bool withDialog : {true, false}) {
      SCOPED_TRACE(std::string(row.name) + (withDialog ? ", dialog" : ", silent"));
      UpgradeWorld::Options options;
      options.configureImage = row.configureImage;
      UpgradeWorld world(options);
      row.setup(world);
      RecordingDialog dialog;
      if (withDialog) world.engine->AttachDialog(&dialog);
      EXPECT_EQ(RunCheck(world, row.op), row.result);
      EXPECT_EQ(world.engine->GetCallerThreadId(), world.pc.core().GetCurrentThreadId());
      if (withDialog) {
        EXPECT_EQ(dialog.calls(), row.dialogCalls);
        EXPECT_FALSE(world.HasLog());
      } else {
        // Comparing the whole text shows that a later status replaces an earlier one: for the row
        // with status 6 and then 11, the log must hold the text for 11 alone.
        EXPECT_EQ(world.LogText(), world.StatusText(LastStatus(row.dialogCalls)));
      }
    }
  }
}

TEST(EngineOperations, CheckedImageIsTheOneAStartUses) {
  UpgradeWorld world;
  world.pc.AddStandardDevice();
  RecordingDialog dialog;
  world.engine->AttachDialog(&dialog);
  const std::u16string other = sim::SimCore::ToSimPath(world.folder.path() / "other.mi4");
  // The file has to exist before the check, which reads it. It is a second image beside the
  // configured one, so the path comparison below can tell the two apart.
  WriteBytes(world.folder.path() / "other.mi4", host::image::BuildImage(NewerImage()));
  ASSERT_TRUE(world.engine->CheckNewImage(other.c_str()));
  // Read between the two calls, so it shows what the check alone has stored, before StartUpgrade
  // is given the same path.
  EXPECT_EQ(world.engine->GetImagePath(), other);
  ASSERT_TRUE(world.engine->StartUpgrade(other.c_str()));
  world.RunLoop();
  EXPECT_EQ(dialog.statuses(), (std::vector<std::uint32_t>{DeviceVersionChecked, UpgradeSucceeded}));
}

// Silent mode from start to end as the host runs it: StartUpgrade(nullptr), Quit if false, loop.
TEST(EngineOperations, SilentRunEndsItsLoopAfterTheLastStatusIsWritten) {
  struct Row {
    const char* name;
    bool configureImage;
    std::function<void(UpgradeWorld&)> setup;
    bool started;
    std::uint32_t lastStatus;
  } rows[] = {
      {"upgrade", true, [](UpgradeWorld& w) { w.pc.AddStandardDevice(); }, true, UpgradeSucceeded},
      {"no device", true, [](UpgradeWorld&) {}, true, DeviceNotFound},
      {"copy and eject fail: the log keeps 10", true,
       [](UpgradeWorld& w) {
         sim::SimDeviceOptions o;
         // Too little free space makes the copy fail, and the refused eject then adds a second
         // failure. The eject status comes last, so it is the one left in the log.
         o.volume.freeBytes = 1024;
         o.volume.knobs.refuseEject = true;
         w.pc.AddStandardDevice(o);
       },
       true, EjectFailed},
      {"no image configured", false, [](UpgradeWorld& w) { w.pc.AddStandardDevice(); }, false, ImageNotFound},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld::Options options;
    // With this off, RunLoop returns only if the engine itself ends the loop, which is what the
    // test is about. Left on, a missing quit would go unnoticed.
    options.quitWhenThreadEnds = false;
    options.configureImage = row.configureImage;
    UpgradeWorld world(options);
    row.setup(world);
    const bool started = world.engine->StartUpgrade(nullptr);
    EXPECT_EQ(started, row.started);
    // A false result means no worker is running that could end the loop later. The quit has to be
    // posted before RunLoop, or the loop would wait forever.
    if (!started) world.engine->Quit();
    world.RunLoop();
    EXPECT_EQ(world.LogText(), world.StatusText(row.lastStatus));
  }
}

TEST(EngineOperations, SecondStartWhileAWorkerRunsStartsNothing) {
  UpgradeWorld world;
  world.pc.AddStandardDevice();
  RecordingDialog dialog;
  world.engine->AttachDialog(&dialog);
  ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
  EXPECT_FALSE(world.engine->StartUpgrade(nullptr));
  // A different path is refused as well, and the path check after the run shows that the refused
  // call did not replace the image in use.
  EXPECT_FALSE(world.engine->StartUpgrade(u"elsewhere.mi4"));
  world.RunLoop();
  EXPECT_EQ(world.process.started(), 1);
  EXPECT_EQ(dialog.statuses(), std::vector<std::uint32_t>{UpgradeSucceeded});
  EXPECT_EQ(world.engine->GetImagePath(), sim::SimCore::ToSimPath(world.imageFile()));

  // Once it has ended, a new start runs again (the device now runs the new image).
  ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
  world.RunLoop();
  EXPECT_EQ(world.process.started(), 2);
  EXPECT_EQ(dialog.statuses().size(), 2u);
}

// StartUpgrade returns true even though the thread cannot be made; the caller learns of the
// failure through the status, and in a silent run through the loop ending as well.
TEST(EngineOperations, AWorkerThatCannotStartStillEndsTheRun) {
  for (bool withDialog : {false, true}) {
    SCOPED_TRACE(withDialog ? "dialog" : "silent");
    UpgradeWorld::Options options;
    options.quitWhenThreadEnds = false;
    UpgradeWorld world(options);
    world.pc.AddStandardDevice();
    RecordingDialog dialog;
    if (withDialog) world.engine->AttachDialog(&dialog);
    // The failure applies to the next thread start only, so it is set directly before
    // StartUpgrade; the later start in the silent run gets its worker.
    world.pc.core().FailNextThreadStart();
    EXPECT_TRUE(world.engine->StartUpgrade(nullptr));
    if (withDialog) {
      // The dialog gets a status that re-enables its buttons; the loop is the dialog's to end.
      EXPECT_EQ(dialog.calls(), std::vector<std::string>{"status 1"});
      EXPECT_FALSE(world.HasLog());
    } else {
      world.RunLoop();
      EXPECT_EQ(world.LogText(), world.StatusText(GeneralFailure));
    }
    // With a dialog attached the engine does not end the loop, and the world's own quit is
    // switched off, so running the loop here would not return.
    if (withDialog) continue;
    // A later start is not blocked by the failed one.
    EXPECT_TRUE(world.engine->StartUpgrade(nullptr));
    world.RunLoop();
    EXPECT_EQ(world.LogText(), world.StatusText(UpgradeSucceeded));
  }
}

// The engine deleted while its worker waits: the wait ends at once and nothing is reported.
TEST(EngineOperations, DestructionEndsAWaitingWorkerQuietly) {
  // Each destroy time lies inside the wait under test. In the eject row the wait runs from about 5
  // s to 65 s, and the engine goes at 30 s.
  struct Row {
    const char* name;
    bool withDialog;
    std::function<void(sim::SimDeviceOptions&)> device;
    std::uint64_t destroyAtMs;
    std::uint64_t waitEndsAtMs;  // when the wait would have timed out
  } rows[] = {
      {"recovery wait, silent", false, [](sim::SimDeviceOptions& o) { o.neverReturns = true; }, 60000, 120000},
      {"recovery wait, dialog", true, [](sim::SimDeviceOptions& o) { o.neverReturns = true; }, 60000, 120000},
      // Back at 3 s, ten lock pauses, the refused eject at about 5 s, then up to 60 s of waiting.
      {"eject wait, dialog", true, [](sim::SimDeviceOptions& o) { o.volume.knobs.refuseEject = true; }, 30000,
       65000},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld::Options options;
    options.quitWhenThreadEnds = false;
    UpgradeWorld world(options);
    sim::SimDeviceOptions device;
    row.device(device);
    sim::SimDevice& player = world.pc.AddStandardDevice(device);
    RecordingDialog dialog;
    if (row.withDialog) world.engine->AttachDialog(&dialog);
    ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
    world.PostMarkerAt(row.destroyAtMs);
    ASSERT_TRUE(world.RunLoopUntilMarker());
    // Makes sure the run had really taken the player off the bus before the engine is deleted;
    // otherwise the quiet ending would prove nothing about the wait.
    ASSERT_TRUE(player.HasEvent(sim::SimEventKind::LeftBus));

    if (row.withDialog) world.engine->DetachDialog();
    world.engine.reset();
    // The clock is simulated, so a destructor that sat out the wait would show here: deletion at
    // 60000 must leave the time below 120000.
    EXPECT_LT(world.pc.clock().Now(), row.waitEndsAtMs);
    EXPECT_EQ(dialog.statuses(), std::vector<std::uint32_t>{});
    EXPECT_FALSE(world.HasLog());
    // No quit message either: the marker posted now is the first message.
    world.pc.core().PostThreadMessage(world.pc.core().GetCurrentThreadId(), kMarker, 0, 0);
    EXPECT_TRUE(world.RunLoopUntilMarker());
  }
}

// A check or a start never takes an earlier detection, or an earlier set event, for its own.
TEST(EngineOperations, CheckAndStartBeginFromClearedDeviceFields) {
  struct Row {
    const char* name;
    std::function<bool(host::CZKPMDFWUpgrade&)> op;
    bool runsWorker;
  } rows[] = {
      {"CheckDevice", [](host::CZKPMDFWUpgrade& e) { return e.CheckDevice(u""); }, false},
      {"StartUpgrade", [](host::CZKPMDFWUpgrade& e) { return e.StartUpgrade(nullptr); }, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld world;  // no device present
    RecordingDialog dialog;
    world.engine->AttachDialog(&dialog);
    // Plants a stale detection and a set event while no device is present. Had the operation kept
    // them, the mode would still be Normal with instance 77.
    world.engine->SetDetectedDevice(host::device::Normal, 77);
    world.pc.core().syncApi().SetEvent(world.engine->GetDeviceEvent());
    row.op(*world.engine);
    // A start does its work on the worker, so the loop must run before the fields are read; a
    // check has finished when it returns.
    if (row.runsWorker) world.RunLoop();
    EXPECT_EQ(world.engine->GetDeviceMode(), host::device::None);
    EXPECT_EQ(world.engine->GetDeviceInstance(), 0u);
    EXPECT_EQ(world.pc.core().syncApi().WaitForSingleObject(world.engine->GetDeviceEvent(), 0), platform::kWaitTimeout);
    EXPECT_EQ(dialog.statuses(), std::vector<std::uint32_t>{DeviceNotFound});
  }
}

}  // namespace

// A dialog whose first status call is held until the clock reaches a time the test chooses.
class HeldDialog : public RecordingDialog {
 public:
  // Both events are manual reset: once release is set, later status calls pass straight through
  // instead of blocking again.
  explicit HeldDialog(sim::SimCore& core)
      : core_(core),
        entered_(core.CreateEvent(true, false, nullptr)),
        release_(core.CreateEvent(true, false, nullptr)) {}
  ~HeldDialog() {
    core_.CloseHandle(entered_);
    core_.CloseHandle(release_);
  }
  // Signals entered before blocking, and records only after the release. A status in the list
  // therefore belongs to a call that was let through, not to one still held.
  void SetStatus(std::uint32_t code, bool enableControls) override {
    core_.SetEvent(entered_);
    core_.WaitForSingleObject(release_, platform::kInfinite);
    RecordingDialog::SetStatus(code, enableControls);
  }
  platform::Handle entered() const { return entered_; }
  platform::Handle release() const { return release_; }

 private:
  sim::SimCore& core_;
  platform::Handle entered_;
  platform::Handle release_;
};

TEST(EngineOperations, DetachDialogReturnsOnceNoCallIsUnderWay) {
  UpgradeWorld world;  // no device: the worker reports status 2 at once
  HeldDialog dialog(world.pc.core());
  world.engine->AttachDialog(&dialog);
  ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
  // Waits until the worker is inside SetStatus. Without this, DetachDialog could come first and
  // the status would be dropped instead of being under way.
  ASSERT_EQ(world.pc.core().WaitForSingleObject(dialog.entered(), platform::kInfinite), platform::kWaitObject0);
  // Scheduled before DetachDialog because that call blocks this thread until the held one returns;
  // a release placed after it would never be reached.
  world.pc.clock().Schedule(1000, [&] { world.pc.core().SetEvent(dialog.release()); });
  world.engine->DetachDialog();
  // The call under way when the gate closed has finished; nothing reaches the dialog afterwards.
  EXPECT_EQ(dialog.statuses(), std::vector<std::uint32_t>{DeviceNotFound});
  // A status after the detach is dropped: it reaches neither the dialog nor the result log, as the
  // last two checks show.
  world.engine->ReportStatus(ImageCopyFailed, true);
  world.engine.reset();
  EXPECT_EQ(dialog.statuses(), std::vector<std::uint32_t>{DeviceNotFound});
  EXPECT_FALSE(world.HasLog());
}

}  // namespace nv::tests
