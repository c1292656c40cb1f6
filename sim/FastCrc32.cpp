// The image checksum by slicing-by-16 everywhere and by carry-less multiply folding on x86-64, picked at run time.
#include "FastCrc32.h"

#include <array>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define NV_SIM_CRC_CARRYLESS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace nv::sim {
namespace {

using Tables = std::array<std::array<std::uint32_t, 256>, 16>;

// tables[k][x]: the register after byte x from 0 followed by k zero bytes, so each byte of a
// 16-byte step is looked up as far from the end as it stands.
constexpr Tables MakeTables() {
  Tables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
    t[0][i] = c;
  }
  for (std::size_t k = 1; k < 16; ++k)
    for (std::size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFFu];
  return t;
}

constexpr Tables kTables = MakeTables();
static_assert(kTables[0][1] == 0x77073096u && kTables[0][255] == 0x2D02EF8Du, "the standard CRC-32 table");

std::uint32_t PortableUpdate(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  const Tables& t = kTables;
  for (; n >= 16; p += 16, n -= 16) {
    // Bytes assembled one by one: the same on either byte order, and one load where it is little-endian.
    const std::uint32_t a = crc ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
                                   std::uint32_t{p[3]} << 24);
    crc = t[15][a & 0xFFu] ^ t[14][(a >> 8) & 0xFFu] ^ t[13][(a >> 16) & 0xFFu] ^ t[12][a >> 24] ^ t[11][p[4]] ^
          t[10][p[5]] ^ t[9][p[6]] ^ t[8][p[7]] ^ t[7][p[8]] ^ t[6][p[9]] ^ t[5][p[10]] ^ t[4][p[11]] ^
          t[3][p[12]] ^ t[2][p[13]] ^ t[1][p[14]] ^ t[0][p[15]];
  }
  for (; n > 0; ++p, --n) crc = (crc >> 8) ^ t[0][(crc ^ *p) & 0xFFu];
  return crc;
}

#ifdef NV_SIM_CRC_CARRYLESS

bool ProcessorHasCarryless() {
  unsigned a = 0, b = 0, c = 0, d = 0;
  return __get_cpuid(1, &a, &b, &c, &d) != 0 && (c & bit_PCLMUL) != 0 && (c & bit_SSE4_1) != 0;
}

#define NV_SIM_CARRYLESS_TARGET __attribute__((target("pclmul,sse4.1")))

NV_SIM_CARRYLESS_TARGET inline __m128i Load(const unsigned char* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// x's low half times k's low half, plus its high half times k's high half, plus next.
NV_SIM_CARRYLESS_TARGET inline __m128i Fold(__m128i x, __m128i k, __m128i next) {
  return _mm_xor_si128(_mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11)), next);
}

// n >= 64 and a multiple of 16. The constants are x^k mod P for the reflected polynomial, bit-reversed
// and shifted for the reflected domain: k1, k2 fold 512 bits ahead, k3, k4 fold 128, k5 takes 96 bits
// to 64, then a Barrett reduction (P' the polynomial, mu its quotient) leaves the 32-bit register.
NV_SIM_CARRYLESS_TARGET std::uint32_t CarrylessBlocks(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  const __m128i k1k2 = _mm_set_epi64x(0x01C6E41596, 0x0154442BD4);
  const __m128i k3k4 = _mm_set_epi64x(0x00CCAA009E, 0x01751997D0);
  const __m128i k5k0 = _mm_set_epi64x(0, 0x0163CD6124);
  const __m128i poly = _mm_set_epi64x(0x01F7011641, 0x01DB710641);

  __m128i x1 = _mm_xor_si128(Load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x2 = Load(p + 16);
  __m128i x3 = Load(p + 32);
  __m128i x4 = Load(p + 48);
  p += 64;
  n -= 64;
  for (; n >= 64; p += 64, n -= 64) {
    x1 = Fold(x1, k1k2, Load(p));
    x2 = Fold(x2, k1k2, Load(p + 16));
    x3 = Fold(x3, k1k2, Load(p + 32));
    x4 = Fold(x4, k1k2, Load(p + 48));
  }
  x1 = Fold(x1, k3k4, x2);
  x1 = Fold(x1, k3k4, x3);
  x1 = Fold(x1, k3k4, x4);
  for (; n >= 16; p += 16, n -= 16) x1 = Fold(x1, k3k4, Load(p));

  // 128 bits to 64, then to 32 by Barrett.
  const __m128i low32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), _mm_clmulepi64_si128(x1, k3k4, 0x10));
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), _mm_clmulepi64_si128(_mm_and_si128(x1, low32), k5k0, 0x00));
  __m128i t = _mm_and_si128(_mm_clmulepi64_si128(_mm_and_si128(x1, low32), poly, 0x10), low32);
  t = _mm_clmulepi64_si128(t, poly, 0x00);
  return static_cast<std::uint32_t>(_mm_extract_epi32(_mm_xor_si128(x1, t), 1));
}

std::uint32_t CarrylessUpdate(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  if (n >= 64) {
    const std::size_t blocks = n & ~std::size_t{15};
    crc = CarrylessBlocks(crc, p, blocks);
    p += blocks;
    n -= blocks;
  }
  return PortableUpdate(crc, p, n);
}

#endif

}  // namespace

bool CrcPathAvailable(CrcPath path) {
#ifdef NV_SIM_CRC_CARRYLESS
  static const bool carryless = ProcessorHasCarryless();
  if (path == CrcPath::Carryless) return carryless;
#endif
  return path == CrcPath::Portable;
}

CrcPath FastestCrcPath() {
  static const CrcPath fastest = CrcPathAvailable(CrcPath::Carryless) ? CrcPath::Carryless : CrcPath::Portable;
  return fastest;
}

std::uint32_t FastCrc32Update(std::uint32_t crc, const void* data, std::size_t length) {
  return FastCrc32Update(FastestCrcPath(), crc, data, length);
}

std::uint32_t FastCrc32Update(CrcPath path, std::uint32_t crc, const void* data, std::size_t length) {
  if (length == 0) return crc;
  const auto* p = static_cast<const unsigned char*>(data);
#ifdef NV_SIM_CRC_CARRYLESS
  if (path == CrcPath::Carryless && CrcPathAvailable(CrcPath::Carryless)) return CarrylessUpdate(crc, p, length);
#endif
  return PortableUpdate(crc, p, length);
}

}  // namespace nv::sim
