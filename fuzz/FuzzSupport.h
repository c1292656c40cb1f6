// Shared pieces of the fuzz targets: a simulated PC that lives for the whole run, its files in memory, and a folder there.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "SimCore.h"
#include "SimFileStore.h"
#include "SimPC.h"

namespace nv::fuzz {

// One simulated PC for the whole run, kept for the life of the process: libFuzzer may end the
// process from any thread, so nothing on it (an engine) is run down at exit. Its files (and its
// volumes' folders) are held in memory: an input costs no host file, and the rules they are read
// by are the same as on the host's folders (the sim's tables run against both).
inline sim::SimPC& ThePC() {
  static sim::SimPC* pc = [] {
    sim::SimPC::Options options;
    options.files = sim::FileStoreKind::Memory;
    return new sim::SimPC(options);
  }();
  return *pc;
}

// A folder of the PC's store for the targets' own files ("\norvane-sim-N" on the simulated PC).
inline const std::filesystem::path& Scratch() {
  static const std::filesystem::path folder = ThePC().core().store().NewScratchFolder();
  return folder;
}

// The fuzzer's bytes as a file of the PC's store, made or replaced.
inline void WriteFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (!ThePC().core().store().WriteAll(file, bytes)) std::abort();
}

inline std::optional<std::string> ReadFile(const std::filesystem::path& file) {
  return ThePC().core().store().ReadAll(file);
}

// A caller's buffer of exactly capacity units with a guard zone of kGuard units behind it, so that
// the sanitizer sees a write past the guard too. Made once and kept for the run, set afresh for
// every call it is handed to.
class GuardedBuffer {
 public:
  static constexpr char16_t kGuard = 0xA5A5;
  static constexpr std::size_t kGuardUnits = 8;

  explicit GuardedBuffer(std::uint32_t capacity)
      : capacity_(capacity), units_(new char16_t[capacity + kGuardUnits]) {}

  std::uint32_t capacity() const { return capacity_; }
  // The buffer and its guard all kGuard units again: one memset, as the guard's two bytes are the same.
  char16_t* Reset() {
    std::memset(units_.get(), kGuard & 0xFF, (capacity_ + kGuardUnits) * sizeof(char16_t));
    return units_.get();
  }
  // Read as two words of four units, a compare for each rather than one for every unit.
  bool GuardIntact() const {
    std::uint64_t guard[2];
    std::memcpy(guard, units_.get() + capacity_, sizeof(guard));
    return guard[0] == kGuardWord && guard[1] == kGuardWord;
  }

 private:
  static_assert((kGuard >> 8) == (kGuard & 0xFF), "the guard is written byte by byte");
  static_assert(kGuardUnits * sizeof(char16_t) == 2 * sizeof(std::uint64_t), "two words of guard");
  static constexpr std::uint64_t kGuardWord = 0x0001000100010001ull * kGuard;

  std::uint32_t capacity_;
  std::unique_ptr<char16_t[]> units_;
};

}  // namespace nv::fuzz
