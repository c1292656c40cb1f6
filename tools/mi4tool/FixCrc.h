// fix-crc: the four bytes of dataCrc rewritten in place, and nothing else; on any failure the file stays as it was.
#pragma once

#include <cstdint>
#include <string>

#include "ImageFile.h"

namespace nv::tools::mi4tool {

struct FixOutcome {
  enum class Kind {
    Fixed,         // dataCrc now holds the computed CRC
    AlreadyRight,  // dataCrc held it already; nothing written
    NotAnImage,    // no magic, or imageEnd outside the file; nothing written
    Failed,        // a read, write or check failed; the file is as it was (message says otherwise)
  } kind = Kind::Failed;
  std::string message;
  std::uint32_t oldCrc = 0, newCrc = 0;
};

// The file must be open for update (exclusive read and write).
FixOutcome FixDataCrc(IImageFile& file);

}  // namespace nv::tools::mi4tool
