// The engine object: construction and teardown, the dialog's attachment and gate, ReportStatus, Quit.
#include "ZKPMDFWUpgrade.h"

#include "DeviceChange.h"
#include "EngineInternals.h"

namespace nv::host {

CZKPMDFWUpgrade::CZKPMDFWUpgrade(const platform::Platform& platform)
    : platform_(platform), internals_(std::make_unique<Internals>(platform.sync)) {
  // Failures to create the events are not reported: without its wake-up the workflow takes the
  // device for one that did not come back; without the named event only other processes miss it.
  internals_->workerWake = platform::ScopedSyncObject(platform_.sync, platform_.sync.CreateEvent(true, false, nullptr));
  deviceChangeWindow = std::make_unique<PCDevTrackWnd>(this);
  deviceEvent = platform::ScopedSyncObject(platform_.sync, platform_.sync.CreateEvent(true, false, kDeviceEventName));
  if (deviceEvent) platform_.sync.ResetEvent(deviceEvent.get());
  internals_->dialogIdle = platform::ScopedSyncObject(platform_.sync, platform_.sync.CreateEvent(true, false, nullptr));
}

CZKPMDFWUpgrade::~CZKPMDFWUpgrade() {
  // No worker outlives the engine, and none reaches the dialog from here on. The worker is woken
  // by the engine's own event: the named one is shared with every other Norvane process.
  DetachDialog();
  internals_->stopRequested = true;
  WakeWorker();
  for (const platform::ScopedSyncObject& thread : internals_->workerThreads)
    platform_.sync.WaitForSingleObject(thread.get(), platform::kInfinite);
  internals_->workerThreads.clear();

  dialog = nullptr;
  deviceEvent.reset();
  deviceChangeWindow.reset();
  imagePath.Set({});
  configuredDeviceIds.Set({});
  deviceInstance = 0;
  callerThreadId = 0;
  matchedDeviceId.Set({});
  deviceMode = device::None;
  deviceVersionText.Set({});
  imageVersionText.Set({});
}

class CZKPMDFWUpgrade::DialogCall {
 public:
  explicit DialogCall(CZKPMDFWUpgrade& engine) : internals_(*engine.internals_) {
    std::lock_guard<std::mutex> lock(internals_.gateMutex);
    CFWUpgradeDlgBase* attached = engine.dialog.load();
    if (attached == nullptr || internals_.dialogDetached) return;
    ++internals_.dialogCallsInFlight;
    dialog_ = attached;
  }
  ~DialogCall() {
    if (dialog_ == nullptr) return;
    bool idle;
    {
      std::lock_guard<std::mutex> lock(internals_.gateMutex);
      idle = --internals_.dialogCallsInFlight == 0 && internals_.dialogDetached;
    }
    if (idle && internals_.dialogIdle) internals_.sync.SetEvent(internals_.dialogIdle.get());
  }
  DialogCall(const DialogCall&) = delete;
  DialogCall& operator=(const DialogCall&) = delete;

  explicit operator bool() const { return dialog_ != nullptr; }
  CFWUpgradeDlgBase* operator->() const { return dialog_; }

 private:
  Internals& internals_;
  CFWUpgradeDlgBase* dialog_ = nullptr;
};

void CZKPMDFWUpgrade::AttachDialog(CFWUpgradeDlgBase* attached) {
  if (attached == nullptr) return;
  std::lock_guard<std::mutex> lock(internals_->gateMutex);
  if (internals_->dialogDetached) return;
  dialog = attached;
  internals_->dialogEverAttached = true;
}

void CZKPMDFWUpgrade::DetachDialog() {
  bool mustWait;
  {
    std::lock_guard<std::mutex> lock(internals_->gateMutex);
    if (internals_->dialogEverAttached) internals_->dialogDetached = true;
    dialog = nullptr;
    mustWait = internals_->dialogCallsInFlight > 0;
  }
  // The last call to leave sets the event; by now the dialog's window is gone, so its calls
  // return without waiting for the main thread.
  while (mustWait) {
    if (internals_->dialogIdle) {
      platform_.sync.WaitForSingleObject(internals_->dialogIdle.get(), platform::kInfinite);
      return;
    }
    platform_.sync.Sleep(1);
    std::lock_guard<std::mutex> lock(internals_->gateMutex);
    mustWait = internals_->dialogCallsInFlight > 0;
  }
}

bool CZKPMDFWUpgrade::InDialogMode() {
  std::lock_guard<std::mutex> lock(internals_->gateMutex);
  return internals_->dialogEverAttached;
}

void CZKPMDFWUpgrade::ReportStatus(std::uint32_t code, bool enableControls) {
  if (DialogCall call{*this}) {
    call->SetStatus(code, enableControls);
    return;
  }
  // A detached dialog's reports are dropped: dialog mode never writes the result log.
  if (!InDialogMode()) WriteResultLog(code);
}

void CZKPMDFWUpgrade::ShowDeviceVersion(const char16_t* text) {
  if (DialogCall call{*this}) call->SetDeviceVersionText(text);
}

void CZKPMDFWUpgrade::ShowImageVersion(const char16_t* text) {
  if (DialogCall call{*this}) call->SetImageVersionText(text);
}

bool CZKPMDFWUpgrade::StopRequested() const { return internals_->stopRequested.load(); }

void CZKPMDFWUpgrade::WakeWorker() {
  if (internals_->workerWake) platform_.sync.SetEvent(internals_->workerWake.get());
}

void CZKPMDFWUpgrade::ClearWorkerWake() {
  if (internals_->workerWake) platform_.sync.ResetEvent(internals_->workerWake.get());
}

std::uint32_t CZKPMDFWUpgrade::WaitForWake(std::uint32_t milliseconds) {
  if (!internals_->workerWake) return platform::kWaitFailed;
  return platform_.sync.WaitForSingleObject(internals_->workerWake.get(), milliseconds);
}

void CZKPMDFWUpgrade::Quit() {
  if (dialog.load() == nullptr) platform_.messages.PostQuitMessage(0);
}

}  // namespace nv::host
