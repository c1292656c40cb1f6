// Fuzzes the simulated PC's INI reader and the configuration readers on top of it, with the input as "DeviceConfiguration.ini".
//
// The reader is asked for section lists, key lists and values with buffers of every awkward size;
// a guard zone behind each buffer must stay untouched and every answer must end inside its
// buffer. Then an engine reads its device-ID list and default image path from the same file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "ZKPMDFWUpgrade.h"
#include "device/Configuration.h"

namespace {

constexpr std::uint32_t kCapacities[] = {0, 1, 2, 17, 260};

struct IniWorld {
  nv::sim::SimPC& pc;
  nv::host::CZKPMDFWUpgrade engine;
  std::vector<nv::fuzz::GuardedBuffer> buffers{std::begin(kCapacities), std::end(kCapacities)};
  nv::fuzz::GuardedBuffer closing{2};  // for the read of the emptied file
  const std::filesystem::path input = nv::fuzz::Scratch() / "DeviceConfiguration.ini";
  explicit IniWorld(nv::sim::SimPC& pc) : pc(pc), engine(pc.platform()) {
    pc.core().SetExecutableFolder(nv::fuzz::Scratch());  // a folder of the PC's memory
  }
};

IniWorld* theWorld = nullptr;

void Query(nv::platform::IFiles& files, const char16_t* section, const char16_t* key, nv::fuzz::GuardedBuffer& guarded,
           const std::u16string& file) {
  const std::uint32_t capacity = guarded.capacity();
  char16_t* const buffer = guarded.Reset();
  const std::uint32_t copied =
      files.GetPrivateProfileString(section, key, u"default  ", buffer, capacity, file.c_str());
  if (!guarded.GuardIntact()) std::abort();
  if (capacity == 0) return;
  if (copied >= capacity || buffer[copied] != u'\0') std::abort();
}

}  // namespace

// The world is built before the first input: libFuzzer would count the coverage of building it as
// the first input's, and features seen once stay "rare" for good, which its scheduler then scans
// for every feature of every later input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  theWorld = new IniWorld(nv::fuzz::ThePC());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  IniWorld& world = *theWorld;
  nv::fuzz::WriteFile(world.input, data, size);
  nv::host::CZKPMDFWUpgrade& engine = world.engine;
  const std::u16string file = engine.GetConfigurationFilePath();
  if (file.empty()) std::abort();

  nv::platform::IFiles& files = world.pc.core().filesApi();
  for (nv::fuzz::GuardedBuffer& buffer : world.buffers) {
    Query(files, nullptr, nullptr, buffer, file);
    Query(files, u"DeviceNodes", nullptr, buffer, file);
    Query(files, u"DeviceNodes", u"DeviceId1", buffer, file);
    Query(files, u" firmwareimagename ", u"ImageName", buffer, file);
    Query(files, u"FirmwareImageName", u"PathFlag", buffer, file);
    Query(files, u"", u"", buffer, file);
  }

  engine.SetConfiguredDeviceIds({});
  engine.LoadConfiguredDeviceIds();
  const std::vector<std::u16string> ids = engine.GetConfiguredDeviceIds();
  if (ids.size() > 6) std::abort();
  for (const std::u16string& id : ids)
    if (id.empty() || id.size() >= nv::host::device::kProfileValueCapacity || id.find(u'\0') != std::u16string::npos)
      std::abort();

  const std::u16string image = engine.GetDefaultImagePath();
  if (image.size() >= nv::host::device::kComposedPathCapacity || image.find(u'\0') != std::u16string::npos)
    std::abort();

  // The world as the input found it: an empty file, read once, and no device IDs. What the PC and
  // the engine keep from one input to the next (the reader's last parse, the ID list) would
  // otherwise grow with some inputs, and libFuzzer runs every input that ends with more memory
  // than it began with a second time to look for a leak.
  nv::fuzz::WriteFile(world.input, data, 0);
  Query(files, nullptr, nullptr, world.closing, file);
  engine.SetConfiguredDeviceIds({});
  return 0;
}
