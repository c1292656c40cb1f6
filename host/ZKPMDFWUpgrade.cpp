// The engine object: construction and teardown, the dialog's attachment and gate, ReportStatus, Quit.
#include "ZKPMDFWUpgrade.h"

#include "DeviceChange.h"
#include "EngineInternals.h"

namespace nv {

namespace {
// How often the destructor re-signals the event while a worker ends: a wait inside the eject
// resets the event before it waits, so one signal could be lost.
constexpr std::uint32_t kStopPollMs = 100;
}  // namespace

CZKPMDFWUpgrade::CZKPMDFWUpgrade(const Platform& platform)
    : platform_(platform), internals_(std::make_unique<Internals>()) {
  deviceChangeWindow = std::make_unique<PCDevTrackWnd>(this);
  // A failure to create the event is not reported: the workflow then takes the device for one
  // that did not come back.
  deviceEvent = ScopedSyncObject(platform_.sync, platform_.sync.CreateEvent(true, false, kDeviceEventName));
  if (deviceEvent) platform_.sync.ResetEvent(deviceEvent.get());
  internals_->dialogIdle = ScopedSyncObject(platform_.sync, platform_.sync.CreateEvent(true, false, nullptr));
}

CZKPMDFWUpgrade::~CZKPMDFWUpgrade() {
  // No worker outlives the engine, and none reaches the dialog from here on.
  DetachDialog();
  if (internals_->workerThread) {
    internals_->stopRequested = true;
    for (;;) {
      if (deviceEvent) platform_.sync.SetEvent(deviceEvent.get());
      std::uint32_t r = platform_.sync.WaitForSingleObject(internals_->workerThread.get(), kStopPollMs);
      if (r != kWaitTimeout) break;
    }
    internals_->workerThread.reset();
  }

  dialog = nullptr;
  deviceEvent.reset();
  deviceChangeWindow.reset();
  imagePath.Set({});
  configuredDeviceIds.Set({});
  deviceInstance = 0;
  callerThreadId = 0;
  matchedDeviceId.Set({});
  deviceMode = None;
  deviceVersionText.Set({});
  imageVersionText.Set({});
}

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
      platform_.sync.WaitForSingleObject(internals_->dialogIdle.get(), kInfinite);
      return;
    }
    platform_.sync.Sleep(1);
    std::lock_guard<std::mutex> lock(internals_->gateMutex);
    mustWait = internals_->dialogCallsInFlight > 0;
  }
}

bool CZKPMDFWUpgrade::BeginDialogCall(CFWUpgradeDlgBase*& attached) {
  std::lock_guard<std::mutex> lock(internals_->gateMutex);
  attached = dialog.load();
  if (attached == nullptr || internals_->dialogDetached) return false;
  ++internals_->dialogCallsInFlight;
  return true;
}

void CZKPMDFWUpgrade::EndDialogCall() {
  bool idle;
  {
    std::lock_guard<std::mutex> lock(internals_->gateMutex);
    idle = --internals_->dialogCallsInFlight == 0 && internals_->dialogDetached;
  }
  if (idle && internals_->dialogIdle) platform_.sync.SetEvent(internals_->dialogIdle.get());
}

bool CZKPMDFWUpgrade::InDialogMode() {
  std::lock_guard<std::mutex> lock(internals_->gateMutex);
  return internals_->dialogEverAttached;
}

void CZKPMDFWUpgrade::ReportStatus(std::uint32_t code, bool enableControls) {
  CFWUpgradeDlgBase* attached = nullptr;
  if (BeginDialogCall(attached)) {
    attached->SetStatus(code, enableControls);
    EndDialogCall();
    return;
  }
  // A detached dialog's reports are dropped: dialog mode never writes the result log.
  if (!InDialogMode()) WriteResultLog(code);
}

void CZKPMDFWUpgrade::ShowDeviceVersion(const char16_t* text) {
  CFWUpgradeDlgBase* attached = nullptr;
  if (!BeginDialogCall(attached)) return;
  attached->SetDeviceVersionText(text);
  EndDialogCall();
}

void CZKPMDFWUpgrade::ShowImageVersion(const char16_t* text) {
  CFWUpgradeDlgBase* attached = nullptr;
  if (!BeginDialogCall(attached)) return;
  attached->SetImageVersionText(text);
  EndDialogCall();
}

bool CZKPMDFWUpgrade::StopRequested() const { return internals_->stopRequested.load(); }

void CZKPMDFWUpgrade::Quit() {
  if (dialog.load() == nullptr) platform_.messages.PostQuitMessage(0);
}

}  // namespace nv
