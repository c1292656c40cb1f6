// The version block of an image file read through a byte stream, and the text the dialog shows for it.
#include "image/ImageVersion.h"

#include "ScopedHandle.h"
#include "image/ImageFormat.h"

namespace nv::host::image {
namespace {

// Takes the texts out of an image's version block and turns them into a record that can be ordered
// and a string for display. ReadImageVersionFile gets the block through ReadImageVersionBlock,
// which tests the magic before it seeks to the block and decodes it, then hands the texts to
// MakeVersionRecord and ComposeImageVersionText. A failed open, read or seek ends the path with an
// empty optional.
std::u16string WidenSlot(const unsigned char* block, std::size_t slot) {
  std::u16string text;
  // The bound is tested before the byte, so block[i] is not read at i == kVersionBlockSize. The
  // bytes are unsigned: 0xE9 widens to U+00E9 without sign extension.
  for (std::size_t i = slot; i < image::kVersionBlockSize && block[i] != 0; ++i)
    text.push_back(static_cast<char16_t>(block[i]));
  return text;
}

}  // namespace

ImageVersionBlock DecodeVersionBlock(const unsigned char* block) {
  ImageVersionBlock out;
  out.versionText = WidenSlot(block, image::kVersionTextSlot);
  out.buildDate = WidenSlot(block, image::kBuildDateSlot);
  out.buildText = WidenSlot(block, image::kBuildTextSlot);
  return out;
}

std::u16string ComposeImageVersionText(const ImageVersionBlock& block) {
  std::u16string text = u"Firmware Version:\n";
  text += block.versionText;
  text += u" and Build Date:";
  text += block.buildDate;
  text += u" and Build Number:";
  text += block.buildText;
  return text;
}

std::optional<ImageVersionBlock> ReadImageVersionBlock(platform::IFiles& files, const std::u16string& path) {
  platform::ScopedStream stream(files, files.OpenStream(path.c_str(), u"rb", false));
  if (!stream) return std::nullopt;
  unsigned char magic[4] = {};
  if (files.ReadStream(stream.get(), magic, sizeof magic) != sizeof magic || !image::HasMagic(magic))
    return std::nullopt;
  // The offset counts from the start of the file, so the magic bytes already read do not shift it.
  if (!files.SeekStream(stream.get(), static_cast<std::int64_t>(image::kVersionBlockOffset),
                        platform::SeekOrigin::Begin))
    return std::nullopt;
  unsigned char raw[image::kVersionBlockSize] = {};
  if (files.ReadStream(stream.get(), raw, sizeof raw) != sizeof raw) return std::nullopt;
  return DecodeVersionBlock(raw);
}

std::optional<ImageVersion> ReadImageVersionFile(platform::IFiles& files, const std::u16string& path) {
  const std::optional<ImageVersionBlock> block = ReadImageVersionBlock(files, path);
  if (!block) return std::nullopt;
  // The build date reaches only the display text; the record, and so the ordering, does not depend
  // on it.
  return ImageVersion{MakeVersionRecord(block->versionText, block->buildText), ComposeImageVersionText(*block)};
}

}  // namespace nv::host::image
