// Letting go of the device's volume: lock, flush, dismount, allow removal and eject.
#include "device/Eject.h"

#include "ScopeExit.h"
#include "ScopedHandle.h"
#include "UsbIoctl.h"

namespace nv::host::device {
namespace {

constexpr int kLockAttempts = 10;
constexpr std::uint32_t kLockPauseMs = 200;

}  // namespace

bool EjectDevice(platform::IDevices& devices, platform::ISync& sync, const std::u16string& driveName,
                 const RemovalWatch& watch) {
  if (driveName.empty()) return false;

  const std::u16string volumePath = u"\\\\.\\" + driveName;
  platform::ScopedDevice volume(
      devices, devices.CreateFile(volumePath.c_str(), platform::kGenericRead | platform::kGenericWrite,
                                  platform::kFileShareRead | platform::kFileShareWrite, platform::kOpenExisting, 0));
  if (!volume) return false;

  std::uint32_t returned = 0;
  auto control = [&](std::uint32_t code, const void* in, std::uint32_t inSize) {
    return devices.DeviceIoControl(volume.get(), code, in, inSize, nullptr, 0, &returned);
  };

  // Every attempt is made; the last one decides whether an unlock is owed at the end.
  bool locked = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    locked = control(platform::kFsctlLockVolume, nullptr, 0);
    sync.Sleep(kLockPauseMs);
  }
  // Before the handle closes, whichever way the rest goes.
  ScopeExit unlock([&] {
    if (locked) control(platform::kFsctlUnlockVolume, nullptr, 0);
  });

  devices.FlushFileBuffers(volume.get());
  bool result = control(platform::kFsctlDismountVolume, nullptr, 0);
  if (result) {
    std::uint8_t allowRemoval[platform::PreventMediaRemoval::kSize] = {};
    allowRemoval[platform::PreventMediaRemoval::kPreventMediaRemoval] = 0;
    result = control(platform::kIoctlStorageMediaRemoval, allowRemoval, sizeof allowRemoval);
  }

  // Armed before the eject request: a removal reported while the request still runs is not lost.
  watch.arm(driveName[0]);

  if (result) {
    result = control(platform::kIoctlStorageEjectMedia, nullptr, 0);
    if (!result) result = watch.waitForRemoval(kEjectRemovalWaitMs);
  }
  return result;
}

}  // namespace nv::host::device
