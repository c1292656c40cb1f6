// Fuzzes image validation and the version block with hostile headers, lengths and texts, in memory and through the file calls.
//
// The same bytes are checked in memory, then written to a file of the simulated PC (its store in
// memory) and taken through its mapping and stream calls, as the engine reads an image. The file
// must come out of that byte for byte as it went in (the check maps it for writing), and both
// roads must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "FuzzSupport.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"
#include "image/ImageVersion.h"
#include "image/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nv::host::image::ImageFault inMemory = nv::host::image::CheckImageBytes(data, size);
  nv::host::image::ImageVersionBlock block;
  if (size >= nv::host::image::kMinimumVersionedSize) {
    block = nv::host::image::DecodeVersionBlock(data + nv::host::image::kVersionBlockOffset);
    nv::host::image::VersionInfo record;
    record = nv::host::image::MakeVersionRecord(block.versionText, block.buildText);
    nv::host::image::VersionLessOrEqual(record, record);
    nv::host::image::ComposeImageVersionText(block);
  }

  nv::sim::SimPC& pc = nv::fuzz::ThePC();
  static const std::filesystem::path file = nv::fuzz::Scratch() / "image.mi4";
  static const std::u16string path = nv::sim::SimCore::ToSimPath(file);
  nv::fuzz::WriteFile(file, data, size);
  nv::platform::IFiles& files = pc.core().filesApi();

  const nv::host::image::ImageFault fromFile = nv::host::image::CheckImageFile(files, path);
  // An empty file cannot be mapped; every other outcome must be the one the bytes give.
  if (size == 0 ? fromFile != nv::host::image::ImageFault::MapFailed : fromFile != inMemory) std::abort();

  const std::optional<nv::host::image::ImageVersion> version = nv::host::image::ReadImageVersionFile(files, path);
  const bool expectVersioned = size >= nv::host::image::kMinimumVersionedSize && nv::host::image::HasMagic(data);
  if (version.has_value() != expectVersioned) std::abort();
  if (version && version->displayText != nv::host::image::ComposeImageVersionText(block)) std::abort();

  const std::optional<std::string> after = nv::fuzz::ReadFile(file);
  if (!after || after->size() != size || (size != 0 && std::memcmp(after->data(), data, size) != 0)) std::abort();
  return 0;
}
