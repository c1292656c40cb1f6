// Why the engine refused: what the trace saw of the device, the configuration, the image and the volume, told with the numbers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"

namespace nv::tools::norvane_sim {

// What the simulated device answers to the version request.
struct DeviceFacts {
  bool attached = true;
  std::optional<std::string> versionText;  // none when it gives no usable answer
  std::string noAnswer;                    // then: what it does instead
};

class RunNotes {
 public:
  // files: the simulated PC's own, untraced; folder: the executable's folder on the host.
  RunNotes(platform::IFiles& files, std::filesystem::path folder, DeviceFacts device)
      : files_(files), folder_(std::move(folder)), device_(std::move(device)) {}

  // The image as the engine names it (a path of the simulated PC), and its host path.
  void ImageOpened(const std::u16string& simPath, const std::filesystem::path& hostPath);
  void FreeSpace(const std::string& drive, std::uint64_t available);

  // The lines that explain status; none when there is nothing to add to the trace.
  std::vector<std::string> Explain(std::uint32_t status);

 private:
  std::vector<std::string> Configuration();
  std::vector<std::string> Image(std::uint32_t status);
  std::vector<std::string> Space();

  platform::IFiles& files_;
  std::filesystem::path folder_;
  DeviceFacts device_;
  std::mutex mutex_;
  std::u16string imageSimPath_;
  std::filesystem::path imageHostPath_;
  std::string drive_;
  std::optional<std::uint64_t> available_;
};

}  // namespace nv::tools::norvane_sim
