// The engine's interface operations StartUpgrade, CheckNewImage and CheckDevice, and the worker thread.
#include "EngineInternals.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::host {

namespace {
// The number of the worker running on this thread.
thread_local std::uint64_t thisWorker = 0;
}  // namespace

bool CZKPMDFWUpgrade::StartUpgrade(const char16_t* path) {
  // While a worker runs, its workflow owns the event and the device fields: a second start
  // touches nothing and starts nothing.
  if (internals_->runningWorker.load() != 0) return false;

  callerThreadId = platform_.process.GetCurrentThreadId();
  if (deviceEvent) platform_.sync.ResetEvent(deviceEvent.get());
  ClearWorkerWake();
  deviceInstance = 0;
  deviceMode = device::None;
  imagePath.Set(ChosenImagePath(path));
  if (imagePath.Get().empty()) {
    ReportStatus(ImageNotFound, true);
    return false;
  }

  // Earlier workers that have ended let their handles go; one still ending is left to end.
  auto& threads = internals_->workerThreads;
  for (auto it = threads.begin(); it != threads.end();) {
    if (platform_.sync.WaitForSingleObject(it->get(), 0) == platform::kWaitObject0)
      it = threads.erase(it);
    else
      ++it;
  }

  internals_->runningWorker = ++internals_->lastWorker;
  platform::ThreadId workerId = 0;
  platform::Handle thread = platform_.process.BeginThread(&CZKPMDFWUpgrade::WorkerEntry, this, &workerId);
  if (!platform::IsValid(thread)) {
    // No worker will report or end a silent run: say so and end the loop in its place.
    internals_->runningWorker = 0;
    ReportStatus(GeneralFailure, true);
    if (!InDialogMode()) platform_.messages.PostThreadMessage(callerThreadId.load(), platform::kWmQuit, 0, 0);
    return true;
  }
  threads.emplace_back(platform_.sync, thread);
  return true;
}

std::u16string CZKPMDFWUpgrade::ChosenImagePath(const char16_t* path) {
  if (path != nullptr && path[0] != u'\0') return path;
  return GetDefaultImagePath();
}

void CZKPMDFWUpgrade::WorkerEntry(void* engine) { static_cast<CZKPMDFWUpgrade*>(engine)->RunWorker(); }

void CZKPMDFWUpgrade::RunWorker() {
  thisWorker = internals_->runningWorker.load();  // its own number until its outcome
  RunUpgrade();
  EndRun();  // done already after an outcome; not after a stop
  // Posted after the last status has been written, so the silent host reads a finished log.
  if (!StopRequested() && !InDialogMode())
    platform_.messages.PostThreadMessage(callerThreadId.load(), platform::kWmQuit, 0, 0);
}

void CZKPMDFWUpgrade::ReportOutcome(std::uint32_t code) {
  // The run is over before its outcome is shown: a start made as soon as the dialog shows it
  // (and gives its buttons back) runs, where it would otherwise be refused with no status at all
  // and leave the buttons disabled for good.
  EndRun();
  ReportStatus(code, true);
}

void CZKPMDFWUpgrade::EndRun() {
  std::uint64_t mine = thisWorker;
  internals_->runningWorker.compare_exchange_strong(mine, 0);
}

bool CZKPMDFWUpgrade::CheckNewImage(const char16_t* path) {
  callerThreadId = platform_.process.GetCurrentThreadId();
  if (deviceEvent) platform_.sync.ResetEvent(deviceEvent.get());
  imagePath.Set(ChosenImagePath(path));

  bool read = false;
  if (!imagePath.Get().empty()) {
    image::VersionInfo record;
    read = ReadImageVersion(record);
    if (read) {
      ShowImageVersion(imageVersionText.Get().c_str());
    } else {
      ShowImageVersion(NoInformationText);
      ReportStatus(ImageVersionReadFailed, true);
    }
  } else {
    ShowImageVersion(NoInformationText);
    ReportStatus(ImageNotFound, true);
  }

  static_cast<CZKPMDFWUpgradeBase*>(this)->CheckDevice(path);
  return read;
}

bool CZKPMDFWUpgrade::CheckDevice(const char16_t* /*path, not used*/) {
  callerThreadId = platform_.process.GetCurrentThreadId();
  if (deviceEvent) platform_.sync.ResetEvent(deviceEvent.get());
  deviceInstance = 0;
  deviceMode = device::None;

  const bool found = DetectDevice();
  const std::int32_t mode = deviceMode.load();
  if (found && (mode == device::Normal || mode == device::NormalNoSurpriseRemoval)) {
    image::VersionInfo record;
    if (ReadDeviceVersion(record)) {
      ReportStatus(DeviceVersionChecked, true);
      ShowDeviceVersion(deviceVersionText.Get().c_str());
      return true;
    }
    ShowDeviceVersion(NoInformationText);
    ReportStatus(DeviceVersionReadFailed, true);
    return false;
  }
  ReportStatus(DeviceNotFound, true);
  ShowDeviceVersion(NoInformationText);
  return found;
}

}  // namespace nv::host
