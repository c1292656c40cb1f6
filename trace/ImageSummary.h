// What a trace keeps of a mapped image in place of its body, and the body a replay makes from that.
//
// The engine reads an image's body only through the view it maps, to check the CRC-32 of the range
// the header names. A trace keeps the view's size, its first bytes (the 512-byte header and the
// 236-byte version block) and that checksum; a replay either takes the image file a user names
// (when it has that size, those bytes and that checksum) or makes a body that has them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "TraceFormat.h"

namespace nv::trace {

struct ImageSummary {
  std::uint64_t size = 0;
  std::vector<std::uint8_t> head;  // the kept first bytes, trailing zero bytes left out
  std::optional<std::uint32_t> crc;  // over [512, imageEnd) when that range lies in the view
};

// {"size", "head", "crc"} of a view of size bytes.
Json SummariseView(const void* view, std::size_t size);
ImageSummary ParseImageSummary(const Json& value, const std::string& what);  // throws TraceError

// A body of summary.size bytes that begins with the kept bytes and has the kept checksum; fails
// (error set) when the size is above maxBytes.
std::optional<std::vector<std::uint8_t>> MakeImageBody(const ImageSummary& summary, std::uint64_t maxBytes,
                                                       std::string* error);
// Whether a file is the image the summary was made of; why not otherwise.
bool MatchesSummary(const std::vector<std::uint8_t>& file, const ImageSummary& summary, std::string* why);

}  // namespace nv::trace
