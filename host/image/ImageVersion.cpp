// ReadImageVersion: the image's version block read through a byte stream, parsed into a record.
#include "image/ImageVersion.h"

#include "ScopedHandle.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageFormat.h"

namespace nv {
namespace {

std::u16string WidenSlot(const unsigned char* block, std::size_t slot) {
  std::u16string text;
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

bool ReadImageVersionBlock(IFiles& files, const std::u16string& path, ImageVersionBlock& block) {
  ScopedStream stream(files, files.OpenStream(path.c_str(), u"rb", false));
  if (!stream) return false;
  unsigned char magic[4] = {};
  if (files.ReadStream(stream.get(), magic, sizeof magic) != sizeof magic || !image::HasMagic(magic))
    return false;
  if (!files.SeekStream(stream.get(), static_cast<std::int64_t>(image::kVersionBlockOffset),
                        SeekOrigin::Begin))
    return false;
  unsigned char raw[image::kVersionBlockSize] = {};
  if (files.ReadStream(stream.get(), raw, sizeof raw) != sizeof raw) return false;
  block = DecodeVersionBlock(raw);
  return true;
}

bool ReadImageVersionFile(IFiles& files, const std::u16string& path, VersionInfo& record,
                          std::u16string& displayText) {
  ImageVersionBlock block;
  if (!ReadImageVersionBlock(files, path, block)) return false;
  FillVersionRecord(block.versionText, block.buildText, record);
  displayText = ComposeImageVersionText(block);
  return true;
}

bool CZKPMDFWUpgrade::ReadImageVersion(VersionInfo& record) {
  std::u16string text;
  if (!ReadImageVersionFile(platform().files, imagePath.Get(), record, text)) return false;
  imageVersionText.Set(std::move(text));
  return true;
}

}  // namespace nv
