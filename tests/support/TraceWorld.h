// Traces in tests: a silent run recorded on the simulated PC, and a trace replayed the way the host runs the engine.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "Forwarding.h"
#include "Platform.h"
#include "Recorder.h"
#include "Replay.h"
#include "ResultLog.h"
#include "SimPC.h"
#include "TestFolder.h"
#include "TraceReader.h"
#include "UpgradeWorld.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageBuilder.h"

namespace nv::tests {

// The statuses the engine sends to the result log, in order: each is loaded from the string table.
class StatusWatch : public platform::ForwardingProcess {
 public:
  using ForwardingProcess::ForwardingProcess;
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      statuses_.push_back(id - 101);
    }
    return inner().LoadString(id, buffer, capacity);
  }
  std::vector<std::uint32_t> statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::uint32_t> statuses_;
};

// The host's silent run: StartUpgrade with no path, Quit when nothing started, the plain loop
// through the platform, then the engine's end.
inline void RunSilentHost(const platform::Platform& platform) {
  auto engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
  if (!engine->StartUpgrade(nullptr)) engine->Quit();
  platform::Message message;
  while (platform.messages.GetMessage(&message) > 0) platform.messages.DispatchMessage(message);
}

inline trace::Trace ReadOrFail(const std::string& text) {
  trace::TraceOrError read = trace::ReadTrace(text);
  EXPECT_TRUE(read.trace.has_value()) << read.error;
  return read.trace ? std::move(*read.trace) : trace::Trace{};
}

struct ReplayOutcome {
  std::optional<std::string> divergence;
  std::vector<std::uint32_t> statuses;
};

// A silent run on the trace. wrap, when given, stands between the engine and the replay (an
// engine that asks otherwise); it gets the replay's platform and the status watch over it.
inline ReplayOutcome ReplaySilentRun(
    trace::Trace trace, trace::ReplayOptions options = {},
    const std::function<void(const platform::Platform& replay, const std::function<void(const platform::Platform&)>& run)>&
        wrap = {}) {
  trace::ReplayPlatform replay(std::move(trace), std::move(options));
  const platform::Platform base = replay.platform();
  StatusWatch watch(base.process);
  const platform::Platform watched{watch, base.sync, base.messages, base.files, base.devices, base.registry, base.volumes};
  if (wrap)
    wrap(watched, [](const platform::Platform& p) { RunSilentHost(p); });
  else
    RunSilentHost(watched);
  ReplayOutcome outcome;
  outcome.divergence = replay.Finish();
  outcome.statuses = watch.statuses();
  return outcome;
}

// A simulated PC with the player on the root hub, the configuration and a newer image beside the
// executable at C:\Norvane.exe, as norvane-sim records: one silent run, its trace as text.
struct RecordedRun {
  std::string trace;
  std::vector<std::uint32_t> statuses;
};

inline RecordedRun RecordSilentRun(const std::function<void(sim::SimDeviceOptions&)>& player = {},
                                   const host::image::ImageRecipe& image = NewerImage()) {
  TestFolder folder;
  WriteText(folder / "DeviceConfiguration.ini",
            "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nImageName=update.mi4\r\n");
  WriteBytes(folder / "update.mi4", host::image::BuildImage(image));
  std::ostringstream out;
  RecordedRun run;
  {
    sim::SimPC pc;
    pc.core().MapDrive(u'C', folder.path());
    pc.core().SetModuleFileName(u"C:\\Norvane.exe");
    if (player) {
      sim::SimDeviceOptions options;
      player(options);
      pc.AddStandardDevice(options);
    }
    const platform::Platform base = pc.platform();
    StatusWatch watch(base.process);
    trace::Recorder::Options options;
    options.now = [&pc] { return pc.clock().Now(); };
    options.oneThreadAtATime = true;
    options.header = {{"recorder", "tests"}};
    trace::Recorder recorder({watch, base.sync, base.messages, base.files, base.devices, base.registry, base.volumes},
                             out, std::move(options));
    RunSilentHost(recorder.platform());
    run.statuses = watch.statuses();
  }
  run.trace = out.str();
  return run;
}

// The trace's lines, and the text made of them again.
inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
inline std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

}  // namespace nv::tests
