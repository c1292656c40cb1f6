// Simulated volumes: drive letters on folders of the PC's store, free space, and the lock, dismount and eject controls.
#include "SimVolumes.h"

#include <algorithm>

#include "SimDeviceText.h"
#include "SimNames.h"
#include "UsbIoctl.h"

namespace nv::sim {

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The drive letter a PC path starts with ("E:", "E:\x", "\\?\E:\x"), upper case; 0 when none.
char16_t LetterOf(std::u16string_view path) {
  // A path without a drive, such as "fw.mi4", has no colon at index 1 and yields 0, which later
  // sends the caller down the host path branch.
  if (path.size() >= 4 && path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
  if (path.size() < 2 || path[1] != u':') return 0;
  const char16_t c = nv::UpperAscii(path[0]);
  return (c >= u'A' && c <= u'Z') ? c : 0;
}

}  // namespace

SimVolumes::SimVolumes(SideLock& lock) : lock_(lock) {}
SimVolumes::~SimVolumes() = default;

// Nothing erases from volumes_, so a pointer from here stays good while other volumes are mounted,
// and an unmounted id is still found. Code that needs a live volume has to test mounted itself.
SimVolumes::Volume* SimVolumes::Find(VolumeId volume) {
  auto it = volumes_.find(volume);
  return it == volumes_.end() ? nullptr : &it->second;
}

const SimVolumes::Volume* SimVolumes::Find(VolumeId volume) const {
  auto it = volumes_.find(volume);
  return it == volumes_.end() ? nullptr : &it->second;
}

// Takes no guard; its callers hold one. Unmounted volumes keep their letter in the map, so the
// mounted test is what makes a letter free again after Unmount.
VolumeId SimVolumes::MountedByLetter(char16_t letter) const {
  letter = nv::UpperAscii(letter);
  // Volumes without a drive letter store 0, so a search for 0 would otherwise match the first of
  // them.
  if (letter == 0) return 0;
  for (const auto& [id, v] : volumes_)
    if (v.mounted && v.setup.letter == letter) return id;
  return 0;
}

VolumeId SimVolumes::Mount(const VolumeSetup& setup) {
  SideLock::Guard guard(lock_);
  Volume v;
  v.setup = setup;
  v.setup.letter = nv::UpperAscii(setup.letter);
  // 0 passes as "no letter". Holding the rest to A..Z keeps the shift in GetLogicalDrives between
  // 0 and 25.
  if (v.setup.letter && (v.setup.letter < u'A' || v.setup.letter > u'Z')) return 0;
  if (v.setup.letter && MountedByLetter(v.setup.letter)) return 0;
  // Keeps the size at or above the free bytes. A size of 0 with 256 MiB free gives 256 + 64 = 320
  // MiB; a size of 100 bytes with 150 free is raised to 150.
  v.setup.totalBytes =
      setup.totalBytes != 0 ? std::max(setup.totalBytes, setup.freeBytes) : setup.freeBytes + kDefaultUsedBytes;
  if (!v.setup.folder.empty()) lock_.files().MakeFolders(v.setup.folder);
  const VolumeId id = nextVolume_++;
  // Copied out before v is moved into the map; the lambda below captures these copies by value and
  // so depends on neither v nor setup.
  const char16_t letter = v.setup.letter;
  const fs::path folder = v.setup.folder;
  volumes_.emplace(id, std::move(v));
  if (letter && lock_.hooks().mapDrive)
    lock_.Later([this, letter, folder] { lock_.hooks().mapDrive(letter, folder); });
  return id;
}

void SimVolumes::Unmount(VolumeId volume) {
  SideLock::Guard guard(lock_);
  Volume* v = Find(volume);
  if (!v || !v->mounted) return;
  // Only the flag changes. The entry stays so that Controls, Letter and Folder still answer and an
  // open handle can still give back its lock. The early return above keeps a second call from
  // queuing mapDrive again.
  v->mounted = false;
  const char16_t letter = v->setup.letter;
  if (letter && lock_.hooks().mapDrive)
    lock_.Later([this, letter] { lock_.hooks().mapDrive(letter, fs::path()); });
}

VolumeId SimVolumes::ByLetter(char16_t letter) const {
  SideLock::Guard guard(lock_);
  return MountedByLetter(letter);
}

char16_t SimVolumes::Letter(VolumeId volume) const {
  SideLock::Guard guard(lock_);
  const Volume* v = Find(volume);
  return v ? v->setup.letter : 0;
}

fs::path SimVolumes::Folder(VolumeId volume) const {
  SideLock::Guard guard(lock_);
  const Volume* v = Find(volume);
  return v ? v->setup.folder : fs::path();
}

void SimVolumes::SetFreeBytes(VolumeId volume, std::uint64_t freeBytes) {
  SideLock::Guard guard(lock_);
  if (Volume* v = Find(volume)) {
    v->setup.freeBytes = freeBytes;
    // The size grows with the free bytes but does not shrink again. Account caps the free figure
    // at totalBytes, so a smaller size would cut off free space on the next copy or delete.
    v->setup.totalBytes = std::max(v->setup.totalBytes, freeBytes);
  }
}

void SimVolumes::SetCallerFreeBytes(VolumeId volume, std::optional<std::uint64_t> callerFreeBytes) {
  SideLock::Guard guard(lock_);
  if (Volume* v = Find(volume)) v->setup.callerFreeBytes = callerFreeBytes;
}

void SimVolumes::SetReadOnly(VolumeId volume, bool readOnly) {
  SideLock::Guard guard(lock_);
  if (Volume* v = Find(volume)) v->setup.readOnly = readOnly;
}

void SimVolumes::SetKnobs(VolumeId volume, const VolumeKnobs& knobs) {
  SideLock::Guard guard(lock_);
  if (Volume* v = Find(volume)) {
    v->setup.knobs = knobs;
    // The count of refused locks starts over with the new knobs: setting refuseLocks = 2 again
    // refuses two more requests, even if two were refused before.
    v->locksRefused = 0;
  }
}

std::vector<VolumeControl> SimVolumes::Controls(VolumeId volume) const {
  SideLock::Guard guard(lock_);
  const Volume* v = Find(volume);
  return v ? v->controls : std::vector<VolumeControl>();
}

bool SimVolumes::IsLocked(VolumeId volume) const {
  SideLock::Guard guard(lock_);
  const Volume* v = Find(volume);
  return v && v->mounted && v->lockOwner != 0;
}

// ---- Volume handles ------------------------------------------------------------------------------

std::uint32_t SimVolumes::OpenVolume(char16_t letter) {
  SideLock::Guard guard(lock_);
  const VolumeId volume = MountedByLetter(letter);
  if (!volume) return 0;
  const std::uint32_t handle = nextHandle_++;
  // The handle is bound to the volume's id, not to its letter. If the volume is unmounted and
  // another one takes the same letter, the old handle still refers to the first and does not reach
  // the newcomer.
  handles_[handle] = Handle{volume};
  return handle;
}

bool SimVolumes::VolumeIoControl(std::uint32_t handle, std::uint32_t code, const void* in, std::uint32_t inSize,
                                 void* out, std::uint32_t outSize, std::uint32_t* bytesReturned) {
  SideLock::Guard guard(lock_);
  auto h = handles_.find(handle);
  if (h == handles_.end()) return false;
  const VolumeId id = h->second.volume;
  Volume* v = Find(id);
  if (!v) return false;
  if (!v->mounted) {
    // The medium is gone: the handle still releases its lock, nothing else gets through.
    const bool unlocked = code == kFsctlUnlockVolume && v->lockOwner == handle;
    if (unlocked) v->lockOwner = 0;
    v->controls.push_back({code, unlocked, lock_.Now()});
    if (unlocked && bytesReturned) *bytesReturned = 0;
    return unlocked;
  }

  bool accepted = false;
  const VolumeKnobs& knobs = v->setup.knobs;
  switch (code) {
    case kFsctlLockVolume:
      // With refuseLocks = 2, the counter stands at 0 and 1 for the first two requests, which
      // fail; the third sees 2 < 2 as false and goes on to the ownership test. Refusals because
      // another handle owns the lock are not counted.
      if (knobs.refuseLocks == kAlways || v->locksRefused < knobs.refuseLocks) {
        ++v->locksRefused;
      } else if (v->lockOwner == 0 || v->lockOwner == handle) {
        // The owner may ask again and succeeds, but locks do not nest: one unlock releases the
        // volume.
        v->lockOwner = handle;
        accepted = true;
      }
      break;
    case kFsctlUnlockVolume:
      if (v->lockOwner == handle) {
        v->lockOwner = 0;
        v->dismounted = false;
        accepted = true;
      }
      break;
    case kFsctlDismountVolume:
      accepted = !knobs.refuseDismount;
      if (accepted) v->dismounted = true;
      break;
    case kIoctlStorageMediaRemoval:
      // A missing or short buffer counts as a refusal and leaves removalPrevented as it was; the
      // size test must come before the byte is read.
      if (in && inSize >= PreventMediaRemoval::kSize && !knobs.refuseMediaRemoval) {
        v->removalPrevented = static_cast<const std::uint8_t*>(in)[PreventMediaRemoval::kPreventMediaRemoval] != 0;
        accepted = true;
      }
      break;
    case kIoctlStorageEjectMedia:
      // Ejecting needs no lock, but after a media-removal control with a nonzero byte it is
      // refused until one with a zero byte has been accepted.
      accepted = !knobs.refuseEject && !v->removalPrevented;
      break;
    default:
      // Unknown codes leave before the log entry is written, so Controls does not show them.
      return false;
  }
  // Refused requests are logged too, and before onEject runs, so a callback that reads Controls
  // already finds its eject there.
  v->controls.push_back({code, accepted, lock_.Now()});
  if (code == kIoctlStorageEjectMedia && v->setup.onEject) {
    auto onEject = v->setup.onEject;  // the owner may unmount the volume from here
    // The result is settled by now: a callback that unmounts the volume does not change what this
    // call returns.
    onEject(id, accepted);
  }
  if (accepted && bytesReturned) *bytesReturned = 0;
  return accepted;
}

bool SimVolumes::FlushVolume(std::uint32_t handle) {
  SideLock::Guard guard(lock_);
  auto h = handles_.find(handle);
  if (h == handles_.end()) return false;
  Volume* v = Find(h->second.volume);
  if (!v || !v->mounted) return false;
  const bool accepted = !v->setup.knobs.refuseFlush;
  // Logged in the same list as the controls, so the order of flush, lock, dismount and eject can
  // be read from it. A flush on an unmounted volume returns earlier and leaves no entry.
  v->controls.push_back({kFlushBuffers, accepted, lock_.Now()});
  return accepted;
}

bool SimVolumes::CloseVolume(std::uint32_t handle) {
  SideLock::Guard guard(lock_);
  auto h = handles_.find(handle);
  if (h == handles_.end()) return false;
  if (Volume* v = Find(h->second.volume)) {
    // Closing gives back a lock the handle still holds. Otherwise lockOwner would name a handle
    // that no longer exists, nobody could unlock the volume, and Writable would stay false.
    if (v->lockOwner == handle) {
      v->lockOwner = 0;
      v->dismounted = false;
    }
  }
  handles_.erase(h);
  return true;
}

// ---- nv::IVolumes -------------------------------------------------------------------------------

std::uint32_t SimVolumes::GetLogicalDrives() {
  SideLock::Guard guard(lock_);
  // Starts from the host's drives and adds a bit for each mounted letter: E is bit 4, so it adds
  // 0x10. A letter present in both simply stays set.
  std::uint32_t mask = lock_.hooks().hostDrives ? lock_.hooks().hostDrives() : 0;
  for (const auto& [id, v] : volumes_)
    if (v.mounted && v.setup.letter) mask |= 1u << (v.setup.letter - u'A');
  return mask;
}

std::uint32_t SimVolumes::GetDriveType(const char16_t* rootPath) {
  SideLock::Guard guard(lock_);
  if (!rootPath) return kDriveNoRootDir;
  const std::u16string_view p(rootPath);
  const char16_t letter = LetterOf(p);
  // Only "E:" and "E:\" pass. "E:\x" is refused, and so is "\\?\E:\", since LetterOf finds its
  // letter but p still has the prefix and is too long.
  if (!letter || !(p.size() == 2 || (p.size() == 3 && p[2] == u'\\'))) return kDriveNoRootDir;
  // A simulated volume wins over a host drive with the same letter.
  if (const Volume* v = Find(MountedByLetter(letter))) return v->setup.driveType;
  const std::uint32_t host = lock_.hooks().hostDrives ? lock_.hooks().hostDrives() : 0;
  return (host >> (letter - u'A')) & 1 ? kDriveFixed : kDriveNoRootDir;
}

bool SimVolumes::GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                                    std::uint64_t* totalBytes) {
  SideLock::Guard guard(lock_);
  if (!directory) return false;
  std::uint64_t available = 0;
  std::uint64_t total = 0;
  FileStore& files = lock_.files();
  auto isFolder = [&files](const fs::path& path) { return files.Stat(path).kind == StoreEntry::Kind::Folder; };
  // A volume without a folder has nothing to check the path against, so it reports its figures for
  // whatever path lies on it.
  if (const Volume* v = Find(VolumeOfPath(directory))) {
    // Any folder of the volume will do, but it must be a folder that is there.
    if (!v->setup.folder.empty() && !isFolder(ResolveHostPath(directory))) return false;
    available = AvailableToCaller(*v);
    total = v->setup.totalBytes;
  } else {
    // Without a simulated volume both the folder test and the figures come from the store, for the
    // host path behind the directory.
    const fs::path host = ResolveHostPath(directory);
    if (host.empty() || !isFolder(host)) return false;
    const std::optional<StoreSpace> space = files.Space(host);
    if (!space) return false;
    available = space->available;
    total = space->capacity;
  }
  // Reached only on success, so a failed call leaves the caller's values untouched. Either pointer
  // may be null.
  if (freeBytesAvailableToCaller) *freeBytesAvailableToCaller = available;
  if (totalBytes) *totalBytes = total;
  return true;
}

VolumeId SimVolumes::VolumeOfPath(const std::u16string& path) const { return MountedByLetter(LetterOf(path)); }

fs::path SimVolumes::ResolveHostPath(const std::u16string& path) const {
  if (const Volume* v = Find(VolumeOfPath(path))) {
    std::u16string_view full(path);
    const bool literal = full.substr(0, 4) == u"\\\\?\\";
    if (literal) full.remove_prefix(4);
    // "E:fw.mi4" starts at the drive's current folder, "E:\\fw.mi4" at its root.
    std::u16string below(full.substr(2));
    // With a current folder of "\sub", "E:fw.mi4" becomes "\sub\fw.mi4" below the volume's folder.
    // "E:" alone is relative as well, while a "\\?\" path is taken as it stands.
    if (!literal && (below.empty() || (below[0] != u'\\' && below[0] != u'/')) && lock_.hooks().driveCurrentFolder)
      below = lock_.hooks().driveCurrentFolder(v->setup.letter) + u"\\" + below;
    return lock_.files().Resolve(v->setup.folder, PathNames(below, literal));
  }
  if (lock_.hooks().hostPath) return lock_.hooks().hostPath(path);
  return fs::path(path);
}

std::uint64_t SimVolumes::AvailableToCaller(const Volume& v) {
  // The quota can only lower the figure: a quota of 100 with 50 bytes free gives 50.
  return v.setup.callerFreeBytes ? std::min(*v.setup.callerFreeBytes, v.setup.freeBytes) : v.setup.freeBytes;
}

void SimVolumes::Account(Volume& v, std::uint64_t written, std::uint64_t released) {
  auto apply = [&](std::uint64_t& figure, std::uint64_t limit) {
    // Released bytes are added before written ones are taken off. With 100 free, 50 replaced and
    // 120 written, 150 - 120 leaves 30; the other order would stop at 0 and end at 50. The inner
    // min keeps the unsigned figure from wrapping below 0.
    figure = std::min(limit, figure + released);
    figure -= std::min(written, figure);
  };
  apply(v.setup.freeBytes, v.setup.totalBytes);
  // The quota moves by the same amounts, or AvailableToCaller would go on offering space that has
  // been used.
  if (v.setup.callerFreeBytes) apply(*v.setup.callerFreeBytes, v.setup.totalBytes);
}

bool SimVolumes::Writable(VolumeId volume) const {
  const Volume* v = Find(volume);
  // A lock held by any handle blocks writing, including for whoever took it. Id 0 gives false, so
  // callers test for a host path first.
  return v && v->mounted && !v->setup.readOnly && v->lockOwner == 0;
}

bool SimVolumes::CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) {
  SideLock::Guard guard(lock_);
  if (!existing || !target) return false;
  const VolumeId targetVolume = VolumeOfPath(target);
  if (targetVolume && !Writable(targetVolume)) return false;
  FileStore& files = lock_.files();
  const fs::path source = ResolveHostPath(existing);
  const fs::path destination = ResolveHostPath(target);
  if (source.empty() || destination.empty()) return false;
  // Both entries are read before copying, because afterwards the destination shows its new size
  // and the replaced bytes could not be credited.
  const StoreEntry from = files.Stat(source), to = files.Stat(destination);
  if (from.kind != StoreEntry::Kind::File) return false;
  const std::uint64_t size = from.size;
  const bool replacing = to.kind == StoreEntry::Kind::File;
  const std::uint64_t replaced = replacing ? to.size : 0;
  if (targetVolume) {
    Volume* v = Find(targetVolume);
    // The file being replaced counts as room: with 10 bytes available and 30 replaced, a copy of
    // 40 fits and one of 41 fails.
    if (size > AvailableToCaller(*v) + replaced) return false;  // ERROR_DISK_FULL
  }

  bool ok = false;
  if (lock_.hooks().copyFile) {
    // The hook gets the PC paths as passed in and failIfExists with them; the built-in branch
    // works on host paths and applies that flag itself.
    ok = lock_.hooks().copyFile(existing, target, failIfExists);
  } else {
    if (failIfExists && replacing) return false;
    ok = to.kind != StoreEntry::Kind::Folder && files.Copy(source, destination);
  }
  if (ok && targetVolume) Account(*Find(targetVolume), size, replaced);
  return ok;
}

bool SimVolumes::DeleteFile(const char16_t* path) {
  SideLock::Guard guard(lock_);
  if (!path) return false;
  const VolumeId volume = VolumeOfPath(path);
  if (volume && !Writable(volume)) return false;
  FileStore& files = lock_.files();
  const fs::path host = ResolveHostPath(path);
  if (host.empty()) return false;
  const StoreEntry entry = files.Stat(host);
  if (entry.kind != StoreEntry::Kind::File) return false;
  // Read before the file goes, since the size is credited to the volume afterwards.
  const std::uint64_t size = entry.size;
  bool ok = false;
  if (lock_.hooks().deleteFile) {
    ok = lock_.hooks().deleteFile(path);
  } else {
    ok = files.Remove(host);
  }
  // Nothing written and size bytes released, and only when the delete succeeded; Account caps the
  // result at the volume's size.
  if (ok && volume) Account(*Find(volume), 0, size);
  return ok;
}

}  // namespace nv::sim
