// Fuzzes the mount manager's records: the input is the REG_BINARY value of "\DosDevices\E:" that the drive search reads.
//
// The simulated PC has the player in recovery mode with its volume on E:; the engine has found
// it. The record is read into output buffers of several sizes, each with a guard zone behind it,
// and the drive search runs over it: it may name E: only when the record names the volume's own
// node (the mount manager's form, '#' for '\', up to the interface class).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "SimRegistry.h"
#include "ZKPMDFWUpgrade.h"
#include "device/DeviceText.h"

namespace {

constexpr char16_t kRecordName[] = u"\\DosDevices\\E:";
constexpr std::uint32_t kCapacities[] = {1, 2, 5, 64, 1024};

struct MountWorld {
  nv::sim::SimPC& pc;
  nv::sim::SimDevice& player;
  nv::host::CZKPMDFWUpgrade engine;
  std::vector<nv::fuzz::GuardedBuffer> outputs{std::begin(kCapacities), std::end(kCapacities)};
  explicit MountWorld(nv::sim::SimPC& pc)
      : pc(pc), player(pc.AddStandardDevice(RecoveryOptions())), engine(pc.platform()) {
    engine.SetConfiguredDeviceIds({u"VID_1234&PID_5678"});
    if (!engine.DetectDevice() || engine.GetDeviceMode() != nv::host::device::Recovery) std::abort();
  }
  static nv::sim::SimDeviceOptions RecoveryOptions() {
    nv::sim::SimDeviceOptions options;
    options.startMode = nv::sim::SimDeviceOptions::Mode::Recovery;
    return options;
  }
};

MountWorld* theWorld = nullptr;

}  // namespace

// The world is built before the first input: libFuzzer would count the coverage of building it as
// the first input's, and features seen once stay "rare" for good, which its scheduler then scans
// for every feature of every later input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  theWorld = new MountWorld(nv::fuzz::ThePC());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  MountWorld& world = *theWorld;
  world.pc.registry().SetValue(nv::sim::kMountedDevicesKey, kRecordName, nv::platform::kRegBinary,
                               std::vector<std::uint8_t>(data, data + size));
  nv::host::CZKPMDFWUpgrade& engine = world.engine;

  std::u16string widest;
  for (nv::fuzz::GuardedBuffer& guarded : world.outputs) {
    const std::uint32_t capacity = guarded.capacity();
    char16_t* const output = guarded.Reset();
    const bool named = engine.LookupMountedDevice(u"E:", output, capacity);
    if (!guarded.GuardIntact()) std::abort();
    const std::u16string text = nv::host::device::TextUpToNul(output, capacity);
    if (text.size() >= capacity) std::abort();  // no terminator inside the buffer
    if (!named && !text.empty()) std::abort();
    if (capacity == 1024 && named) widest = text;
  }
  if (world.pc.registry().OpenKeyCount() != 0) std::abort();

  const std::u16string drive = engine.FindDeviceDrive();
  if (!drive.empty()) {
    if (drive != u"E:") std::abort();
    if (!nv::EqualsNoCaseAscii(widest, world.player.childId()) &&
        !nv::EqualsNoCaseAscii(widest, world.player.grandchildId()))
      std::abort();
  }
  return 0;
}
