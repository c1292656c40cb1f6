// mi4tool: inspect, verify, build and re-checksum firmware images with the engine's own image code.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ScopedHandle.h"
#include "SimCore.h"
#include "image/ImageBuilder.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"
#include "image/ImageVersion.h"
#include "image/VersionInfo.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace img = nv::host::image;

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr char kUsage[] =
    "usage:\n"
    "  mi4tool info [--json] FILE\n"
    "  mi4tool verify FILE\n"
    "  mi4tool make -o FILE --version-text T --build-date D --build-text B [--body-size N] [--seed N]\n"
    "  mi4tool fix-crc FILE\n"
    "  mi4tool parse-version TEXT\n";

int Usage(const std::string& problem) {
  std::fprintf(stderr, "mi4tool: %s\n%s", problem.c_str(), kUsage);
  return kExitUsage;
}

int Fail(const std::string& problem) {
  std::fprintf(stderr, "mi4tool: %s\n", problem.c_str());
  return kExitFailed;
}

// Single-byte texts (the command line, image slots) widen byte for byte.
std::u16string Widen(std::string_view bytes) {
  std::u16string text;
  for (unsigned char b : bytes) text.push_back(b);
  return text;
}

// ---- JSON output ----

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string JsonString(const std::u16string& text) {
  std::string out = "\"";
  for (char16_t c : text) {
    switch (c) {
      case u'"': out += "\\\""; break;
      case u'\\': out += "\\\\"; break;
      case u'\n': out += "\\n"; break;
      case u'\r': out += "\\r"; break;
      case u'\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F || (c >= 0xD800 && c <= 0xDFFF)) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04X", static_cast<unsigned>(c));
          out += escaped;
        } else {
          AppendUtf8(out, c);
        }
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  // Parsing yields no NaN; a number too large for a double is infinity, which JSON writes so.
  if (std::isinf(value)) return value > 0 ? "1e999" : "-1e999";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

template <class T>
std::string JsonOptional(const std::optional<T>& value) {
  return value ? std::to_string(*value) : "null";
}

std::string RecordFields(const nv::host::image::VersionInfo& r) {
  return "\"major\": " + JsonNumber(r.major) + ", \"minor\": " + JsonNumber(r.minor) +
         ", \"revision\": " + JsonNumber(r.revision) + ", \"build\": " + JsonNumber(r.build) +
         ", \"tag1\": " + JsonString(r.tag1) + ", \"tag2\": " + JsonString(r.tag2);
}

// ---- Files through the host-file platform ----

std::optional<Bytes> ReadWholeFile(nv::platform::IFiles& files, const std::u16string& path) {
  nv::platform::ScopedStream stream(files, files.OpenStream(path.c_str(), u"rb", false));
  if (!stream) return std::nullopt;
  Bytes bytes;
  unsigned char chunk[65536];
  for (;;) {
    const std::size_t n = files.ReadStream(stream.get(), chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + n);
    if (n < sizeof chunk) break;
  }
  return bytes;
}

bool WriteWholeFile(nv::platform::IFiles& files, const std::u16string& path, const Bytes& bytes) {
  nv::platform::ScopedStream stream(files, files.OpenStream(path.c_str(), u"wb", false));
  if (!stream) return false;
  if (files.WriteStream(stream.get(), bytes.data(), bytes.size()) != bytes.size()) return false;
  if (!files.FlushStream(stream.get())) return false;
  return files.CloseStream(stream.release());
}

std::optional<std::uint64_t> ParseUnsigned(std::string_view text, std::uint64_t max) {
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || result.ec != std::errc() || result.ptr != text.data() + text.size() || value > max)
    return std::nullopt;
  return value;
}

// ---- Commands ----

struct ImageFacts {
  std::optional<std::u16string> magic;
  std::optional<std::uint32_t> dataCrc, imageEnd, computedCrc;
  bool valid = false;
  nv::host::image::ImageFault fault = nv::host::image::ImageFault::OpenFailed;
  bool hasVersion = false;
  nv::host::image::ImageVersionBlock block;
  nv::host::image::VersionInfo record;
  std::u16string displayText;
};

ImageFacts Inspect(nv::platform::IFiles& files, const std::u16string& path, const Bytes& bytes) {
  ImageFacts f;
  if (bytes.size() >= 4) f.magic = Widen(std::string_view(reinterpret_cast<const char*>(bytes.data()), 4));
  if (bytes.size() >= img::kDataCrcOffset + 4) f.dataCrc = nv::ReadLe32(bytes.data() + img::kDataCrcOffset);
  if (bytes.size() >= img::kImageEndOffset + 4) f.imageEnd = nv::ReadLe32(bytes.data() + img::kImageEndOffset);
  if (bytes.size() >= 4 && img::HasMagic(bytes.data())) f.computedCrc = img::ComputeDataCrc(bytes.data(), bytes.size());
  f.fault = nv::host::image::CheckImageFile(files, path);
  f.valid = f.fault == nv::host::image::ImageFault::None;
  const std::optional<nv::host::image::ImageVersion> version = nv::host::image::ReadImageVersionFile(files, path);
  const std::optional<nv::host::image::ImageVersionBlock> block = nv::host::image::ReadImageVersionBlock(files, path);
  f.hasVersion = version && block;
  if (f.hasVersion) {
    f.record = version->record;
    f.displayText = version->displayText;
    f.block = *block;
  }
  return f;
}

std::string Hex(std::optional<std::uint32_t> v) {
  if (!v) return "-";
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08X", static_cast<unsigned>(*v));
  return buffer;
}

int Info(nv::platform::IFiles& files, const std::string& file, bool json) {
  const std::u16string path = nv::sim::FromUtf8(file);
  const auto bytes = ReadWholeFile(files, path);
  if (!bytes) return Fail("cannot read " + file);
  const ImageFacts f = Inspect(files, path, *bytes);
  std::string out;
  if (json) {
    out += "{\"magic\": " + (f.magic ? JsonString(*f.magic) : "null");
    out += ", \"dataCrc\": " + JsonOptional(f.dataCrc);
    out += ", \"imageEnd\": " + JsonOptional(f.imageEnd);
    out += ", \"computedCrc\": " + JsonOptional(f.computedCrc);
    out += std::string(", \"valid\": ") + (f.valid ? "true" : "false");
    out += ", \"version\": ";
    if (f.hasVersion) {
      out += "{\"versionText\": " + JsonString(f.block.versionText) + ", \"buildDate\": " +
             JsonString(f.block.buildDate) + ", \"buildText\": " + JsonString(f.block.buildText) + ", " +
             RecordFields(f.record) + ", \"displayText\": " + JsonString(f.displayText) + "}";
    } else {
      out += "null";
    }
    out += "}\n";
  } else {
    out += "file:         " + file + " (" + std::to_string(bytes->size()) + " bytes)\n";
    out += "magic:        " + (f.magic ? JsonString(*f.magic) : std::string("-")) + "\n";
    out += "dataCrc:      " + Hex(f.dataCrc) + "\n";
    out += "imageEnd:     " + (f.imageEnd ? std::to_string(*f.imageEnd) : std::string("-")) + "\n";
    out += "computedCrc:  " + Hex(f.computedCrc) + "\n";
    out += std::string("valid:        ") + (f.valid ? "yes" : "no (") +
           (f.valid ? "" : std::string(nv::host::image::DescribeImageFault(f.fault)) + ")") + "\n";
    if (f.hasVersion) {
      out += "versionText:  " + JsonString(f.block.versionText) + "\n";
      out += "buildDate:    " + JsonString(f.block.buildDate) + "\n";
      out += "buildText:    " + JsonString(f.block.buildText) + "\n";
      out += "record:       " + RecordFields(f.record) + "\n";
      out += "displayText:  " + JsonString(f.displayText) + "\n";
    } else {
      out += "version:      none (no \"ZKOS\" magic, or the file ends before the version block)\n";
    }
  }
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

int Verify(nv::platform::IFiles& files, const std::string& file) {
  const nv::host::image::ImageFault fault = nv::host::image::CheckImageFile(files, nv::sim::FromUtf8(file));
  if (fault == nv::host::image::ImageFault::None) return kExitOk;
  std::fprintf(stderr, "%s: not valid: %s\n", file.c_str(), nv::host::image::DescribeImageFault(fault));
  return kExitFailed;
}

int FixCrc(nv::platform::IFiles& files, const std::string& file) {
  const std::u16string path = nv::sim::FromUtf8(file);
  auto bytes = ReadWholeFile(files, path);
  if (!bytes) return Fail("cannot read " + file);
  if (!img::RefreshDataCrc(*bytes))
    return Fail(file + ": imageEnd lies below 512 or beyond the end of the file; nothing changed");
  if (!WriteWholeFile(files, path, *bytes)) return Fail("cannot write " + file);
  return kExitOk;
}

int Make(nv::platform::IFiles& files, const std::vector<std::string>& args) {
  img::ImageRecipe recipe;
  std::optional<std::string> output, versionText, buildDate, buildText;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& option = args[i];
    if (i + 1 >= args.size()) return Usage("option " + option + " needs a value");
    const std::string& value = args[++i];
    if (option == "-o") {
      output = value;
    } else if (option == "--version-text") {
      versionText = value;
    } else if (option == "--build-date") {
      buildDate = value;
    } else if (option == "--build-text") {
      buildText = value;
    } else if (option == "--body-size") {
      const auto n = ParseUnsigned(value, 0xFFFFFFFFu - img::kHeaderSize);
      if (!n) return Usage("--body-size takes a whole number of bytes");
      recipe.bodySize = static_cast<std::size_t>(*n);
    } else if (option == "--seed") {
      const auto n = ParseUnsigned(value, 0xFFFFFFFFu);
      if (!n) return Usage("--seed takes a whole number from 0 to 4294967295");
      recipe.seed = static_cast<std::uint32_t>(*n);
    } else {
      return Usage("unknown option " + option);
    }
  }
  if (!output || output->empty()) return Usage("make needs -o FILE");
  if (!versionText || !buildDate || !buildText)
    return Usage("make needs --version-text, --build-date and --build-text");
  recipe.versionText = *versionText;
  recipe.buildDate = *buildDate;
  recipe.buildText = *buildText;
  Bytes image;
  std::string error;
  if (!img::BuildImage(recipe, image, &error)) return Fail(error);
  if (!WriteWholeFile(files, nv::sim::FromUtf8(*output), image)) return Fail("cannot write " + *output);
  return kExitOk;
}

int ParseVersion(const std::string& text) {
  const std::u16string wide = Widen(text);
  nv::host::image::VersionInfo record;
  record = nv::host::image::MakeVersionRecord(wide, wide);
  std::printf("{%s}\n", RecordFields(record).c_str());
  return kExitOk;
}

int Run(const std::vector<std::string>& args) {
  if (args.empty()) return Usage("no command");
  const std::string& command = args[0];
  const std::vector<std::string> rest(args.begin() + 1, args.end());
  if (command == "-h" || command == "--help" || command == "help") {
    std::fputs(kUsage, stdout);
    return kExitOk;
  }
  if (command == "parse-version") {
    if (rest.size() != 1) return Usage("parse-version takes one TEXT");
    return ParseVersion(rest[0]);
  }
  if (command != "info" && command != "verify" && command != "make" && command != "fix-crc")
    return Usage("unknown command " + command);

  // Paths with '/' or '\' are the host's own files.
  nv::sim::SimCore core;
  nv::platform::IFiles& files = core.filesApi();
  if (command == "info") {
    bool json = false;
    std::vector<std::string> names;
    for (const std::string& a : rest) {
      if (a == "--json") json = true;
      else if (!a.empty() && a[0] == '-' && a != "-") return Usage("unknown option " + a);
      else names.push_back(a);
    }
    if (names.size() != 1) return Usage("info takes one FILE");
    return Info(files, names[0], json);
  }
  if (command == "make") return Make(files, rest);
  if (rest.size() != 1 || rest[0].empty()) return Usage(command + " takes one FILE");
  return command == "verify" ? Verify(files, rest[0]) : FixCrc(files, rest[0]);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception& e) {
    return Fail(std::string("unexpected failure: ") + e.what());
  }
}
