// An image file in memory that fails on request at any step: a read, a write, a size limit, the flush, the path.
#pragma once

#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ImageFile.h"

namespace nv::tests {

class FakeImageFile : public tools::mi4tool::IImageFile {
 public:
  using Bytes = std::vector<unsigned char>;
  explicit FakeImageFile(Bytes bytes) : bytes(std::move(bytes)) {}

  Bytes bytes;
  int failRead = -1;       // this ReadAt call (0 = the first) fails
  int failWrite = -1;      // this WriteAt call fails before writing
  std::uint64_t sizeLimit = std::numeric_limits<std::uint64_t>::max();  // as RLIMIT_FSIZE: no byte at or past it
  bool failSize = false, failFlush = false, lost = false;
  std::function<void(FakeImageFile&, int call)> beforeRead;  // may change the bytes between reads
  int reads = 0, writes = 0;

  const std::string& path() const override { return path_; }

  tools::mi4tool::IoResult<std::uint64_t> Size() override {
    if (failSize) return {0, Error("cannot read the size of")};
    return {bytes.size(), std::nullopt};
  }

  tools::mi4tool::IoResult<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t n) override {
    const int call = reads++;
    if (beforeRead) beforeRead(*this, call);
    if (call == failRead) return {0, Error("cannot read")};
    if (offset >= bytes.size()) return {0, std::nullopt};
    const std::size_t got = std::min<std::size_t>(n, bytes.size() - offset);
    std::memcpy(buffer, bytes.data() + offset, got);
    return {got, std::nullopt};
  }

  tools::mi4tool::IoResult<std::size_t> WriteAt(std::uint64_t offset, const void* buffer, std::size_t n) override {
    const int call = writes++;
    if (call == failWrite) return {0, Error("cannot write")};
    std::size_t allowed = n;
    if (offset >= sizeLimit) allowed = 0;
    else if (offset + n > sizeLimit) allowed = static_cast<std::size_t>(sizeLimit - offset);
    if (offset + allowed > bytes.size()) bytes.resize(offset + allowed);
    std::memcpy(bytes.data() + offset, buffer, allowed);
    if (allowed < n) return {allowed, Error("cannot write")};
    return {n, std::nullopt};
  }

  std::optional<tools::mi4tool::FileError> Flush() override {
    if (failFlush) return Error("cannot flush");
    return std::nullopt;
  }
  std::optional<tools::mi4tool::FileError> CheckStillAtPath() override {
    if (lost) return Error("lost");
    return std::nullopt;
  }

 private:
  tools::mi4tool::FileError Error(const char* action) const { return {action, path_, "injected fault", 5}; }
  std::string path_ = "fake.mi4";
};

}  // namespace nv::tests
