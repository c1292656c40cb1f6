// A simulated PC for fault runs: every folder the system could touch under one root, snapshots of them, and silent and dialog runs through the host's loop.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"
#include "SimCore.h"
#include "SimPC.h"
#include "UpgradeInterfaces.h"
#include "UpgradeWorld.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageBuilder.h"

namespace nv::tests {

namespace fs = std::filesystem;
using Statuses = std::vector<std::uint32_t>;

// Posted to the starting thread when a worker has ended, in desktop runs.
inline constexpr std::uint32_t kWorkerEnded = 0x0400 + 8;  // WM_USER + 8

// Every file and folder below root by its relative path; folders end in '/' and have no bytes.
using Tree = std::map<std::string, std::vector<unsigned char>>;

inline Tree Snapshot(const fs::path& root) {
  Tree tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).generic_string();
    if (entry.is_directory())
      tree[name + "/"];
    else
      tree[name] = ReadBytes(entry.path());
  }
  return tree;
}

// The paths whose presence or bytes differ between two snapshots.
inline std::vector<std::string> Changes(const Tree& before, const Tree& after) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : before) {
    auto it = after.find(name);
    if (it == after.end() || it->second != bytes) changed.push_back(name);
  }
  for (const auto& [name, bytes] : after)
    if (before.count(name) == 0) changed.push_back(name);
  return changed;
}

// The process as the host has it, except that it notes every status the result log loads (the one
// trace a silent run leaves besides the file) and, for dialog runs, posts a quit message to the
// starting thread once a worker has ended (with a dialog the engine posts none).
class ObservedProcess : public TestProcess {
 public:
  using TestProcess::TestProcess;
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      loaded_.push_back(id);
    }
    return core_.LoadString(id, buffer, capacity);
  }
  platform::Handle BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) override {
    if (!quitWhenWorkerEnds && !noticeWhenWorkerEnds) return TestProcess::BeginThread(entry, argument, threadId);
    struct Start {
      platform::ThreadEntry entry;
      void* argument;
      ObservedProcess* self;
      platform::ThreadId starter;
    };
    auto* start = new Start{entry, argument, this, core_.GetCurrentThreadId()};
    const std::uint32_t ended = quitWhenWorkerEnds ? platform::kWmQuit : kWorkerEnded;
    platform::Handle thread = core_.BeginThread(
        [](void* raw) {
          std::unique_ptr<Start> start(static_cast<Start*>(raw));
          if (start->self->onWorkerStart) start->self->onWorkerStart();
          start->entry(start->argument);
          start->self->core_.PostThreadMessage(
              start->starter, start->self->quitWhenWorkerEnds ? platform::kWmQuit : kWorkerEnded, 0, 0);
        },
        start, threadId);
    if (thread == nullptr) {
      delete start;
      // A worker that never started has ended as well.
      core_.PostThreadMessage(core_.GetCurrentThreadId(), ended, 0, 0);
      return thread;
    }
    ++workersStarted;
    return thread;
  }
  // The result-log string ids loaded since the last call, as status codes (102 also stands for
  // the codes without a text of their own).
  Statuses TakeLogged() {
    std::lock_guard<std::mutex> lock(mutex_);
    Statuses codes;
    for (std::uint32_t id : loaded_) codes.push_back(id - 101);
    loaded_.clear();
    return codes;
  }

  // Set by the test thread between runs only: once a worker has ended, a quit message (silent
  // runs with a dialog) or kWorkerEnded (desktop runs) goes to the thread that started it, and
  // onWorkerStart runs first thing on the worker.
  bool quitWhenWorkerEnds = false;
  bool noticeWhenWorkerEnds = false;
  std::function<void()> onWorkerStart;
  int workersStarted = 0;  // the starting thread only

 private:
  std::mutex mutex_;
  std::vector<std::uint32_t> loaded_;
};

// root/exe (the executable, its configuration, errorLog.log), root/images (the image),
// root/volume (the player's recovery volume), root/fixed (drive C:), root/scratch (the PC's own
// folders, a stick's volume among them).
class FaultWorld {
 public:
  FaultWorld()
      : exe(root.path() / "exe"),
        images(root.path() / "images"),
        volume(root.path() / "volume"),
        fixed(root.path() / "fixed"),
        pc(PcOptions(root.path() / "scratch")),
        process(pc.core()),
        platform(MakePlatform()) {
    for (const fs::path& p : {exe, images, volume, fixed}) fs::create_directories(p);
    pc.core().SetExecutableFolder(exe);
    pc.AddFixedDrive(u'C', fixed);
    WriteBytes(fixed / "pagefile.sys", {'c'});
    WriteConfiguration(true);
    imageBytes = host::image::BuildImage(NewerImage());
    WriteBytes(imageFile(), imageBytes);
  }

  fs::path imageFile() const { return images / "update.mi4"; }
  void WriteConfiguration(bool withImage) {
    std::string ini = "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n";
    if (withImage)
      ini += "[FirmwareImageName]\r\nPathFlag=1\r\nImageFolder=" + sim::ToUtf8(sim::SimCore::ToSimPath(images)) +
             "\r\nImageName=update.mi4\r\n";
    std::ofstream(exe / "DeviceConfiguration.ini", std::ios::binary) << ini;
  }
  void ReplaceImage(const std::vector<unsigned char>& bytes) {
    imageBytes = bytes;
    WriteBytes(imageFile(), bytes);
  }

  // The player with its recovery volume on root/volume, and two files there that are not its to touch.
  sim::SimDevice& AddPlayer(sim::SimDeviceOptions options, platform::DevInst hub = 0) {
    options.volume.folder = volume;
    WriteBytes(volume / "keep.txt", {'k'});
    fs::create_directories(volume / "sub");
    WriteBytes(volume / "sub" / "update.mi4", imageBytes);
    return pc.AddStandardDevice(options, hub);
  }

  // One silent run as the host makes it: StartUpgrade with no path, Quit when nothing started,
  // the plain loop until the quit message, the engine deleted. Returns the statuses reported.
  Statuses RunSilent() {
    process.quitWhenWorkerEnds = false;
    process.TakeLogged();
    {
      auto engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
      if (!engine->StartUpgrade(nullptr)) engine->Quit();
      RunLoop();
    }
    return process.TakeLogged();
  }

  // One dialog-mode upgrade with a recording dialog; the loop ends when the worker has.
  void RunDialog(host::CZKPMDFWUpgrade& engine, RecordingDialog& dialog, const char16_t* path) {
    process.quitWhenWorkerEnds = true;
    engine.AttachDialog(&dialog);
    if (engine.StartUpgrade(path)) RunLoop();
  }

  void RunLoop() { tests::RunLoop(pc.core()); }

  // Lets ms pass on the PC's clock while the loop serves what arrives, as the host's loop does
  // between two upgrades.
  void Settle(std::uint32_t ms) {
    const platform::ThreadId self = pc.core().GetCurrentThreadId();
    pc.clock().Schedule(ms, [this, self] { pc.core().PostThreadMessage(self, kMarker, 0, 0); });
    tests::RunLoopUntilMarker(pc.core());
  }

  // The result log as text, empty when there is none.
  std::string LogText() const { return ResultLogText(exe / "errorLog.log"); }
  std::string StatusText(std::uint32_t code) { return tests::StatusText(pc.core(), code); }

  Tree Snapshot() const { return tests::Snapshot(root.path()); }
  static std::string ExeLog() { return "exe/errorLog.log"; }
  static std::string VolumeImage() { return "volume/update.mi4"; }

  TestFolder root;
  const fs::path exe, images, volume, fixed;
  sim::SimPC pc;
  ObservedProcess process;
  platform::Platform platform;
  std::vector<unsigned char> imageBytes;
  std::vector<sim::SimDevice*> others;  // devices besides the player, which no run may change
  sim::SimDevice* extra = nullptr;      // a device a row follows itself

 private:
  static sim::SimPC::Options PcOptions(const fs::path& scratch) {
    fs::create_directories(scratch);
    sim::SimPC::Options options;
    options.scratch = scratch;
    return options;
  }
  platform::Platform MakePlatform() { return WithProcess(pc.platform(), process); }
};

}  // namespace nv::tests
