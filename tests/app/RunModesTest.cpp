// A run of the host from the engine made to the teardown: which mode it takes, and that a run nothing could end never enters its loop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "EngineWorld.h"
#include "HostRun.h"
#include "TestFolder.h"
#include "UpgradeWorld.h"

namespace nv::tests {
namespace {

struct Log {
  std::vector<std::string> events;
};

// A dialog that notes what is done to it; its window shows or not, as the library says.
class NotedDialog : public CFWUpgradeDlgBase {
 public:
  explicit NotedDialog(Log& log) : log_(log) {}
  int ShowDialog() override {
    log_.events.push_back("show");
    return 0;
  }
  void SetStatus(std::uint32_t code, bool) override { log_.events.push_back("status " + std::to_string(code)); }
  void SetDeviceVersionText(const char16_t*) override {}
  void SetImageVersionText(const char16_t*) override {}
  void DestroyDialog() override { log_.events.push_back("destroy"); }

 private:
  Log& log_;
};

class NotedLibrary : public host::app::DialogLibrary {
 public:
  NotedLibrary(Log& log, CFWUpgradeDlgBase* dialog, bool shows) : log_(log), dialog_(dialog), shows_(shows) {}
  CFWUpgradeDlgBase* MakeDialog(CZKPMDFWUpgradeBase&) override {
    log_.events.push_back("create");
    return dialog_;
  }
  bool WindowShown() override { return shows_; }
  void Unload() override { log_.events.push_back("unload"); }

 private:
  Log& log_;
  CFWUpgradeDlgBase* dialog_;
  bool shows_;
};

TEST(RunModes, WhichWayARunGoesAndWhetherItsLoopIsEntered) {
  struct Row {
    const char* name;
    bool engineMade;
    bool dialogMode;
    bool libraryGivesDialog;
    bool windowShows;
    std::vector<std::string> events;  // "loop" where the loop was entered
  };
  const Row rows[] = {
      {"dialog mode", true, true, true, true, {"create", "show", "loop", "destroy", "unload"}},
      // Nothing would ever end the loop of a dialog that made no window: the run ends at once.
      {"a dialog that makes no window", true, true, true, false, {"create", "show", "destroy", "unload"}},
      {"a library that gives no dialog runs silent", true, true, false, false, {"create", "unload", "loop", "unload"}},
      {"silent mode", true, false, false, false, {"unload", "loop", "unload"}},
      // Without an engine nothing would ever post the quit message: the run ends at once.
      {"no engine", false, true, true, true, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EngineWorld world;
    TestFolder folder;
    world.core.SetExecutableFolder(folder.path());  // no configuration: a silent run reports 6
    Log log;
    NotedDialog dialog(log);
    NotedLibrary library(log, row.libraryGivesDialog ? &dialog : nullptr, row.windowShows);
    std::unique_ptr<host::CZKPMDFWUpgrade> engine = std::move(world.engine);
    if (!row.engineMade) engine.reset();
    host::app::RunHost(std::move(engine), row.dialogMode, library, [&] {
      log.events.push_back("loop");
      // Only a run that has its quit message pending may have entered: the loop ends with it.
      if (!row.libraryGivesDialog) RunLoop(world.core);
    });
    std::vector<std::string> got;
    for (const std::string& e : log.events)
      if (e.rfind("status", 0) != 0) got.push_back(e);
    EXPECT_EQ(got, row.events);
  }
}

}  // namespace
}  // namespace nv::tests
