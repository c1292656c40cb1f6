// What mi4tool finds in an image file, read piece by piece: header fields, CRC, version block, verdict and warnings.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"
#include "image/ImageVersion.h"
#include "image/VersionInfo.h"

namespace nv::tools::mi4tool {

// The bytes read at once: memory stays at this whatever the file's size.
inline constexpr std::size_t kChunkSize = 1 << 20;

struct ImageReport {
  std::uint64_t fileSize = 0;
  std::optional<std::array<unsigned char, 4>> magic;  // the first four bytes, when there are four
  std::optional<std::uint32_t> dataCrc, imageEnd;      // when the file holds them
  std::optional<std::uint32_t> computedCrc;            // when [512, imageEnd) lies inside the file
  bool valid = false;
  std::string reason;  // why not valid, with the numbers; empty when valid
  std::optional<host::image::ImageVersionBlock> block;  // when Norvane.exe could read the version block
  host::image::VersionInfo record;
  std::u16string displayText;
  std::vector<std::string> warnings;
};

// Reads the file in pieces of kChunkSize and judges it as Norvane.exe does: the version block
// must be readable, the magic "ZKOS", [512, imageEnd) inside the file and its CRC-32 equal to
// dataCrc. An error only when the file could not be read.
IoResult<ImageReport> InspectImage(IImageFile& file);

// ImageCrc32 of [from, to), read in pieces; an error also when the file ends before to.
IoResult<std::uint32_t> StreamCrc(IImageFile& file, std::uint64_t from, std::uint64_t to);

// What every device would refuse in a version text, and what the version block's format forbids
// in its three texts: empty tags, bytes outside ASCII. Empty when nothing is wrong.
std::vector<std::string> VersionTextProblems(const std::string& versionText, const std::string& buildDate,
                                             const std::string& buildText);

// Byte-widened texts (one code unit per byte) as UTF-8, each unit read as its Latin-1 character.
std::string BytesToUtf8(const std::u16string& text);
// The number as the tool prints it: 0x1234ABCD.
std::string Hex32(std::uint32_t value);

}  // namespace nv::tools::mi4tool
