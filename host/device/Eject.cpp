// Letting go of the device's volume: lock, flush, dismount, allow removal and eject.
#include "UsbIoctl.h"
#include "ZKPMDFWUpgrade.h"

namespace nv {
namespace {

constexpr int kLockAttempts = 10;
constexpr std::uint32_t kLockPauseMs = 200;

}  // namespace

bool CZKPMDFWUpgrade::EjectDevice(const std::u16string& driveName) {
  if (driveName.empty()) return false;
  IDevices& devices = platform().devices;
  ISync& sync = platform().sync;

  const std::u16string volumePath = u"\\\\.\\" + driveName;
  ScopedDevice volume(devices, devices.CreateFile(volumePath.c_str(), kGenericRead | kGenericWrite,
                                                  kFileShareRead | kFileShareWrite, kOpenExisting, 0));
  if (!volume) return false;

  std::uint32_t returned = 0;
  auto control = [&](std::uint32_t code, const void* in, std::uint32_t inSize) {
    return devices.DeviceIoControl(volume.get(), code, in, inSize, nullptr, 0, &returned);
  };

  // Every attempt is made; the last one decides whether an unlock is owed at the end.
  bool locked = false;
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    locked = control(kFsctlLockVolume, nullptr, 0);
    sync.Sleep(kLockPauseMs);
  }

  devices.FlushFileBuffers(volume.get());
  bool result = control(kFsctlDismountVolume, nullptr, 0);
  if (result) {
    std::uint8_t allowRemoval[PreventMediaRemoval::kSize] = {};
    allowRemoval[PreventMediaRemoval::kPreventMediaRemoval] = 0;
    result = control(kIoctlStorageMediaRemoval, allowRemoval, sizeof allowRemoval);
  }

  // The letter first, then the reset, both before the eject: a removal reported while the eject
  // request is still running is then not lost.
  ejectDriveLetter.store(driveName[0]);
  sync.ResetEvent(deviceEvent.get());

  if (result) {
    result = control(kIoctlStorageEjectMedia, nullptr, 0);
    if (!result) result = sync.WaitForSingleObject(deviceEvent.get(), kEjectRemovalWaitMs) == kWaitObject0;
  }

  if (locked) control(kFsctlUnlockVolume, nullptr, 0);
  return result;
}

}  // namespace nv
