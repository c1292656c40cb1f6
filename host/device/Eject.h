// Letting go of the device's volume: lock, flush, dismount, allow removal and eject.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Platform.h"

namespace nv::host::device {

inline constexpr std::uint32_t kEjectRemovalWaitMs = 60000;

// How the caller learns that the volume went away: the eject's second proof.
struct RemovalWatch {
  // Called with the drive letter before the eject request, whatever the dismount gave: from here
  // on a removal of that volume must be caught.
  std::function<void(char16_t driveLetter)> arm;
  // After a refused eject request: true when the volume is gone within ms. Only its removal
  // counts: not another volume's arrival, a report that does not hold, nor the caller's end.
  std::function<bool(std::uint32_t ms)> waitForRemoval;
};

// Locks (ten attempts, 200 ms apart), flushes and dismounts the volume of driveName ("E:"),
// allows its removal and asks for the eject; a refused eject request counts as done when the
// watch sees the volume gone within kEjectRemovalWaitMs. False when driveName is empty or the
// volume cannot be opened (the watch is then not armed), or a step is refused.
bool EjectDevice(platform::IDevices& devices, platform::ISync& sync, const std::u16string& driveName,
                 const RemovalWatch& watch);

}  // namespace nv::host::device
