// What mi4tool finds in an image file, read piece by piece: header fields, CRC, version block, verdict and warnings.
#include "ImageInspection.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "LittleEndian.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"

namespace nv::tools::mi4tool {
namespace img = host::image;
namespace {

std::string Num(std::uint64_t n) { return std::to_string(n); }

// Going through unsigned char matters: byte 0xE9 becomes unit 0x00E9, where a signed char would be
// extended to 0xFFE9.
std::u16string Widen(const std::string& bytes) {
  std::u16string out;
  for (unsigned char b : bytes) out.push_back(b);
  return out;
}

// Undoes Widen by keeping the low byte of each unit, so text that came from bytes returns
// unchanged.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) out.push_back(static_cast<char>(c & 0xFF));
  return out;
}

// Makes arbitrary bytes printable. The quote and the backslash are escaped too, so a \x in the
// output always stands for one escaped byte: the bytes 5A 22 00 print as "Z\x22\x00".
std::string Quoted(const std::string& bytes) {
  std::string out = "\"";
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    }
  }
  return out + "\"";
}

// Called only when the magic did not match. The size tests come first because the last message
// quotes four bytes of head, which a shorter file does not fill.
std::string MagicReason(std::uint64_t size, const unsigned char* head) {
  if (size == 0) return "the file is empty (0 bytes)";
  if (size < 4) return "the file is " + Num(size) + " bytes, too short to begin with the \"ZKOS\" magic";
  return "it does not begin with the \"ZKOS\" magic (it begins with " +
         Quoted(std::string(reinterpret_cast<const char*>(head), 4)) +
         "), so Norvane.exe cannot read its version (status 8)";
}

// A slot whose text has no NUL runs on into the next one.
void SlotWarnings(const unsigned char* block, std::vector<std::string>& warnings) {
  struct Slot {
    const char* name;
    std::size_t offset, size;
    const char* next;
  };
  // Listed in the order the texts run on, since each entry names the one that follows. The last
  // has none, and its null next selects the other ending of the message.
  const Slot slots[] = {
      {"the version text", img::kVersionTextSlot, img::kVersionTextSize, "the build date"},
      {"the build date", img::kBuildDateSlot, img::kBuildDateSize, "the build text"},
      {"the build text", img::kBuildTextSlot, img::kBuildTextSize, nullptr},
  };
  for (const Slot& s : slots) {
    // A single NUL anywhere in the slot is enough to end its text, whatever bytes follow it.
    if (std::memchr(block + s.offset, 0, s.size) != nullptr) continue;
    warnings.push_back(std::string(s.name) + " fills its " + Num(s.size) + "-byte slot without a NUL" +
                       (s.next ? std::string(" and runs on into ") + s.next : std::string(": it ends with the block")));
  }
}

}  // namespace

// Encodes each unit by itself in one, two or three bytes. For units made from bytes the first two
// branches suffice: 0xE9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form of U+00E9.
std::string BytesToUtf8(const std::u16string& text) {
  std::string out;
  for (char16_t c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string Hex32(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
  return text;
}

// Collects every kind of problem instead of stopping at the first. InspectImage turns them into
// warnings, while MakeImage refuses on them unless forced, quoting the first one.
std::vector<std::string> VersionTextProblems(const std::string& versionText, const std::string& buildDate,
                                             const std::string& buildText) {
  std::vector<std::string> problems;
  const std::u16string wide = Widen(versionText);
  const char* fields[] = {"tag1 (field 2)", "tag2 (field 4)"};
  // The index maps to the fields named above: i = 0 asks for field 2 and i = 1 for field 4.
  for (int i = 0; i < 2; ++i) {
    if (!img::DashField(wide, 2 + 2 * i).empty()) continue;
    problems.push_back("the version text " + Quoted(versionText) + " gives an empty " + fields[i] +
                       ": every device would refuse the image (status 4)");
  }
  struct Text {
    const char* name;
    const std::string& bytes;
    const char* consequence;
  };
  const Text texts[] = {
      {"the version text", versionText, ": every device would refuse the image (status 4)"},
      {"the build date", buildDate, ": the version block's texts are ASCII"},
      {"the build text", buildText, ": the version block's texts are ASCII"},
  };
  for (const Text& t : texts) {
    for (std::size_t i = 0; i < t.bytes.size(); ++i) {
      // As a plain char, a byte such as 0xE9 could be negative and would pass the ASCII test
      // below.
      const auto b = static_cast<unsigned char>(t.bytes[i]);
      if (b < 0x80) continue;
      char at[96];
      std::snprintf(at, sizeof at, " holds a byte outside ASCII (0x%02X at position %zu)", b, i);
      problems.push_back(std::string(t.name) + at + t.consequence);
      // One report for each text is enough, so only its first such byte is named.
      break;
    }
  }
  return problems;
}

// Feeds the pieces through one running CRC, so the result does not depend on where the pieces are
// cut. An empty or reversed range reads nothing and returns 0. After an error the value covers
// only what was read until then.
IoResult<std::uint32_t> StreamCrc(IImageFile& file, std::uint64_t from, std::uint64_t to) {
  // Pieces of kChunkSize, or the whole range when it is smaller: a small image costs no more.
  const std::uint64_t range = to > from ? to - from : 0;
  std::vector<unsigned char> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSize, range)));
  std::uint32_t crc = 0;
  for (std::uint64_t at = from; at < to;) {
    // The last piece is cut to what remains: with 1 MiB pieces, a range of 2.5 MiB is read as 1, 1
    // and 0.5 MiB.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), to - at));
    const IoResult<std::size_t> got = file.ReadAt(at, chunk.data(), want);
    if (!got.ok()) return {crc, got.error};
    crc = img::ImageCrc32Update(crc, chunk.data(), got.value);
    at += got.value;
    // ReadAt stops short without an error at the end of the file. Without this test a read of 0
    // bytes would leave at unchanged and the loop would not end.
    if (got.value < want && at < to)
      return {crc, FileError{"cannot read", file.path(),
                             "the file ended at " + Num(at) + " bytes, before offset " + Num(to), 0}};
  }
  return {crc, std::nullopt};
}

// Gathers all the facts first and chooses the verdict at the end, so even a refused image reports
// the fields that could be read. A bad image is a normal result with valid false; only a failed
// read sets the error.
IoResult<ImageReport> InspectImage(IImageFile& file) {
  ImageReport r;
  const IoResult<std::uint64_t> size = file.Size();
  if (!size.ok()) return {r, size.error};
  r.fileSize = size.value;

  unsigned char head[img::kMinimumVersionedSize] = {};
  // One read covers the header and the version block, or the whole file when it is shorter.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(sizeof head, r.fileSize));
  const IoResult<std::size_t> got = file.ReadAt(0, head, want);
  if (!got.ok()) return {r, got.error};
  const std::size_t have = got.value;

  // Each field is set only if its bytes were read, so an absent value is distinct from a stored 0.
  // The magic is not required for these three.
  if (have >= 4) r.magic = std::array<unsigned char, 4>{head[0], head[1], head[2], head[3]};
  if (have >= img::kDataCrcOffset + 4) r.dataCrc = ReadLe32(head + img::kDataCrcOffset);
  if (have >= img::kImageEndOffset + 4) r.imageEnd = ReadLe32(head + img::kImageEndOffset);
  const bool magic = have >= 4 && img::HasMagic(head);
  // The version block is decoded before the CRC is known, so a damaged image can still show its
  // version. The warnings gathered here do not affect valid.
  if (magic && have >= img::kMinimumVersionedSize) {
    const unsigned char* raw = head + img::kVersionBlockOffset;
    r.block = img::DecodeVersionBlock(raw);
    r.record = img::MakeVersionRecord(r.block->versionText, r.block->buildText);
    r.displayText = img::ComposeImageVersionText(*r.block);
    for (std::string& p :
         VersionTextProblems(Narrow(r.block->versionText), Narrow(r.block->buildDate), Narrow(r.block->buildText)))
      r.warnings.push_back(std::move(p));
    SlotWarnings(raw, r.warnings);
  }
  // The range may be empty: imageEnd equal to 512 passes and its CRC is 0. An absent imageEnd
  // makes the whole test false.
  const bool rangeInside = r.imageEnd && *r.imageEnd >= img::kHeaderSize && *r.imageEnd <= r.fileSize;
  if (magic && rangeInside) {
    const IoResult<std::uint32_t> crc = StreamCrc(file, img::kHeaderSize, *r.imageEnd);
    if (!crc.ok()) return {r, crc.error};
    r.computedCrc = crc.value;
    // Bytes past imageEnd are allowed: a 5000-byte file with imageEnd 4096 only gets a warning
    // about 904 bytes.
    if (r.fileSize > *r.imageEnd)
      r.warnings.push_back(Num(r.fileSize - *r.imageEnd) + " bytes after imageEnd (" + Num(*r.imageEnd) +
                           ") are not covered by dataCrc");
  }

  // The order of these tests matters. The later ones read imageEnd and computedCrc, which are not
  // set for a short file or a range outside it, so magic, size and range must be ruled out before
  // the CRCs are compared. The first failure is the one reported.
  if (!magic) {
    r.reason = MagicReason(r.fileSize, head);
  } else if (r.fileSize < img::kMinimumVersionedSize) {
    r.reason = "the file is " + Num(r.fileSize) + " bytes and ends before the version block does (at " +
               Num(img::kMinimumVersionedSize) + "), so Norvane.exe cannot read its version (status 8)";
  } else if (*r.imageEnd < img::kHeaderSize) {
    r.reason = "imageEnd " + Num(*r.imageEnd) + " lies below 512, the end of the header";
  } else if (*r.imageEnd > r.fileSize) {
    // The difference is the number of missing bytes: imageEnd 4096 in a 4000-byte file gives 96.
    // The test above keeps it from going below zero.
    r.reason = "imageEnd " + Num(*r.imageEnd) + " lies beyond the end of the file (" + Num(r.fileSize) +
               " bytes): the image is truncated by " + Num(*r.imageEnd - r.fileSize) + " bytes";
  } else if (*r.computedCrc != *r.dataCrc) {
    r.reason = "the CRC-32 of bytes 512 to " + Num(*r.imageEnd) + " is " + Hex32(*r.computedCrc) +
               ", but dataCrc holds " + Hex32(*r.dataCrc);
  }
  // The verdict follows from the reason alone, so a new check needs only to set a reason.
  r.valid = r.reason.empty();
  return {r, std::nullopt};
}

}  // namespace nv::tools::mi4tool
