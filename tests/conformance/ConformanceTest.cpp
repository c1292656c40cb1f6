// The shared tables run in this build's world: the simulated PC natively, the real backend under Wine.
//
// A row marked as Wine's own answer checks Wine's answer under Wine and Windows' everywhere else;
// a row that needs an unprivileged user is left to the unprivileged run under Wine as root.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "ConformanceSteps.h"
#include "CopyDeleteCases.h"
#include "EventCases.h"
#include "FileCases.h"
#include "MappingCases.h"
#include "MessageCases.h"
#include "ModuleCases.h"
#include "RegistryCases.h"
#include "StreamCases.h"
#include "VolumeCases.h"

namespace nv::tests::conformance {

// This build's worlds (SimWorld.cpp natively: the simulated PC with its files in the host's
// folders and in memory; WineWorld.cpp in the Windows build: the real backend). Every table runs
// in each of them.
std::vector<std::string> WorldForms();
std::unique_ptr<World> MakeWorld(const std::string& form);

namespace {

void RunTableIn(const std::string& form, const std::vector<Case>& cases) {
  SCOPED_TRACE("world: " + form);
  const std::unique_ptr<World> world = MakeWorld(form);
  const bool wine = world->kind() == WorldKind::Wine;
  // The unprivileged run exists for the rows that need it: it must be one.
  if (std::getenv("NORVANE_WINE_UNPRIVILEGED") != nullptr) {
    ASSERT_TRUE(world->HonoursReadOnly()) << "the unprivileged run opened a read-only file for writing";
  }
  for (const Case& row : cases) {
    SCOPED_TRACE(row.name);
    if (wine && row.mark.unprivileged && !world->HonoursReadOnly()) {
      std::cout << "[ left to the unprivileged run ] " << row.name << ": " << row.mark.reason << "\n";
      continue;
    }
    world->NewFolder();
    world->ClearRegistry();
    std::string got;
    {
      Steps steps(*world);
      row.run(steps);
      got = steps.transcript();
    }
    const bool wineOwn = wine && row.mark.wine != nullptr;
    EXPECT_EQ(got, wineOwn ? row.mark.wine : row.expected)
        << (wineOwn ? "Wine's own answer (Windows: " + std::string(row.expected) + "): " + row.mark.reason : "");
  }
  world->ClearRegistry();
}

void RunTable(const std::vector<Case>& cases) {
  for (const std::string& form : WorldForms()) RunTableIn(form, cases);
}

TEST(Conformance, Files) { RunTable(FileCases()); }
TEST(Conformance, Mappings) { RunTable(MappingCases()); }
TEST(Conformance, Streams) { RunTable(StreamCases()); }
TEST(Conformance, CopyAndDelete) { RunTable(CopyDeleteCases()); }
TEST(Conformance, Volumes) { RunTable(VolumeCases()); }
TEST(Conformance, Registry) { RunTable(RegistryCases()); }
TEST(Conformance, Events) { RunTable(EventCases()); }
TEST(Conformance, ThreadMessages) { RunTable(MessageCases()); }
TEST(Conformance, ModulePath) { RunTable(ModuleCases()); }

}  // namespace

}  // namespace nv::tests::conformance
