// A long wait on the engine's event shows that it waits: a line every so often, rewritten in place on a terminal.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "SimPC.h"
#include "Tracing.h"

namespace nv::tests {
namespace {

namespace ns = tools::norvane_sim;

std::string Output(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c; (c = std::fgetc(file)) != EOF;) text.push_back(static_cast<char>(c));
  return text;
}

// The virtual clock stands in for the real one: the slices and lines are the same.
TEST(WaitProgress, LongWaitShowsHowLongItHasWaited) {
  struct Row {
    const char* name;
    bool terminal, signalled;
    std::uint32_t result;
    std::vector<std::string> shown, notShown;
  };
  const Row rows[] = {
      {"lines", false, false, platform::kWaitTimeout,
       {"still waiting for the device: 10 s of 30 s\n", "still waiting for the device: 20 s of 30 s\n",
        "no event: timed out after 30000 ms"},
       {"1 s of 30 s", "30 s of 30 s", "\r"}},
      {"terminal", true, false, platform::kWaitTimeout,
       {"\r\x1b[K", "still waiting for the device: 1 s of 30 s", "29 s of 30 s"}, {"30 s of 30 s"}},
      {"signalled at once", false, true, platform::kWaitObject0, {"event signalled after 0 ms"}, {"still waiting"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    sim::SimPC pc;
    std::FILE* out = std::tmpfile();
    ns::Trace trace([&pc] { return pc.clock().Now(); }, out, row.terminal);
    ns::TracingSync sync(pc.core().syncApi(), trace, [&pc] { return pc.clock().Now(); }, ns::WaitProgress{true, 1000});
    platform::Handle event = sync.CreateEvent(true, row.signalled, u"ZKPMDFWUpgrade");
    EXPECT_EQ(sync.WaitForSingleObject(event, 30000), row.result);
    sync.CloseHandle(event);
    const std::string text = Output(out);
    std::fclose(out);
    for (const std::string& s : row.shown) EXPECT_NE(text.find(s), std::string::npos) << s << "\n" << text;
    for (const std::string& s : row.notShown) EXPECT_EQ(text.find(s), std::string::npos) << s << "\n" << text;
  }
}

}  // namespace
}  // namespace nv::tests
