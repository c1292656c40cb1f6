// make: a new image written piece by piece into a file beside the output, which then takes the output's place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nv::tools::mi4tool {

struct MakeRequest {
  std::string output;
  std::string versionText, buildDate, buildText;
  std::optional<std::uint64_t> bodySize;  // seeded filler of this many bytes from 512 (default 4096)
  std::optional<std::string> bodyFile;    // or: the version block, then this file's bytes
  std::uint32_t seed = 1;
  bool force = false;  // build even when a text would make every device refuse the image
};

struct MakeOutcome {
  enum class Kind {
    Made,
    Refused,  // a text does not fit, or would be refused; nothing written
    Failed,   // a file could not be read or written; the output is as it was
  } kind = Kind::Failed;
  std::string message;            // the reason when not made
  std::vector<std::string> notes;  // problems built anyway under force
  std::uint64_t size = 0;
  std::uint32_t dataCrc = 0;
};

inline constexpr std::uint64_t kDefaultBodySize = 4096;
// imageEnd is 32-bit: the body runs from 512 to at most 0xFFFFFFFF.
inline constexpr std::uint64_t kMaximumBodySize = 0xFFFFFFFFull - 512;

MakeOutcome MakeImage(const MakeRequest& request);

}  // namespace nv::tools::mi4tool
