// The simulated PC's volumes: drive letters backed by folders of the PC's store, nv::IVolumes, and the volume controls.
//
// A volume has an optional drive letter, a drive type, a 64-bit free-space figure that copies and
// deletes keep up to date, and read-only and full states. Opened as "\\.\E:" through SimUsb, it
// answers the lock, dismount, media-removal, eject and unlock controls and FlushFileBuffers;
// each refusal is a knob. Letters the PC maps outside these volumes count as fixed drives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Platform.h"
#include "SimDeviceHooks.h"

namespace nv::sim {

using VolumeId = std::uint32_t;  // 0: none

inline constexpr int kAlways = -1;
// What a volume mounted without a size of its own holds already.
inline constexpr std::uint64_t kDefaultUsedBytes = 64ull << 20;

struct VolumeKnobs {
  int refuseLocks = 0;  // the first n lock requests fail; kAlways: every one
  bool refuseDismount = false;
  bool refuseMediaRemoval = false;
  bool refuseEject = false;
  bool refuseFlush = false;
};

struct VolumeSetup {
  char16_t letter = 0;  // 0: a volume without a drive letter
  std::filesystem::path folder;
  std::uint32_t driveType = platform::kDriveRemovable;
  std::uint64_t freeBytes = 256ull << 20;  // free on the volume
  // What GetDiskFreeSpaceEx reports as available to the caller when a quota holds it below the
  // free bytes; a copy beyond it fails as on a full disk. Empty: all the free bytes.
  std::optional<std::uint64_t> callerFreeBytes;
  std::uint64_t totalBytes = 0;  // the volume's size; 0: the free bytes and kDefaultUsedBytes in use
  bool readOnly = false;
  VolumeKnobs knobs;
  // Called with the side's lock held when an eject request arrives; accepted tells whether the
  // volume took it. The volume stays mounted: what goes away is the owner's business.
  std::function<void(VolumeId volume, bool accepted)> onEject;
};

// One I/O control (or flush) a volume received, for tests and the device log.
struct VolumeControl {
  std::uint32_t code = 0;  // the control code; kFlushBuffers for FlushFileBuffers
  bool accepted = false;
  std::uint64_t atMs = 0;
};
inline constexpr std::uint32_t kFlushBuffers = 0;

class SimVolumes : public platform::IVolumes {
 public:
  explicit SimVolumes(SideLock& lock);
  ~SimVolumes() override;
  SimVolumes(const SimVolumes&) = delete;
  SimVolumes& operator=(const SimVolumes&) = delete;

  // Mounts a volume (its letter must be free; 0 when it is not). The folder is created.
  VolumeId Mount(const VolumeSetup& setup);
  // The volume goes away; its open handles fail from now on.
  void Unmount(VolumeId volume);
  VolumeId ByLetter(char16_t letter) const;  // either case
  char16_t Letter(VolumeId volume) const;
  std::filesystem::path Folder(VolumeId volume) const;

  void SetFreeBytes(VolumeId volume, std::uint64_t freeBytes);
  void SetCallerFreeBytes(VolumeId volume, std::optional<std::uint64_t> callerFreeBytes);
  void SetReadOnly(VolumeId volume, bool readOnly);
  void SetKnobs(VolumeId volume, const VolumeKnobs& knobs);
  std::vector<VolumeControl> Controls(VolumeId volume) const;
  bool IsLocked(VolumeId volume) const;

  // ---- Volume handles, for SimUsb (0 on failure) ----
  std::uint32_t OpenVolume(char16_t letter);
  bool VolumeIoControl(std::uint32_t handle, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* bytesReturned);
  bool FlushVolume(std::uint32_t handle);
  bool CloseVolume(std::uint32_t handle);

  // ---- nv::IVolumes ----
  std::uint32_t GetLogicalDrives() override;
  std::uint32_t GetDriveType(const char16_t* rootPath) override;
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override;
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override;
  bool DeleteFile(const char16_t* path) override;

 private:
  struct Volume {
    VolumeSetup setup;
    bool mounted = true;
    std::uint32_t lockOwner = 0;  // the handle that holds the lock
    bool dismounted = false;
    bool removalPrevented = false;
    int locksRefused = 0;
    std::vector<VolumeControl> controls;
  };
  struct Handle {
    VolumeId volume = 0;
  };

  Volume* Find(VolumeId volume);
  const Volume* Find(VolumeId volume) const;
  VolumeId MountedByLetter(char16_t letter) const;
  // The volume a PC path lies on (0 when none) and the host path behind the PC path.
  VolumeId VolumeOfPath(const std::u16string& path) const;
  std::filesystem::path ResolveHostPath(const std::u16string& path) const;
  bool Writable(VolumeId volume) const;
  static std::uint64_t AvailableToCaller(const Volume& v);
  // A copy of size bytes written over replaced bytes (or a delete of size bytes: written 0).
  static void Account(Volume& v, std::uint64_t written, std::uint64_t released);

  SideLock& lock_;
  std::map<VolumeId, Volume> volumes_;
  std::map<std::uint32_t, Handle> handles_;
  VolumeId nextVolume_ = 1;
  std::uint32_t nextHandle_ = 1;
};

}  // namespace nv::sim
