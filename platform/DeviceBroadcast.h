// Byte layout of the volume device-change broadcast record and its event codes.
//
// The record is DEV_BROADCAST_VOLUME, which begins with DEV_BROADCAST_HDR. The win32 build checks
// these constants against the platform's own headers.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "LittleEndian.h"

namespace nv::platform {

namespace dbt {
inline constexpr std::uintptr_t kDeviceArrival = 0x8000;         // DBT_DEVICEARRIVAL
inline constexpr std::uintptr_t kDeviceRemoveComplete = 0x8004;  // DBT_DEVICEREMOVECOMPLETE
inline constexpr std::uint32_t kDevtypVolume = 2;                // DBT_DEVTYP_VOLUME
inline constexpr std::uint16_t kFlagMedia = 0x0001;              // DBTF_MEDIA
inline constexpr std::uint16_t kFlagNet = 0x0002;                // DBTF_NET
}  // namespace dbt

namespace DevBroadcastVolume {
inline constexpr std::size_t kSizeField = 0;    // dbch_size, u32
inline constexpr std::size_t kDeviceType = 4;   // dbch_devicetype, u32
inline constexpr std::size_t kReserved = 8;     // dbch_reserved, u32
inline constexpr std::size_t kUnitMask = 12;    // dbcv_unitmask, u32; bit 0 = A:
inline constexpr std::size_t kFlags = 16;       // dbcv_flags, u16
inline constexpr std::size_t kSize = 20;        // sizeof, with the tail padding
}  // namespace DevBroadcastVolume

// A volume broadcast record as the system builds it.
inline std::array<std::uint8_t, DevBroadcastVolume::kSize> MakeVolumeBroadcast(std::uint32_t unitMask,
                                                                             std::uint16_t flags = 0) {
  std::array<std::uint8_t, DevBroadcastVolume::kSize> record{};
  WriteLe32(&record[DevBroadcastVolume::kSizeField], static_cast<std::uint32_t>(DevBroadcastVolume::kSize));
  WriteLe32(&record[DevBroadcastVolume::kDeviceType], dbt::kDevtypVolume);
  WriteLe32(&record[DevBroadcastVolume::kUnitMask], unitMask);
  WriteLe16(&record[DevBroadcastVolume::kFlags], flags);
  return record;
}

}  // namespace nv::platform
