// Shared pieces of the fuzz targets: a simulated PC that lives for the whole run and a scratch folder on tmpfs.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "SimCore.h"
#include "SimPC.h"

namespace nv::fuzz {

// One folder per fuzzing process, in memory when /dev/shm is there; removed at exit.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::error_code ec;
    std::filesystem::path base = "/dev/shm";
    if (!std::filesystem::is_directory(base, ec)) base = std::filesystem::temp_directory_path();
    path_ = base / ("nv-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_, ec);
  }
  ~ScratchFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void WriteFile(const std::filesystem::path& file, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

inline const std::filesystem::path& Scratch() {
  static ScratchFolder folder;  // removed at exit
  return folder.path();
}

// One simulated PC for the whole run, kept for the life of the process: libFuzzer may end the
// process from any thread, so nothing on it (an engine) is run down at exit.
inline sim::SimPC& ThePC() {
  static sim::SimPC* pc = new sim::SimPC();
  return *pc;
}

}  // namespace nv::fuzz
