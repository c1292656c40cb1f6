// Every exit of the upgrade workflow on the simulated PC, with the statuses in the order reported.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Forwarding.h"
#include "LittleEndian.h"
#include "UpgradeWorld.h"
#include "UsbIoctl.h"

namespace nv::tests {
namespace {

using Statuses = std::vector<std::uint32_t>;
using Device = sim::SimDeviceOptions;

// One row of the table. The loop changes the player's options, calls before, runs the upgrade,
// compares the reported statuses in order and calls check while the world is still alive. Where
// player is null, before and check get a null device and must not use it.
struct Exit {
  const char* name;
  // Options of the player; no player at all when null.
  std::function<void(Device&)> player;
  std::function<void(UpgradeWorld&, sim::SimDevice*)> before;  // after the player is added
  Statuses statuses;
  std::function<void(UpgradeWorld&, sim::SimDevice*)> check;
};

// Only the two texts differ from NewerImage. The standard player shows 3.06, AB, XY and build 118,
// so "AC" or "XZ" gives a wrong tag, and 3.06 with build 117 gives an older image.
host::image::ImageRecipe ImageWith(const char* versionText, const char* buildText = "Build (121)") {
  host::image::ImageRecipe sample = NewerImage();
  sample.versionText = versionText;
  sample.buildText = buildText;
  return sample;
}

void Recovery(Device& d) { d.startMode = Device::Mode::Recovery; }

TEST(Workflow, EveryExitReportsItsStatuses) {
  // The loop calls before and check untested, and calling an empty std::function throws, so rows
  // with nothing to do pass these empty bodies. Only player may be null.
  const auto none = [](UpgradeWorld&, sim::SimDevice*) {};
  const auto noCheck = [](UpgradeWorld&, sim::SimDevice*) {};
  const std::vector<Exit> exits = {
      {"no device", nullptr, none, {DeviceNotFound}, noCheck},
      {"device in no known mode", [](Device& d) { d.normalCapabilities = 0x84; }, none, {DeviceNotFound}, noCheck},
      {"clean-up: no drive found",
       [](Device& d) {
         Recovery(d);
         d.volume.letter = 0;
       },
       none,
       {RecoveryModeFailed},
       noCheck},
      {"clean-up: eject failed",
       [](Device& d) {
         Recovery(d);
         d.volume.knobs.refuseDismount = true;
       },
       none,
       {EjectFailed},
       noCheck},
      {"clean-up: done, the image's name deleted from the volume",
       Recovery,
       [](UpgradeWorld&, sim::SimDevice* p) {
         // Clean-up goes by the file's name, so content that is no image is deleted all the same.
         // A finished clean-up reports DeviceNotFound just as a PC without a player does; the
         // checks below tell the two apart.
         WriteBytes(p->volumeFolder() / "update.mi4", {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'});
         WriteBytes(p->volumeFolder() / "keep.txt", {'k'});
       },
       {DeviceNotFound},
       [](UpgradeWorld&, sim::SimDevice* p) {
         EXPECT_FALSE(std::filesystem::exists(p->volumeFolder() / "update.mi4"));
         EXPECT_TRUE(std::filesystem::exists(p->volumeFolder() / "keep.txt"));
         EXPECT_TRUE(p->HasEvent(sim::SimEventKind::EjectRequested));
       }},
      {"device version unreadable",
       [](Device& d) { d.versionReply = sim::VersionReply::WrongTag; },
       none,
       {DeviceVersionReadFailed},
       noCheck},
      {"image version unreadable",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) { std::filesystem::remove(w.imageFile()); },
       {ImageVersionReadFailed},
       noCheck},
      {"tag1 differs",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) { w.WriteImage(ImageWith("PLT-3.07-AC-2-XY-9-REL")); },
       {ImageInvalid},
       noCheck},
      {"tag2 differs",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) { w.WriteImage(ImageWith("PLT-3.07-AB-2-XZ-9-REL")); },
       {ImageInvalid},
       noCheck},
      {"image fails validation",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) {
         auto bytes = host::image::BuildImage(NewerImage());
         // XOR with 0xFF changes the byte whatever its value. The texts stay those of a newer
         // image, so tags and version pass and validation is what refuses it, before the player is
         // armed for recovery.
         bytes.back() ^= 0xFF;
         WriteBytes(w.imageFile(), bytes);
       },
       {ImageInvalid},
       [](UpgradeWorld&, sim::SimDevice* p) { EXPECT_FALSE(p->HasEvent(sim::SimEventKind::RecoveryArmed)); }},
      {"image older than the device",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) { w.WriteImage(ImageWith("PLT-3.06-AB-2-XY-9-REL", "Build (117)")); },
       {ImageVersionLower},
       noCheck},
      // The refusals in their order: the tags first, then the version, then the file's checksum.
      {"older image with another tag: the tags come first",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) { w.WriteImage(ImageWith("PLT-3.06-AC-2-XY-9-REL", "Build (117)")); },
       {ImageInvalid},
       noCheck},
      {"older image with a bad checksum: the version comes first",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) {
         // Build 117 is below the player's 118 and the checksum is broken too, so two refusals
         // apply; the single status shows which comes first.
         auto bytes = host::image::BuildImage(ImageWith("PLT-3.06-AB-2-XY-9-REL", "Build (117)"));
         bytes.back() ^= 0xFF;
         WriteBytes(w.imageFile(), bytes);
       },
       {ImageVersionLower},
       noCheck},
      {"image of the device's own version",
       [](Device&) {},
       [](UpgradeWorld& w, sim::SimDevice*) { w.WriteImage(ImageWith("PLT-3.06-AB-2-XY-9-REL", "Build (118)")); },
       {UpgradeSucceeded},
       noCheck},
      {"device never back: 9 after two minutes",
       [](Device& d) { d.neverReturns = true; },
       none,
       {RecoveryModeFailed},
       [](UpgradeWorld& w, sim::SimDevice*) { EXPECT_GE(w.pc.clock().Now(), host::kRecoveryWaitMs); }},
      {"device back in another mode",
       [](Device& d) { d.recoveryCapabilities = 0x14; },
       none,
       {RecoveryModeFailed},
       noCheck},
      {"device back without a mount record",
       [](Device& d) { d.volume.record = sim::SimVolumeOptions::Record::None; },
       none,
       {RecoveryModeFailed},
       noCheck},
      {"recovery volume mounted as fixed",
       [](Device& d) { d.volume.driveType = platform::kDriveFixed; },
       none,
       {RecoveryModeFailed},
       noCheck},
      {"an unrelated stick ends the wait early",
       [](Device& d) { d.ignoresRecoveryRequest = true; },
       [](UpgradeWorld& w, sim::SimDevice*) { w.pc.AddUnrelatedStick(u'D', 0, 0, false).AttachAfter(1000); },
       {RecoveryModeFailed},
       [](UpgradeWorld& w, sim::SimDevice*) { EXPECT_LT(w.pc.clock().Now(), host::kRecoveryWaitMs); }},
      // The failed copy is told before the eject with the buttons kept disabled, and once more as
      // the run's outcome.
      {"copy failed, eject succeeded", [](Device& d) { d.volume.freeBytes = 1024; }, none,
       {ImageCopyFailed, ImageCopyFailed}, noCheck},
      {"copy failed, eject failed",
       [](Device& d) {
         d.volume.freeBytes = 1024;
         d.volume.knobs.refuseEject = true;
       },
       none,
       {ImageCopyFailed, EjectFailed},
       noCheck},
      {"copy succeeded, eject failed",
       [](Device& d) { d.volume.knobs.refuseEject = true; },
       none,
       {EjectFailed},
       noCheck},
      {"eject refused but the device leaves",
       [](Device& d) {
         // The refusal alone gives EjectFailed, as in the row above; the player's leaving 2000 ms
         // later turns the outcome into success.
         d.volume.knobs.refuseEject = true;
         d.leavesAfterRefusedEjectMs = 2000;
       },
       none,
       {UpgradeSucceeded},
       noCheck},
      {"copy succeeded, eject succeeded",
       [](Device&) {},
       none,
       {UpgradeSucceeded},
       [](UpgradeWorld&, sim::SimDevice* p) { EXPECT_TRUE(p->HasEvent(sim::SimEventKind::EjectRequested)); }},
  };

  // Each row gets its own world, so no clock time, file or device carries over. A failed ASSERT
  // leaves the whole test and skips the later rows, while a failed EXPECT lets the loop go on.
  for (const Exit& exit : exits) {
    SCOPED_TRACE(exit.name);
    UpgradeWorld world;
    sim::SimDevice* player = nullptr;
    if (exit.player) {
      Device options;
      exit.player(options);
      player = &world.pc.AddStandardDevice(options);
    }
    exit.before(world, player);
    RecordingDialog dialog;
    world.engine->AttachDialog(&dialog);
    // Null names no image. Rows that rewrite or remove world.imageFile() get the matching status,
    // so that is the file such a run reads.
    ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
    world.RunLoop();
    EXPECT_EQ(dialog.statuses(), exit.statuses);
    // Every status gives the buttons back but a failed copy's before the eject.
    std::vector<std::string> statusCalls;
    // With position 0, rfind can match only at the start, which makes this a prefix test; the
    // calls that show versions are left out.
    for (const std::string& call : dialog.calls())
      if (call.rfind("status ", 0) == 0) statusCalls.push_back(call);
    for (std::size_t i = 0; i < statusCalls.size(); ++i) {
      // For {ImageCopyFailed, ImageCopyFailed} this holds at i = 0 (0 + 1 < 2) but not at i = 1,
      // so only the first call must contain "kept". A lone status is the last one and must not
      // contain it.
      const bool earlierCopyFailure = i + 1 < statusCalls.size() && exit.statuses[i] == ImageCopyFailed;
      EXPECT_EQ(statusCalls[i].find("kept") != std::string::npos, earlierCopyFailure) << statusCalls[i];
    }
    exit.check(world, player);
  }
}

// An image path typed with forward slashes reaches the device's root under its own name: the copy
// after the device went to recovery mode must not be where it fails.
TEST(Workflow, ImagePathWithForwardSlashesUpgrades) {
  UpgradeWorld world;
  sim::SimDevice& player = world.pc.AddStandardDevice();
  std::u16string path = sim::SimCore::ToSimPath(world.imageFile());
  // No backslash is left, so a file name cut at backslashes alone would come out as the whole
  // path.
  std::replace(path.begin(), path.end(), u'\\', u'/');
  RecordingDialog dialog;
  world.engine->AttachDialog(&dialog);
  ASSERT_TRUE(world.engine->StartUpgrade(path.c_str()));
  world.RunLoop();
  EXPECT_EQ(dialog.statuses(), Statuses{UpgradeSucceeded});
  EXPECT_TRUE(player.HasEvent(sim::SimEventKind::ImageAccepted));
}

// The wait is not preceded by a reset: a volume arrival seen between the start and the wait, with
// the device still detected in normal firmware (it ignores the request), ends the wait at once.
TEST(Workflow, AnArrivalBeforeTheWaitEndsItAtOnce) {
  // Passes each call on, and after one chosen request attaches the stick and holds the calling
  // thread until the engine's event is set. That wait must leave the event set, because the
  // engine's own later wait has to find it so.
  struct ArrivalDuringTheRequest : platform::ForwardingDevices {
    using ForwardingDevices::ForwardingDevices;
    bool DeviceIoControl(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                         std::uint32_t outSize, std::uint32_t* returned) override {
      // The order matters: two bytes are read at kWValue, which needs an inSize of at least
      // kWValue + 2, and a shorter request or another control code stops before the read.
      const bool second = code == platform::kIoctlUsbGetDescriptorFromNodeConnection &&
                          inSize > platform::UsbDescriptorRequest::kWValue + 1 &&
                          ReadLe16(static_cast<const std::uint8_t*>(in) + platform::UsbDescriptorRequest::kWValue) ==
                              0xEFA2;
      // Forwarded first, so the player has had the request by the time the stick arrives.
      const bool result = ForwardingDevices::DeviceIoControl(device, code, in, inSize, out, outSize, returned);
      if (second && !arrived) {
        arrived = true;
        stick->Attach();
        // On once the window has handled the arrival: detection found the device and set the event.
        core->WaitForSingleObject(engine->GetDeviceEvent(), platform::kInfinite);
      }
      return result;
    }
    // Filled in after construction, because the engine is built on this object. The chosen request
    // uses all three pointers unchecked, so they must be set before StartUpgrade.
    sim::SimCore* core = nullptr;
    sim::SimDevice* stick = nullptr;
    host::CZKPMDFWUpgrade* engine = nullptr;
    bool arrived = false;  // worker only
  };
  UpgradeWorld world;
  Device options;
  options.ignoresRecoveryRequest = true;
  world.pc.AddStandardDevice(options);
  ArrivalDuringTheRequest devices(world.pc.devicesApi());
  devices.core = &world.pc.core();
  devices.stick = &world.pc.AddUnrelatedStick(u'D', 0, 0, false);
  platform::Platform platform = world.platform;
  // The first engine goes before the second is built; assignment alone would construct the new one
  // while the old still exists on the same simulated PC.
  world.engine.reset();
  world.engine = std::make_unique<host::CZKPMDFWUpgrade>(
      platform::Platform{platform.process, platform.sync, platform.messages, platform.files, devices,
                         platform.registry, platform.volumes});
  devices.engine = world.engine.get();
  RecordingDialog dialog;
  world.engine->AttachDialog(&dialog);
  ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
  world.RunLoop();
  EXPECT_TRUE(devices.arrived);
  EXPECT_EQ(dialog.statuses(), Statuses{RecoveryModeFailed});
  // Simulated milliseconds: a wait that runs its full length takes host::kRecoveryWaitMs, two
  // minutes, so a total below ten seconds means that it was cut short.
  EXPECT_LT(world.pc.clock().Now(), 10000u) << "the wait did not end at once";
  // The engine was built on devices, which is destroyed before world because it is declared later.
  // Dropping the engine here keeps it from outliving the object it calls.
  world.engine.reset();
}

// In dialog mode the letter of an earlier eject stays: a volume of that letter removed during a
// later recovery wait ends it, detection has not run, and the run reports 9.
TEST(Workflow, RemovalOfAnEarlierEjectedLetterEndsTheRecoveryWait) {
  UpgradeWorld world;
  world.pc.AddStandardDevice();
  RecordingDialog dialog;
  world.engine->AttachDialog(&dialog);
  ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
  world.RunLoop();
  ASSERT_EQ(dialog.statuses(), Statuses{UpgradeSucceeded});
  ASSERT_EQ(world.engine->GetEjectDriveLetter(), u'E');

  // The player is back in normal firmware (no volume); a stick takes the letter E meanwhile, and
  // its arrival is served before the next start.
  sim::SimDevice& stick = world.pc.AddUnrelatedStick(u'E');
  // The marker ends the loop 20000 ms later, well past the 3000 ms that the player stays away, so
  // its return and the stick's arrival are both served before the second start.
  world.PostMarkerAt(world.pc.clock().Now() + 20000);
  ASSERT_TRUE(world.RunLoopUntilMarker());
  const std::uint64_t start = world.pc.clock().Now();
  ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
  stick.DetachAfter(1000);  // while the player is away; it is back after 3000 ms
  world.RunLoop();
  // One dialog records both runs, so the first success is still in front. The extra parentheses
  // keep the macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(dialog.statuses(), (Statuses{UpgradeSucceeded, RecoveryModeFailed}));
  // At least 1000 ms shows that the wait lasted until the stick left; less than 3000 shows that
  // the player's return did not end it.
  EXPECT_GE(world.pc.clock().Now() - start, 1000u);
  EXPECT_LT(world.pc.clock().Now() - start, 3000u);
}

// Compares the whole list of calls, so order and absence count: an unreadable device ends the run
// with status 7 and no image line, while a missing image shows both lines and then status 8.
TEST(Workflow, ShowsBothVersionsBeforeItsStatus) {
  struct Row {
    const char* name;
    std::function<void(Device&)> player;
    bool removeImage;
    std::vector<std::string> calls;
  } rows[] = {
      {"device unreadable", [](Device& d) { d.versionReply = sim::VersionReply::None; }, false,
       {"device: No Information", "status 7"}},
      {"image unreadable", [](Device&) {}, true,
       {"device: PLT-3.06-AB-2-XY-9-REL (118)", "image: No Information", "status 8"}},
      {"upgrade", [](Device&) {}, false,
       {"device: PLT-3.06-AB-2-XY-9-REL (118)",
        "image: Firmware Version:\nPLT-3.07-AB-2-XY-9-REL and Build Date:Jan 12 2008 and Build Number:Build (121)",
        "status 0"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    UpgradeWorld world;
    Device options;
    row.player(options);
    world.pc.AddStandardDevice(options);
    if (row.removeImage) std::filesystem::remove(world.imageFile());
    RecordingDialog dialog;
    world.engine->AttachDialog(&dialog);
    ASSERT_TRUE(world.engine->StartUpgrade(nullptr));
    world.RunLoop();
    EXPECT_EQ(dialog.calls(), row.calls);
  }
}

}  // namespace

}  // namespace nv::tests
