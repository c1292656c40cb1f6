// Fuzzes the decoding of device-change broadcasts, alone and through the engine's device-change window.
//
// The first two bytes pick the event code (a volume arrival, a removal or any other code), the
// rest is the broadcast record. The window reads the record's size from its first field, which
// the platform always sets to the size it delivers; the target keeps it so.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "DeviceBroadcast.h"
#include "DeviceChange.h"
#include "FuzzSupport.h"
#include "ZKPMDFWUpgrade.h"

namespace {

struct ChangeWorld {
  nv::sim::SimPC& pc;
  nv::host::CZKPMDFWUpgrade engine;
  explicit ChangeWorld(nv::sim::SimPC& pc) : pc(pc), engine(pc.platform()) {
    nv::sim::SimDeviceOptions recovery;
    recovery.startMode = nv::sim::SimDeviceOptions::Mode::Recovery;
    pc.AddStandardDevice(recovery);
    engine.SetConfiguredDeviceIds({u"VID_1234&PID_5678"});
  }
};

ChangeWorld* theWorld = nullptr;

}  // namespace

// The world is built before the first input: libFuzzer would count the coverage of building it as
// the first input's, and features seen once stay "rare" for good, which its scheduler then scans
// for every feature of every later input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  theWorld = new ChangeWorld(nv::fuzz::ThePC());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  ChangeWorld& world = *theWorld;
  std::uintptr_t code = nv::ReadLe16(data);
  if (code < 0x4000) code = nv::platform::dbt::kDeviceArrival;
  else if (code < 0x8000) code = nv::platform::dbt::kDeviceRemoveComplete;
  const std::uint8_t* record = data + 2;
  const std::size_t recordSize = size - 2;

  const nv::host::VolumeChange change = nv::host::DecodeDeviceChange(code, record, recordSize);
  if (change.kind != nv::host::VolumeChange::Ignored && (change.driveLetter < u'A' || change.driveLetter > u'A' + 31))
    std::abort();

  if (recordSize < 4) return 0;
  // Exactly as many bytes as the size field says (never fewer than the field itself), so a read
  // past the record shows.
  const std::uint32_t claimed = nv::ReadLe32(record);
  const std::size_t honest = claimed < recordSize ? claimed : recordSize;
  std::vector<std::uint8_t> delivered(record, record + (honest < 4 ? 4 : honest));
  nv::WriteLe32(delivered.data(), static_cast<std::uint32_t>(honest));

  nv::host::CZKPMDFWUpgrade& engine = world.engine;
  engine.SetEjectDriveLetter(u'E');
  world.pc.core().ResetEvent(engine.GetDeviceEvent());
  std::intptr_t result = 0;
  if (!engine.GetDeviceChangeWindow()->HandleMessage(nv::platform::kWmDeviceChange, code,
                                                reinterpret_cast<std::intptr_t>(delivered.data()), &result))
    std::abort();
  // Only a volume broadcast may signal the engine.
  const bool signalled = world.pc.core().WaitForSingleObject(engine.GetDeviceEvent(), 0) == nv::platform::kWaitObject0;
  const nv::host::VolumeChange seen =
      nv::host::DecodeDeviceChange(code, delivered.data(), nv::ReadLe32(delivered.data()));
  if (signalled && seen.kind == nv::host::VolumeChange::Ignored) std::abort();
  return 0;
}
