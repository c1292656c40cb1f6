// Reading the version block of an image file and composing the text the dialog shows for it.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "Platform.h"
#include "image/VersionInfo.h"

namespace nv::host::image {

// The three texts of a version block, widened byte for byte.
struct ImageVersionBlock {
  std::u16string versionText;
  std::u16string buildDate;
  std::u16string buildText;
};

// Decodes a 236-byte version block. Each text runs from its slot to the first NUL, or to the end
// of the block when there is none; nothing past the block is read.
ImageVersionBlock DecodeVersionBlock(const unsigned char* block);

// "Firmware Version:\n" + versionText + " and Build Date:" + buildDate + " and Build Number:" + buildText
std::u16string ComposeImageVersionText(const ImageVersionBlock& block);

// Reads the version block of the image at path ("rb" stream): nothing when the file cannot be
// opened, does not begin with "ZKOS" or ends before the block does. The CRC is not consulted.
std::optional<ImageVersionBlock> ReadImageVersionBlock(platform::IFiles& files, const std::u16string& path);

struct ImageVersion {
  VersionInfo record;
  std::u16string displayText;  // ComposeImageVersionText of the block
};

// ReadImageVersionBlock, and the record and display text of the block.
std::optional<ImageVersion> ReadImageVersionFile(platform::IFiles& files, const std::u16string& path);

}  // namespace nv::host::image
