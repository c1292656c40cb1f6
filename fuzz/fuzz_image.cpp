// Fuzzes image validation and the version block with hostile headers, lengths and texts.
#include <cstddef>
#include <cstdint>

#include "image/ImageFormat.h"
#include "image/ImageValidation.h"
#include "image/ImageVersion.h"
#include "image/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  nv::CheckImageBytes(data, size);
  // The version block sits right behind the 512-byte header.
  if (size >= 512 + 236) {
    nv::ImageVersionBlock block = nv::DecodeVersionBlock(data + 512);
    nv::VersionInfo record;
    nv::FillVersionRecord(block.versionText, block.buildText, record);
    nv::ComposeImageVersionText(block);
  }
  return 0;
}
