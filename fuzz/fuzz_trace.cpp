// Fuzzes the trace reader, and replays every trace it accepts to the engine's silent run.
//
// The replay writes the trace's answers into the engine's buffers and hands its broadcast
// records to the engine's window: a trace must not be able to make either read or write outside
// them, or make the replay hang. Made-up image bodies are kept small.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "Replay.h"
#include "TraceReader.h"
#include "ZKPMDFWUpgrade.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nv::trace::TraceOrError read = nv::trace::ReadTrace(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!read.trace) {
    if (read.error.empty()) std::abort();  // every refusal says why
    return 0;
  }
  nv::trace::ReplayOptions options;
  options.maxImageBytes = 1 << 20;
  nv::trace::ReplayPlatform replay(std::move(*read.trace), options);
  const nv::platform::Platform platform = replay.platform();
  {
    auto engine = std::make_unique<nv::host::CZKPMDFWUpgrade>(platform);
    if (!engine->StartUpgrade(nullptr)) engine->Quit();
    nv::platform::Message message;
    while (platform.messages.GetMessage(&message) > 0) platform.messages.DispatchMessage(message);
  }
  replay.Finish();
  return 0;
}
