// The simulated PC: SimCore and the device side wired together into one nv::Platform.
#include "SimPC.h"

namespace nv::sim {

namespace fs = std::filesystem;

SimPC::SimPC() : SimPC(Options{}) {}

// The core must exist before the device side: MakeHooks takes the raw core_ pointer, and with
// internal files also the core's store, so building them the other way round would hand the hooks
// a null core.
SimPC::SimPC(const Options& options) {
  SimCore::Options coreOptions;
  coreOptions.realtime = options.realtime;
  coreOptions.speed = options.speed;
  // The real files are the host's: a store in memory would not be seen by them.
  coreOptions.files = options.externalFiles ? FileStoreKind::Host : options.files;
  core_ = std::make_unique<SimCore>(coreOptions);
  side_ = std::make_unique<SimDeviceSide>(MakeHooks(options), options.scratch);
}

SimPC::~SimPC() {
  side_.reset();  // before the core: pending device timers then find their device gone
  core_.reset();
}

// The hooks own neither the core nor this SimPC, they only point to them, so none may be called
// after either is gone.
DeviceSideHooks SimPC::MakeHooks(const Options& options) {
  SimCore* core = core_.get();
  DeviceSideHooks hooks;
  hooks.now = [core] { return core->clock().Now(); };
  hooks.schedule = [core](std::uint32_t delayMs, std::function<void()> fn) {
    core->clock().Schedule(delayMs, std::move(fn));
  };
  hooks.driveCurrentFolder = [core](char16_t letter) { return core->DriveCurrentFolder(letter); };
  // Copied because the hook outlives the options reference it came from.
  BroadcastSink sink = options.broadcastSink;
  hooks.broadcast = [this, core, sink](std::uint32_t message, std::uintptr_t wParam,
                                       const std::vector<std::uint8_t>& record) {
    {
      // The lock covers the recording alone. It is released before delivery, so a sink that calls
      // broadcasts() doesn't deadlock on this non-recursive mutex, and it finds the message it is
      // being given already listed.
      std::lock_guard<std::mutex> lock(sentMutex_);
      sent_.push_back({message, wParam, record});
    }
    if (sink)
      sink(message, wParam, record);
    else
      core->Broadcast(message, wParam, record.empty() ? nullptr : record.data(), record.size());
  };
  // With external files these hooks stay empty, and an empty std::function throws when called, so
  // the device side has to test for them.
  if (!options.externalFiles) {
    hooks.files = core->sharedStore();
    // An empty folder is the request to unmap the letter.
    hooks.mapDrive = [core](char16_t letter, const fs::path& folder) {
      if (folder.empty())
        core->UnmapDrive(letter);
      else
        core->MapDrive(letter, folder);
    };
    hooks.copyFile = [core](const std::u16string& existing, const std::u16string& target, bool failIfExists) {
      return core->CopyHostFile(existing, target, failIfExists);
    };
    hooks.deleteFile = [core](const std::u16string& path) { return core->DeleteHostFile(path); };
    hooks.hostPath = [core](const std::u16string& path) { return core->HostPath(path); };
    hooks.hostDrives = [core] { return core->MappedDrives(); };
  }
  return hooks;
}

platform::Platform SimPC::platform() {
  return platform::Platform{core_->processApi(), core_->syncApi(),     core_->messagesApi(), core_->filesApi(),
                      side_->devicesApi(), side_->registryApi(), side_->volumesApi()};
}

VolumeId SimPC::AddFixedDrive(char16_t letter, const fs::path& folder, std::uint64_t freeBytes) {
  return side_->AddFixedDrive(letter, folder, freeBytes);
}

std::vector<SimPC::SentBroadcast> SimPC::broadcasts() const {
  // The copy is made under the lock, so a caller can walk it while other threads go on
  // broadcasting.
  std::lock_guard<std::mutex> lock(sentMutex_);
  return sent_;
}

}  // namespace nv::sim
