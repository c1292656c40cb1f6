// The traces kept beside this test: every norvane-sim scenario, a run under Wine, and answers edited by hand.
//
// Each replays with the engine as it is now. One that stops names the first call the engine now
// makes differently; after a deliberate change, scripts/record-traces.sh records them anew and
// the change shows as a diff of traces. The edited traces hold answers that no scenario gives
// (the second one that the simulated PC cannot give at all); they are edited again by hand when
// the engine's calls change around them.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "TraceReader.h"
#include "TraceWorld.h"

namespace nv::tests {
namespace {

using Statuses = std::vector<std::uint32_t>;

const std::filesystem::path kTraces = NORVANE_TRACES;

struct Kept {
  const char* file;
  Statuses statuses;
};

const Kept kKept[] = {
    {"scenarios/upgrade.jsonl", {UpgradeSucceeded}},
    {"scenarios/no-device.jsonl", {DeviceNotFound}},
    {"scenarios/recovery-at-start.jsonl", {DeviceNotFound}},
    {"scenarios/recovery-no-drive.jsonl", {RecoveryModeFailed}},
    {"scenarios/no-reply.jsonl", {DeviceVersionReadFailed}},
    {"scenarios/bad-tag.jsonl", {DeviceVersionReadFailed}},
    {"scenarios/never-returns.jsonl", {RecoveryModeFailed}},
    {"scenarios/returns-wrong-caps.jsonl", {RecoveryModeFailed}},
    {"scenarios/no-mount-record.jsonl", {RecoveryModeFailed}},
    {"scenarios/fixed-drive.jsonl", {RecoveryModeFailed}},
    {"scenarios/disk-full.jsonl", {ImageCopyFailed, ImageCopyFailed}},
    {"scenarios/copy-and-eject-fail.jsonl", {ImageCopyFailed, EjectFailed}},
    {"scenarios/eject-refused-leaves.jsonl", {UpgradeSucceeded}},
    {"scenarios/eject-refused-stays.jsonl", {EjectFailed}},
    {"scenarios/unrelated-stick.jsonl", {RecoveryModeFailed}},
    // NorvaneTrace.exe under Wine: real files, events, thread and window, an empty USB tree (the
    // registry is asked only about a device that was found).
    {"wine/no-device.jsonl", {DeviceNotFound}},
    // The version reply's length byte counts its own two header bytes: the reply claims two
    // bytes more than the hub returned. The engine takes it at its length byte, the two missing
    // bytes read as zeros, so the text is the same and the upgrade goes on.
    {"edited/reply-length-counts-header.jsonl", {UpgradeSucceeded}},
    // The hub says it returned more bytes than the request holds: the engine reads only its
    // buffer, takes the reply and upgrades.
    {"edited/hub-overstates-reply.jsonl", {UpgradeSucceeded}},
};

TEST(KeptTraces, EachReplaysToItsStatuses) {
  for (const Kept& kept : kKept) {
    SCOPED_TRACE(kept.file);
    const trace::TraceOrError read = trace::ReadTraceFile(kTraces / kept.file);
    ASSERT_TRUE(read.trace.has_value()) << read.error;
    // A few times over: the order holds whichever way the threads happen to run.
    for (int run = 0; run < 3; ++run) {
      const ReplayOutcome outcome = ReplaySilentRun(*read.trace);
      ASSERT_FALSE(outcome.divergence.has_value()) << *outcome.divergence;
      EXPECT_EQ(outcome.statuses, kept.statuses);
    }
  }
}

TEST(KeptTraces, EveryKeptTraceIsInTheTable) {
  std::vector<std::string> listed;
  for (const Kept& kept : kKept) listed.push_back(kept.file);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(kTraces)) {
    if (entry.path().extension() != ".jsonl") continue;
    const std::string name = entry.path().lexically_relative(kTraces).generic_string();
    EXPECT_NE(std::find(listed.begin(), listed.end(), name), listed.end()) << name << " is kept but not replayed";
  }
}

}  // namespace
}  // namespace nv::tests
