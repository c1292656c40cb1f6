// Fuzzes mi4tool's inspection and fix-crc with hostile images: the verdict agrees with the host's, and fix-crc changes dataCrc or nothing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FixCrc.h"
#include "ImageFile.h"
#include "ImageInspection.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"

namespace {

namespace mt = nv::tools::mi4tool;

// The fuzzer's bytes as an open file that never fails.
class MemoryFile : public mt::IImageFile {
 public:
  explicit MemoryFile(std::vector<unsigned char> bytes) : bytes(std::move(bytes)) {}
  std::vector<unsigned char> bytes;
  const std::string& path() const override { return path_; }
  mt::IoResult<std::uint64_t> Size() override { return {bytes.size(), std::nullopt}; }
  mt::IoResult<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    if (offset >= bytes.size()) return {0, std::nullopt};
    const std::size_t got = std::min<std::size_t>(n, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return {got, std::nullopt};
  }
  mt::IoResult<std::size_t> WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    if (offset + n > bytes.size()) std::abort();  // fix-crc never grows a file
    std::memcpy(bytes.data() + offset, buffer, n);
    return {n, std::nullopt};
  }
  std::optional<mt::FileError> Flush() override { return std::nullopt; }
  std::optional<mt::FileError> CheckStillAtPath() override { return std::nullopt; }

 private:
  std::string path_ = "fuzz.mi4";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<unsigned char> original(data, data + size);
  MemoryFile file(original);
  const mt::IoResult<mt::ImageReport> report = mt::InspectImage(file);
  if (!report.ok() || file.bytes != original) std::abort();
  const bool host = nv::host::image::CheckImageBytes(data, size) == nv::host::image::ImageFault::None &&
                    size >= nv::host::image::kMinimumVersionedSize;
  if (report.value.valid != host || report.value.valid != report.value.reason.empty()) std::abort();

  const mt::FixOutcome fixed = mt::FixDataCrc(file);
  if (fixed.kind == mt::FixOutcome::Kind::Fixed) {
    // Only the four bytes of dataCrc changed (fix-crc needs more than a header, so both sides of
    // them are there), and the image test and CRC now pass.
    if (file.bytes.size() != size || size < 16) std::abort();
    if (std::memcmp(file.bytes.data(), original.data(), 12) != 0 ||
        std::memcmp(file.bytes.data() + 16, original.data() + 16, size - 16) != 0)
      std::abort();
    if (nv::host::image::CheckImageBytes(file.bytes.data(), size) != nv::host::image::ImageFault::None) std::abort();
  } else if (file.bytes != original) {
    std::abort();
  }
  return 0;
}
