// A simulated PC with the player, a configuration and an image beside the executable, and an engine on it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Forwarding.h"
#include "LittleEndian.h"
#include "Platform.h"
#include "ResultLog.h"
#include "SimCore.h"
#include "SimPC.h"
#include "TestFolder.h"
#include "UpgradeInterfaces.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageBuilder.h"

namespace nv::tests {

inline constexpr std::uint32_t kMarker = 0x0400 + 7;  // WM_USER + 7, posted by tests to themselves

// What the engine told the dialog, in order; called from the main thread and the worker.
class RecordingDialog : public CFWUpgradeDlgBase {
 public:
  int ShowDialog() override { return 0; }
  void SetStatus(std::uint32_t code, bool enableControls) override {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(code);
    calls_.push_back("status " + std::to_string(code) + (enableControls ? "" : " (controls kept)"));
  }
  void SetDeviceVersionText(const char16_t* text) override { Record("device: ", text); }
  void SetImageVersionText(const char16_t* text) override { Record("image: ", text); }
  void DestroyDialog() override {}

  std::vector<std::uint32_t> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Record(const char* what, const char16_t* text) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(what + (text ? sim::ToUtf8(text) : std::string("(null)")));
  }
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> statuses_;
  std::vector<std::string> calls_;
};

// Starts entry on a simulated thread that posts a quit message to the calling thread once entry
// has returned; nullptr, and nothing posted, when the thread did not start.
inline platform::Handle BeginThreadThenQuit(sim::SimCore& core, platform::ThreadEntry entry, void* argument,
                                      platform::ThreadId* threadId) {
  struct Start {
    platform::ThreadEntry entry;
    void* argument;
    sim::SimCore* core;
    platform::ThreadId creator;
  };
  auto* start = new Start{entry, argument, &core, core.GetCurrentThreadId()};
  platform::Handle thread = core.BeginThread(
      [](void* raw) {
        std::unique_ptr<Start> start(static_cast<Start*>(raw));
        start->entry(start->argument);
        start->core->PostThreadMessage(start->creator, platform::kWmQuit, 0, 0);
      },
      start, threadId);
  if (thread == nullptr) delete start;
  return thread;
}

// Runs work on a simulated thread of its own (another process's thread, say); the handle is the
// caller's to wait on and close.
inline platform::Handle StartThread(sim::SimCore& core, std::function<void()> work) {
  auto* heap = new std::function<void()>(std::move(work));
  platform::Handle thread = core.BeginThread(
      [](void* raw) {
        std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(raw));
        (*fn)();
      },
      heap, nullptr);
  if (thread == nullptr) delete heap;
  return thread;
}

// The simulated process, for test processes that change one or two of its calls.
class TestProcess : public platform::ForwardingProcess {
 public:
  explicit TestProcess(sim::SimCore& core) : platform::ForwardingProcess(core.processApi()), core_(core) {}

 protected:
  sim::SimCore& core_;
};

// The simulated process, except that each thread started through it posts a quit message to the
// thread that started it once it has ended: with a dialog the engine posts none of its own.
class QuitWhenThreadEnds : public TestProcess {
 public:
  using TestProcess::TestProcess;
  platform::Handle BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) override {
    platform::Handle thread = BeginThreadThenQuit(core_, entry, argument, threadId);
    if (thread != nullptr) started_++;
    return thread;
  }
  int started() const { return started_; }

 private:
  int started_ = 0;  // main thread only
};

// The simulated PC's calls with another process in place of its own.
inline platform::Platform WithProcess(const platform::Platform& base, platform::IProcess& process) {
  return platform::Platform{process, base.sync, base.messages, base.files, base.devices, base.registry, base.volumes};
}

// The main thread's loop, as the host runs it.
inline void RunLoop(sim::SimCore& core) {
  platform::Message message;
  while (core.GetMessage(&message) > 0) core.DispatchMessage(message);
}

// Serves messages until the test's marker arrives; false when the loop ended first.
inline bool RunLoopUntilMarker(sim::SimCore& core) {
  platform::Message message;
  while (core.GetMessage(&message) > 0) {
    if (message.message == kMarker) return true;
    core.DispatchMessage(message);
  }
  return false;
}

// A result log as text (UTF-16LE in the file), empty when there is none.
inline std::string ResultLogText(const std::filesystem::path& file) {
  const std::vector<unsigned char> bytes = ReadBytes(file);
  return sim::ToUtf8(nv::FromUtf16LeBytes(bytes.data(), bytes.size()));
}

// The message the result log holds for a status code.
inline std::string StatusText(sim::SimCore& core, std::uint32_t code) {
  char16_t buffer[1024] = {};
  core.LoadString(host::ResultLogStringId(code), buffer, 1024);
  return sim::ToUtf8(buffer);
}

// A newer image than the standard player's PLT-3.06-AB-2-XY-9-REL (118).
inline host::image::ImageRecipe NewerImage() {
  host::image::ImageRecipe sample;
  sample.versionText = "PLT-3.07-AB-2-XY-9-REL";
  sample.buildDate = "Jan 12 2008";
  sample.buildText = "Build (121)";
  return sample;
}

struct UpgradeWorld {
  struct Options {
    bool quitWhenThreadEnds = true;  // for dialog-mode runs
    bool configureImage = true;
  };

  UpgradeWorld() : UpgradeWorld(Options{}) {}
  explicit UpgradeWorld(const Options& options)
      : process(pc.core()),
        platform(MakePlatform(options)) {
    pc.core().SetExecutableFolder(folder.path());
    std::string ini = "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n";
    if (options.configureImage) ini += "[FirmwareImageName]\r\nImageName=update.mi4\r\n";
    std::ofstream(folder.path() / "DeviceConfiguration.ini", std::ios::binary) << ini;
    WriteImage(NewerImage());
    engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
  }

  std::filesystem::path imageFile() const { return folder.path() / "update.mi4"; }
  void WriteImage(const host::image::ImageRecipe& sample) { WriteBytes(imageFile(), host::image::BuildImage(sample)); }

  void RunLoop() { tests::RunLoop(pc.core()); }
  bool RunLoopUntilMarker() { return tests::RunLoopUntilMarker(pc.core()); }
  void PostMarkerAt(std::uint64_t virtualMs) {
    const platform::ThreadId self = pc.core().GetCurrentThreadId();
    pc.clock().Schedule(virtualMs - pc.clock().Now(),
                        [this, self] { pc.core().PostThreadMessage(self, kMarker, 0, 0); });
  }

  bool HasLog() const { return std::filesystem::exists(folder.path() / "errorLog.log"); }
  std::string LogText() const { return ResultLogText(folder.path() / "errorLog.log"); }
  std::string StatusText(std::uint32_t code) { return tests::StatusText(pc.core(), code); }

  TestFolder folder;
  sim::SimPC pc;
  QuitWhenThreadEnds process;
  platform::Platform platform;
  std::unique_ptr<host::CZKPMDFWUpgrade> engine;  // destroyed first: the engine never outlives the PC

 private:
  platform::Platform MakePlatform(const Options& options) {
    return options.quitWhenThreadEnds ? WithProcess(pc.platform(), process) : pc.platform();
  }
};

}  // namespace nv::tests
