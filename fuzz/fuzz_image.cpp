// Fuzzes image validation and the version block with hostile headers, lengths and texts, in memory and through the file calls.
//
// The same bytes are checked in memory, then written to a file on tmpfs and taken through the
// simulated PC's mapping and stream calls, as the engine reads an image. The file must come out
// of that byte for byte as it went in (the check maps it for writing), and both roads must agree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"
#include "image/ImageVersion.h"
#include "image/VersionInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const nv::ImageFault inMemory = nv::CheckImageBytes(data, size);
  nv::ImageVersionBlock block;
  if (size >= nv::image::kMinimumVersionedSize) {
    block = nv::DecodeVersionBlock(data + nv::image::kVersionBlockOffset);
    nv::VersionInfo record;
    record = nv::MakeVersionRecord(block.versionText, block.buildText);
    nv::VersionLessOrEqual(record, record);
    nv::ComposeImageVersionText(block);
  }

  sim::SimPC& pc = nvfuzz::ThePC();
  const std::filesystem::path file = nvfuzz::Scratch() / "image.mi4";
  nvfuzz::WriteFile(file, data, size);
  const std::u16string path = sim::SimCore::ToSimPath(file);
  nv::IFiles& files = pc.core().filesApi();

  const nv::ImageFault fromFile = nv::CheckImageFile(files, path);
  // An empty file cannot be mapped; every other outcome must be the one the bytes give.
  if (size == 0 ? fromFile != nv::ImageFault::MapFailed : fromFile != inMemory) std::abort();

  const std::optional<nv::ImageVersion> version = nv::ReadImageVersionFile(files, path);
  const bool expectVersioned = size >= nv::image::kMinimumVersionedSize && nv::image::HasMagic(data);
  if (version.has_value() != expectVersioned) std::abort();
  if (version && version->displayText != nv::ComposeImageVersionText(block)) std::abort();

  std::ifstream in(file, std::ios::binary);
  const std::vector<char> after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (after.size() != size || (size != 0 && std::memcmp(after.data(), data, size) != 0)) std::abort();
  return 0;
}
