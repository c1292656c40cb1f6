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

constexpr char16_t kGuard = 0xA5A5;
static_assert((kGuard >> 8) == (kGuard & 0xFF), "the guard is written byte by byte");
constexpr std::size_t kGuardUnits = 8;
// The guard read as two words of four units each.
static_assert(kGuardUnits * sizeof(char16_t) == 2 * sizeof(std::uint64_t), "two words of guard");
constexpr std::uint64_t kGuardWord = 0x0001000100010001ull * kGuard;
constexpr std::uint32_t kCapacities[] = {0, 1, 2, 17, 260};

// A buffer of exactly capacity and the guard for each capacity asked for, so that the sanitizer
// sees a write past the guard too; made once for the run rather than for every query.
class GuardedBuffers {
 public:
  GuardedBuffers() {
    for (std::size_t i = 0; i < std::size(kCapacities); ++i)
      buffers_[i].reset(new char16_t[kCapacities[i] + kGuardUnits]);
  }
  char16_t* For(std::uint32_t capacity) const {
    for (std::size_t i = 0; i < std::size(kCapacities); ++i)
      if (kCapacities[i] == capacity) return buffers_[i].get();
    std::abort();
  }

 private:
  std::unique_ptr<char16_t[]> buffers_[std::size(kCapacities)];
};

struct IniWorld {
  nv::sim::SimPC& pc;
  nv::host::CZKPMDFWUpgrade engine;
  GuardedBuffers buffers;
  const std::filesystem::path input = nv::fuzz::Scratch() / "DeviceConfiguration.ini";
  explicit IniWorld(nv::sim::SimPC& pc) : pc(pc), engine(pc.platform()) {
    pc.core().SetExecutableFolder(nv::fuzz::Scratch());  // a folder of the PC's memory
  }
};

IniWorld* theWorld = nullptr;

void Query(nv::platform::IFiles& files, const char16_t* section, const char16_t* key, std::uint32_t capacity,
           const std::u16string& file) {
  // Set with one memset (the guard's two bytes are the same) rather than unit by unit.
  const std::size_t units = capacity + kGuardUnits;
  char16_t* const buffer = theWorld->buffers.For(capacity);
  std::memset(buffer, kGuard & 0xFF, units * sizeof(char16_t));
  const std::uint32_t copied =
      files.GetPrivateProfileString(section, key, u"default  ", buffer, capacity, file.c_str());
  // The guard as two words: a compare for each rather than one for every unit.
  std::uint64_t guard[2];
  std::memcpy(guard, buffer + capacity, sizeof(guard));
  if (guard[0] != kGuardWord || guard[1] != kGuardWord) std::abort();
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
  for (std::uint32_t capacity : kCapacities) {
    Query(files, nullptr, nullptr, capacity, file);
    Query(files, u"DeviceNodes", nullptr, capacity, file);
    Query(files, u"DeviceNodes", u"DeviceId1", capacity, file);
    Query(files, u" firmwareimagename ", u"ImageName", capacity, file);
    Query(files, u"FirmwareImageName", u"PathFlag", capacity, file);
    Query(files, u"", u"", capacity, file);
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
  Query(files, nullptr, nullptr, 2, file);
  engine.SetConfiguredDeviceIds({});
  return 0;
}
