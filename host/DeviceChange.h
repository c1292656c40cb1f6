// The hidden window that turns volume arrival and removal broadcasts into engine calls.
#pragma once

#include <cstddef>
#include <cstdint>

#include "DeviceBroadcast.h"
#include "Platform.h"

namespace nv::host {

class CZKPMDFWUpgrade;

// What one WM_DEVICECHANGE means to the engine.
struct VolumeChange {
  enum Kind { Ignored, Arrival, Removal } kind = Ignored;
  char16_t driveLetter = 0;  // 'A' + index of the lowest set bit of the unit mask
};

// Decodes the event code and the broadcast record (DEV_BROADCAST_HDR first; recordSize is the
// number of readable bytes). Anything but a volume arrival or removal-complete, a record too
// short to hold the unit mask, and a unit mask of 0 are Ignored.
VolumeChange DecodeDeviceChange(std::uintptr_t eventCode, const std::uint8_t* record, std::size_t recordSize);

class PCDevTrackWnd : public platform::IWindowHandler {
 public:
  // Creates the window at once, on the calling thread.
  explicit PCDevTrackWnd(CZKPMDFWUpgrade* engine);
  ~PCDevTrackWnd() override;
  PCDevTrackWnd(const PCDevTrackWnd&) = delete;
  PCDevTrackWnd& operator=(const PCDevTrackWnd&) = delete;

  bool HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                     std::intptr_t* result) override;
  platform::WindowHandle window() const { return window_; }

 private:
  CZKPMDFWUpgrade* engine;
  platform::WindowHandle window_ = nullptr;
};

}  // namespace nv::host
