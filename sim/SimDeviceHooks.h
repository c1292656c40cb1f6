// What the simulated PC's device side needs from the world around it, and the one lock it runs under.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "SimFileStore.h"

namespace nv::sim {

// Every hook may be empty; the device side then does without (no time, no broadcasts, host paths
// taken literally). The device side never calls a hook with its lock held.
struct DeviceSideHooks {
  // Milliseconds on the PC's clock.
  std::function<std::uint64_t()> now;
  // Runs fn once, delayMs from now on the PC's clock. Empty: delayed actions never happen.
  std::function<void(std::uint32_t delayMs, std::function<void()> fn)> schedule;
  // WM_DEVICECHANGE and the like, to the top-level windows; record is the broadcast record.
  std::function<void(std::uint32_t message, std::uintptr_t wParam, const std::vector<std::uint8_t>& record)> broadcast;
  // A volume's letter appeared (folder set) or went away (folder empty).
  std::function<void(char16_t letter, const std::filesystem::path& folder)> mapDrive;
  // CopyFileW / DeleteFileW on the PC's paths, once the volume rules have allowed them. Empty: the
  // device side copies with std::filesystem, resolving its own drive letters and hostPath.
  std::function<bool(const std::u16string& existing, const std::u16string& target, bool failIfExists)> copyFile;
  std::function<bool(const std::u16string& path)> deleteFile;
  // A PC path that is not on one of the side's volumes, as a host path. Empty: taken literally.
  std::function<std::filesystem::path(const std::u16string& path)> hostPath;
  // Drive letters the PC has besides the side's volumes (bit 0 = A:); they count as fixed drives.
  std::function<std::uint32_t()> hostDrives;
  // The current folder of a drive below its root, where a drive-relative path ("E:fw.mi4") starts.
  // Empty hook or text: the root.
  std::function<std::u16string(char16_t letter)> driveCurrentFolder;
  // Where the volumes' folders and files live, the PC's own store. Empty: the host's folders.
  std::shared_ptr<FileStore> files;
};

// The device side's lock. Work that must not run under it (hooks: broadcasts, timers, drive
// mapping) is queued with Later() and runs, in order, once the outermost Guard lets go.
class SideLock {
 public:
  explicit SideLock(DeviceSideHooks hooks) : hooks_(std::move(hooks)) {}

  class Guard {
   public:
    explicit Guard(SideLock& lock) : lock_(lock) {
      lock_.mutex_.lock();
      ++lock_.depth_;
    }
    ~Guard() {
      std::vector<std::function<void()>> work;
      if (--lock_.depth_ == 0) work.swap(lock_.later_);
      lock_.mutex_.unlock();
      for (auto& fn : work) fn();
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    SideLock& lock_;
  };

  // With a Guard held.
  void Later(std::function<void()> fn) { later_.push_back(std::move(fn)); }
  const DeviceSideHooks& hooks() const { return hooks_; }
  std::uint64_t Now() const { return hooks_.now ? hooks_.now() : 0; }
  FileStore& files() const { return hooks_.files ? *hooks_.files : HostFileStore(); }

 private:
  const DeviceSideHooks hooks_;
  std::recursive_mutex mutex_;
  int depth_ = 0;
  std::vector<std::function<void()>> later_;
};

}  // namespace nv::sim
