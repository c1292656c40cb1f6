// The simulated device's fast image checksum against the host's one-byte-a-step loop, on every path this machine runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FastCrc32.h"
#include "image/ImageCrc32.h"

namespace nv::tests {
namespace {

using sim::CrcPath;

std::vector<CrcPath> Paths() {
  std::vector<CrcPath> paths;
  for (CrcPath path : {CrcPath::Portable, CrcPath::Carryless})
    if (sim::CrcPathAvailable(path)) paths.push_back(path);
  return paths;
}

std::string Name(CrcPath path) { return path == CrcPath::Portable ? "portable" : "carryless"; }

// Bytes with no pattern a fold could line up with.
std::vector<unsigned char> Noise(std::size_t size) {
  std::vector<unsigned char> bytes(size);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (unsigned char& b : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<unsigned char>(state >> 56);
  }
  return bytes;
}

constexpr std::size_t kMiB = 1 << 20;

TEST(FastCrc32, PathsThisMachineRuns) {
  EXPECT_TRUE(sim::CrcPathAvailable(CrcPath::Portable));
  EXPECT_TRUE(sim::CrcPathAvailable(sim::FastestCrcPath()));
#if defined(__x86_64__)
  // Every x86-64 processor of the last decade has both; the fast path must not fall back unseen.
  EXPECT_EQ(sim::FastestCrcPath(), CrcPath::Carryless);
#endif
  std::string ran;
  for (CrcPath path : Paths()) ran += " " + Name(path);
  RecordProperty("paths", ran);
}

// Every length a block loop can get wrong (empty, a tail only, one block, blocks and a tail), at
// every start within a 16-byte word; the last column starts from a register already in use.
TEST(FastCrc32, EqualsHostLoop) {
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 31, 48, 63, 64, 65, 79, 80, 127, 128, 129, 255, 256, 4096 + 3,
                                 kMiB + 7};
  const std::size_t offsets[] = {0, 1, 3, 8, 15};
  const std::vector<unsigned char> bytes = Noise(kMiB + 7 + 16);
  for (std::size_t length : lengths) {
    for (std::size_t offset : offsets) {
      const unsigned char* data = bytes.data() + offset;
      const std::uint32_t fromZero = host::image::ImageCrc32(data, length);
      const std::uint32_t fromRunning = host::image::ImageCrc32Update(0xC0FFEE11u, data, length);
      for (CrcPath path : Paths()) {
        SCOPED_TRACE(Name(path) + ", length " + std::to_string(length) + ", offset " + std::to_string(offset));
        EXPECT_EQ(sim::FastCrc32Update(path, 0, data, length), fromZero);
        EXPECT_EQ(sim::FastCrc32Update(path, 0xC0FFEE11u, data, length), fromRunning);
      }
    }
  }
  EXPECT_EQ(sim::FastCrc32Update(0, "123456789", 9), 0x2DFD2D88u);
  EXPECT_EQ(sim::FastCrc32Update(0x2DFD2D88u, nullptr, 0), 0x2DFD2D88u);
}

// A range fed in pieces cut anywhere, pieces of every size class, gives the value of the whole;
// the two paths may also take turns within one range.
TEST(FastCrc32, InPiecesEqualsWhole) {
  const std::vector<unsigned char> bytes = Noise(3 * 4096 + 5);
  const std::uint32_t whole = host::image::ImageCrc32(bytes.data(), bytes.size());
  const std::vector<std::size_t> cuts[] = {
      {1, 2, 3, 64, 65, 4099, 4100},
      {15, 16, 17, 63, 64, 65, 255, 256, 1000, 4096, 4097, 8191},
      {4095},
      {100, 101, 102, 103, 200, 331, 332, 6000, 6001, 6002, 12200},
  };
  const std::vector<CrcPath> paths = Paths();
  for (std::size_t scheme = 0; scheme < std::size(cuts); ++scheme) {
    for (std::size_t first = 0; first < paths.size() * 2; ++first) {
      // first < paths.size(): one path throughout; after that, the paths in turn from piece to piece.
      const bool alternate = first >= paths.size();
      SCOPED_TRACE("cuts " + std::to_string(scheme) + ", " + (alternate ? "paths in turn from " : "") +
                   Name(paths[first % paths.size()]));
      std::uint32_t crc = 0;
      std::size_t at = 0, piece = 0;
      std::vector<std::size_t> ends = cuts[scheme];
      ends.push_back(bytes.size());
      for (std::size_t end : ends) {
        const CrcPath path = paths[(first + (alternate ? piece : 0)) % paths.size()];
        crc = sim::FastCrc32Update(path, crc, bytes.data() + at, end - at);
        at = end;
        ++piece;
      }
      EXPECT_EQ(crc, whole);
    }
  }
}

}  // namespace
}  // namespace nv::tests
