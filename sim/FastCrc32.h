// The simulated device's image checksum at memory speed: the same value as the host's one-byte-a-step loop.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::sim {

// Reflected CRC-32 (0xEDB88320), the register carried from call to call with no initial or final
// inversion: start from 0 and feed a range in order, each call taking the value the last returned.
// "123456789" from 0 gives 0x2DFD2D88.
enum class CrcPath {
  Portable,   // slicing by 16: sixteen 256-entry tables, sixteen bytes a step
  Carryless,  // x86-64 with PCLMULQDQ and SSE4.1: four 128-bit lanes folded by carry-less multiplies
};

// Portable always; Carryless only where this build has it and the processor runs it.
bool CrcPathAvailable(CrcPath path);

// The fastest path available here, chosen once.
CrcPath FastestCrcPath();

std::uint32_t FastCrc32Update(std::uint32_t crc, const void* data, std::size_t length);

// On the given path; a path not available here falls back to Portable.
std::uint32_t FastCrc32Update(CrcPath path, std::uint32_t crc, const void* data, std::size_t length);

}  // namespace nv::sim
