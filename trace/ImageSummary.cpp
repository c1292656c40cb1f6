// Image summaries of mapped views, and bodies made to a summary with four bytes that set the CRC-32.
#include "ImageSummary.h"

#include <algorithm>
#include <array>

#include "LittleEndian.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"

namespace nv::trace {

namespace {

namespace img = host::image;

// The bytes of the header and the version block.
constexpr std::size_t kKeptBytes = img::kMinimumVersionedSize;  // 748
// Four bytes at the end of the checked range set its checksum; they must lie behind the kept bytes.
constexpr std::size_t kFixBytes = 4;

// The range [512, end) that the header names, when it lies within size bytes.
std::optional<std::size_t> CheckedEnd(const std::uint8_t* head, std::size_t headSize, std::uint64_t size) {
  if (headSize < img::kImageEndOffset + 4) return std::nullopt;
  const std::uint32_t end = ReadLe32(head + img::kImageEndOffset);
  if (end < img::kHeaderSize || end > size) return std::nullopt;
  return end;
}

// How many first bytes are kept: the header and version block, or the whole checked range when
// it ends so close behind them that four bytes of its own cannot set its checksum.
std::size_t KeptBytes(const std::uint8_t* view, std::size_t size) {
  std::size_t kept = std::min(size, kKeptBytes);
  const std::optional<std::size_t> end = CheckedEnd(view, kept, size);
  if (end && *end > kKeptBytes && *end < kKeptBytes + kFixBytes) kept = *end;
  return kept;
}

// The checksum's table: one byte from state 0 gives its entry.
const std::array<std::uint32_t, 256>& Table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      const auto byte = static_cast<std::uint8_t>(i);
      t[i] = img::ImageCrc32(&byte, 1);
    }
    return t;
  }();
  return table;
}

// One zero-byte step backwards: the table's top bytes are all different, so the one in the
// result tells which entry was used.
std::uint32_t StepBack(std::uint32_t crc) {
  const std::array<std::uint32_t, 256>& table = Table();
  for (std::uint32_t i = 0; i < 256; ++i) {
    if ((table[i] >> 24) == (crc >> 24)) return ((crc ^ table[i]) << 8) | i;
  }
  return 0;  // not reached: every top byte occurs once
}

}  // namespace

Json SummariseView(const void* view, std::size_t size) {
  const auto* bytes = static_cast<const std::uint8_t*>(view);
  const std::size_t kept = KeptBytes(bytes, size);
  Json summary{{"size", size}, {"head", HexTrimmed(bytes, kept)}};
  if (const std::optional<std::size_t> end = CheckedEnd(bytes, kept, size))
    summary["crc"] = img::ImageCrc32(bytes + img::kHeaderSize, *end - img::kHeaderSize);
  return summary;
}

ImageSummary ParseImageSummary(const Json& value, const std::string& what) {
  if (!value.is_object()) throw TraceError(what + " must be an object with size, head and crc");
  ImageSummary summary;
  if (!value.contains("size") || !value.contains("head"))
    throw TraceError(what + " must hold the image's size and head");
  summary.size = Unsigned(value["size"], what + ".size");
  summary.head = FromHex(value["head"], what + ".head");
  if (summary.head.size() > summary.size) throw TraceError(what + ".head is longer than the image");
  if (value.contains("crc")) summary.crc = static_cast<std::uint32_t>(Unsigned(value["crc"], what + ".crc", 0xFFFFFFFFu));
  return summary;
}

std::optional<std::vector<std::uint8_t>> MakeImageBody(const ImageSummary& summary, std::uint64_t maxBytes,
                                                       std::string* error) {
  if (summary.size > maxBytes) {
    if (error != nullptr)
      *error = "the recorded image has " + std::to_string(summary.size) + " bytes, more than the " +
               std::to_string(maxBytes) + " a replay makes up; name the image file";
    return std::nullopt;
  }
  std::vector<std::uint8_t> body(static_cast<std::size_t>(summary.size), 0);
  std::copy(summary.head.begin(), summary.head.end(), body.begin());
  if (!summary.crc) return body;

  const std::optional<std::size_t> end = CheckedEnd(body.data(), body.size(), body.size());
  if (!end) {
    if (error != nullptr) *error = "the recorded image has a checksum but its header names no range within it";
    return std::nullopt;
  }
  const std::size_t kept = std::min<std::size_t>(body.size(), kKeptBytes);
  if (*end < kept + kFixBytes) {
    // The whole range was kept: its checksum is what the kept bytes give.
    if (img::ImageCrc32(body.data() + img::kHeaderSize, *end - img::kHeaderSize) != *summary.crc) {
      if (error != nullptr) *error = "the recorded image's checksum does not fit the bytes kept of it";
      return std::nullopt;
    }
    return body;
  }
  // Processing four bytes w from state s gives what four zero bytes give from s ^ w.
  const std::size_t fixAt = *end - kFixBytes;
  const std::uint32_t state = img::ImageCrc32(body.data() + img::kHeaderSize, fixAt - img::kHeaderSize);
  std::uint32_t wanted = *summary.crc;
  for (std::size_t k = 0; k < kFixBytes; ++k) wanted = StepBack(wanted);
  WriteLe32(&body[fixAt], wanted ^ state);
  return body;
}

bool MatchesSummary(const std::vector<std::uint8_t>& file, const ImageSummary& summary, std::string* why) {
  auto fail = [why](std::string text) {
    if (why != nullptr) *why = std::move(text);
    return false;
  };
  if (file.size() != summary.size)
    return fail("it has " + std::to_string(file.size()) + " bytes, the recorded image " +
                std::to_string(summary.size));
  const ImageSummary own = ParseImageSummary(SummariseView(file.data(), file.size()), "image");
  if (own.head != summary.head) return fail("its header or version block differs from the recorded one");
  if (own.crc != summary.crc) return fail("its checksum differs from the recorded one");
  return true;
}

}  // namespace nv::trace
