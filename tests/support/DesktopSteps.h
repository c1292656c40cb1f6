// The steps of a dialog-mode upgrade as the worker reaches them, held there while the desktop acts on the window's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>

#include "Forwarding.h"
#include "LittleEndian.h"
#include "Platform.h"
#include "SimCore.h"
#include "UsbIoctl.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::tests {

// Posted to the window's thread when the worker has reached the step the test waits for.
inline constexpr std::uint32_t kStepReached = 0x8000 + 0x4E57;

// Where in a run the desktop does something. The worker's steps are seen at the platform calls
// that begin them; the dialog's at the status that begins them.
enum class RunStep {
  Shown,            // the dialog is up, its first check done, Start not yet pressed
  Detecting,        // the worker looks for the device
  VersionRead,      // the version request goes to the device
  RecoveryRequest,  // the second recovery request has gone: the device is leaving the bus
  RecoveryWait,     // the worker begins its wait for the device's return
  Copy,             // the image is copied onto the volume
  Locking,          // the eject's first lock attempt
  EjectRequest,     // the eject request goes to the volume
  RemovalWait,      // the wait that follows a refused eject request begins
  AfterCopyFailed,  // the dialog has shown status 5, the eject is to come
  AfterFinal,       // the dialog has shown the run's outcome, the worker is still ending
};

inline const char* ToString(RunStep step) {
  switch (step) {
    case RunStep::Shown: return "when shown";
    case RunStep::Detecting: return "while the device is looked for";
    case RunStep::VersionRead: return "during the version request";
    case RunStep::RecoveryRequest: return "right after the recovery request";
    case RunStep::RecoveryWait: return "during the recovery wait";
    case RunStep::Copy: return "during the copy";
    case RunStep::Locking: return "during the lock attempts";
    case RunStep::EjectRequest: return "during the eject request";
    case RunStep::RemovalWait: return "during the wait after a refused eject";
    case RunStep::AfterCopyFailed: return "after status 5, before the eject";
    case RunStep::AfterFinal: return "right after the outcome";
  }
  return "?";
}

// Watches one worker thread's platform calls; when it begins the step asked for, posts
// kStepReached to the window's thread and holds the worker until Release(). Each step is reached
// once per run.
class StepGate {
 public:
  StepGate(sim::SimCore& core, RunStep step)
      : core_(core), step_(step), window_(core.GetCurrentThreadId()), released_(core.CreateEvent(true, false, nullptr)) {}
  ~StepGate() { core_.CloseHandle(released_); }
  StepGate(const StepGate&) = delete;
  StepGate& operator=(const StepGate&) = delete;

  // The first worker started in the run; later ones are not watched.
  void SetWorker(platform::ThreadId worker) {
    platform::ThreadId none = 0;
    worker_.compare_exchange_strong(none, worker);
  }
  void Release() { core_.SetEvent(released_); }
  bool reached() const { return reached_; }

  // Called by the decorators below on every thread; acts on the worker's calls only.
  void At(RunStep step) {
    if (step != step_ || core_.GetCurrentThreadId() != worker_.load()) return;
    if (reached_.exchange(true)) return;
    core_.PostThreadMessage(window_, kStepReached, static_cast<std::uintptr_t>(step), 0);
    core_.WaitForSingleObject(released_, platform::kInfinite);
  }
  // The worker's eject request was refused: its next wait is the removal wait.
  void EjectRefused() {
    if (core_.GetCurrentThreadId() == worker_.load()) ejectRefused_ = true;
  }
  void AtWait() {
    if (core_.GetCurrentThreadId() == worker_.load() && ejectRefused_) At(RunStep::RemovalWait);
  }

 private:
  sim::SimCore& core_;
  const RunStep step_;
  const platform::ThreadId window_;
  const platform::Handle released_;
  std::atomic<platform::ThreadId> worker_{0};
  std::atomic<bool> reached_{false};
  bool ejectRefused_ = false;  // worker only
};

class GatedDevices : public platform::ForwardingDevices {
 public:
  GatedDevices(platform::IDevices& inner, StepGate& gate) : ForwardingDevices(inner), gate_(gate) {}
  platform::DevInfoSet SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) override {
    gate_.At(RunStep::Detecting);
    return ForwardingDevices::SetupDiGetClassDevs(classGuid, flags);
  }
  bool DeviceIoControl(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* returned) override {
    namespace D = platform::UsbDescriptorRequest;
    std::uint16_t descriptor = 0;
    if (code == platform::kIoctlUsbGetDescriptorFromNodeConnection && in != nullptr && inSize >= D::kData)
      descriptor = ReadLe16(static_cast<const std::uint8_t*>(in) + D::kWValue);
    if (descriptor == 0xEFA1) gate_.At(RunStep::VersionRead);
    if (code == platform::kFsctlLockVolume) gate_.At(RunStep::Locking);
    if (code == platform::kIoctlStorageEjectMedia) gate_.At(RunStep::EjectRequest);
    const bool result = ForwardingDevices::DeviceIoControl(device, code, in, inSize, out, outSize, returned);
    // After it, not between the two requests, which the device takes only back to back.
    if (descriptor == 0xEFA2) gate_.At(RunStep::RecoveryRequest);
    if (code == platform::kIoctlStorageEjectMedia && !result) gate_.EjectRefused();
    return result;
  }

 private:
  StepGate& gate_;
};

class GatedSync : public platform::ForwardingSync {
 public:
  GatedSync(platform::ISync& inner, StepGate& gate) : ForwardingSync(inner), gate_(gate) {}
  std::uint32_t WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) override {
    if (milliseconds == host::kRecoveryWaitMs) gate_.At(RunStep::RecoveryWait);
    if (milliseconds != 0 && milliseconds != platform::kInfinite) gate_.AtWait();
    return ForwardingSync::WaitForSingleObject(object, milliseconds);
  }
  void Sleep(std::uint32_t milliseconds) override {
    gate_.AtWait();
    ForwardingSync::Sleep(milliseconds);
  }

 private:
  StepGate& gate_;
};

class GatedVolumes : public platform::ForwardingVolumes {
 public:
  GatedVolumes(platform::IVolumes& inner, StepGate& gate) : ForwardingVolumes(inner), gate_(gate) {}
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override {
    gate_.At(RunStep::Copy);
    return ForwardingVolumes::CopyFile(existing, target, failIfExists);
  }

 private:
  StepGate& gate_;
};

}  // namespace nv::tests
