// Shared pieces of the fuzz targets: a simulated PC that lives for the whole run, its files in memory, and a folder there.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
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

}  // namespace nv::fuzz
