// An engine on a simulated PC, with a device layer that a test can make lie, and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Forwarding.h"
#include "Platform.h"
#include "SimPC.h"
#include "ZKPMDFWUpgrade.h"
#include "device/Detection.h"
#include "device/DriveLetter.h"

namespace nv::tests {

// Forwards every call to the simulated PC unless a test hook answers it first.
class HostileDevices : public platform::ForwardingDevices {
 public:
  using ForwardingDevices::ForwardingDevices;

  // Returns the property call's result, or nothing to let the PC answer.
  std::function<std::optional<bool>(std::uint32_t property, std::uint8_t* buffer, std::uint32_t size,
                                    std::uint32_t* required)>
      property;
  std::function<std::optional<std::uint32_t>(platform::DevInst node, char16_t* buffer, std::uint32_t capacity)>
      deviceId;
  std::function<std::optional<platform::Handle>(const std::u16string& path)> open;
  std::function<std::optional<bool>(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize,
                                    void* out, std::uint32_t outSize, std::uint32_t* returned)>
      control;
  std::function<std::optional<bool>(platform::Handle device)> close;

  bool SetupDiGetDeviceRegistryProperty(platform::DevInfoSet set, const platform::DevInfoData& data, std::uint32_t prop,
                                        std::uint32_t* regType, std::uint8_t* buffer, std::uint32_t size,
                                        std::uint32_t* required) override {
    if (property)
      if (auto r = property(prop, buffer, size, required)) return *r;
    return ForwardingDevices::SetupDiGetDeviceRegistryProperty(set, data, prop, regType, buffer, size, required);
  }
  std::uint32_t CM_Get_Device_ID(platform::DevInst node, char16_t* buffer, std::uint32_t capacity) override {
    if (deviceId)
      if (auto r = deviceId(node, buffer, capacity)) return *r;
    return ForwardingDevices::CM_Get_Device_ID(node, buffer, capacity);
  }
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t share,
                              std::uint32_t disposition, std::uint32_t flags) override {
    if (open)
      if (auto r = open(path)) return *r;
    return ForwardingDevices::CreateFile(path, access, share, disposition, flags);
  }
  bool DeviceIoControl(platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* returned) override {
    if (control)
      if (auto r = control(device, code, in, inSize, out, outSize, returned)) return *r;
    return ForwardingDevices::DeviceIoControl(device, code, in, inSize, out, outSize, returned);
  }
  bool CloseHandle(platform::Handle device) override {
    if (close)
      if (auto r = close(device)) return *r;
    return ForwardingDevices::CloseHandle(device);
  }
};

// A simulated PC with a device layer a test can make lie, the configured IDs, and an engine on it
// for the operations that work through the engine's fields, event and window. The PC outlives
// the engine: members are destroyed in reverse order.
struct DeviceWorld {
  explicit DeviceWorld(std::vector<std::u16string> configured = {u"VID_1234&PID_5678"}) : ids(std::move(configured)) {
    engine->SetConfiguredDeviceIds(ids);
  }
  ~DeviceWorld() { engine.reset(); }

  bool EventSet() { return pc.core().WaitForSingleObject(engine->GetDeviceEvent(), 0) == platform::kWaitObject0; }
  // Detection over the configured IDs.
  host::device::Detection Detect() { return host::device::DetectDevice(devices, ids); }
  // The device detection finds, or 0 (and a failure) when it finds none.
  platform::DevInst DetectedDevice() {
    const host::device::Detection found = Detect();
    EXPECT_TRUE(found.found) << "no device detected";
    return found.found ? *found.deviceInstance : 0;
  }
  std::u16string FindDrive(platform::DevInst device) {
    return host::device::FindDeviceDrive(devices, pc.registryApi(), pc.volumesApi(), device);
  }
  // Detection as the engine's operations run it: the two fields cleared first.
  bool EngineDetect() {
    engine->SetDetectedDevice(host::device::None, 0);
    return engine->DetectDevice();
  }

  sim::SimPC pc;
  HostileDevices devices{pc.devicesApi()};
  std::vector<std::u16string> ids;
  platform::Platform platform{
      pc.core().processApi(), pc.core().syncApi(), pc.core().messagesApi(), pc.core().filesApi(), devices,
      pc.registryApi(),       pc.volumesApi()};
  std::unique_ptr<host::CZKPMDFWUpgrade> engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
};

// Runs f on a simulated worker thread while this thread serves the message loop (so broadcasts
// reach the engine's window), and returns f's result once the worker is done.
template <class F>
auto RunOnWorker(sim::SimCore& core, F f) -> decltype(f()) {
  using Result = decltype(f());
  struct Job {
    F* f;
    Result result{};
    sim::SimCore* core;
    platform::ThreadId main;
  } job{&f, Result{}, &core, core.GetCurrentThreadId()};
  platform::ThreadId worker = 0;
  platform::Handle thread = core.BeginThread(
      [](void* argument) {
        auto* j = static_cast<Job*>(argument);
        j->result = (*j->f)();
        j->core->PostThreadMessage(j->main, platform::kWmQuit, 0, 0);
      },
      &job, &worker);
  EXPECT_NE(thread, nullptr);
  if (thread == nullptr) return job.result;
  platform::Message message;
  while (core.GetMessage(&message) > 0) core.DispatchMessage(message);
  core.WaitForSingleObject(thread, platform::kInfinite);
  core.CloseHandle(thread);
  return job.result;
}

inline std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

}  // namespace nv::tests
