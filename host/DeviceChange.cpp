// The device-change window: volume broadcasts decoded into the engine's arrival and removal calls.
#include "DeviceChange.h"

#include "DeviceBroadcast.h"
#include "LittleEndian.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::host {

VolumeChange DecodeDeviceChange(std::uintptr_t eventCode, const std::uint8_t* record, std::size_t recordSize) {
  VolumeChange change;
  if (eventCode != platform::dbt::kDeviceArrival && eventCode != platform::dbt::kDeviceRemoveComplete) return change;
  if (record == nullptr || recordSize < platform::DevBroadcastVolume::kUnitMask + 4) return change;
  if (ReadLe32(record + platform::DevBroadcastVolume::kDeviceType) != platform::dbt::kDevtypVolume) return change;
  const std::uint32_t unitMask = ReadLe32(record + platform::DevBroadcastVolume::kUnitMask);
  if (unitMask == 0) return change;  // names no drive

  int bit = 0;
  while ((unitMask & (1u << bit)) == 0) ++bit;
  change.kind = eventCode == platform::dbt::kDeviceArrival ? VolumeChange::Arrival : VolumeChange::Removal;
  change.driveLetter = static_cast<char16_t>(u'A' + bit);
  return change;
}

PCDevTrackWnd::PCDevTrackWnd(CZKPMDFWUpgrade* engine) : engine(engine) {
  // The outcome is not checked: without a window the engine simply hears of no volume.
  window_ = engine->platform().messages.CreateHiddenWindow(u"PCDevTrackWnd", this);
}

PCDevTrackWnd::~PCDevTrackWnd() {
  if (window_ != nullptr) engine->platform().messages.DestroyWindow(window_);
}

bool PCDevTrackWnd::HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                                  std::intptr_t* result) {
  if (message != platform::kWmDeviceChange) return false;
  // Any process may send this message. Only the two codes handled carry a record that the window
  // system hands over (copied, as long as its own size field says); with any other code lParam
  // is a bare number and is never read.
  const bool carriesRecord = wParam == platform::dbt::kDeviceArrival || wParam == platform::dbt::kDeviceRemoveComplete;
  if (carriesRecord && lParam != 0) {
    // The record tells its own size in its first field; nothing beyond that is read.
    const auto* record = reinterpret_cast<const std::uint8_t*>(lParam);
    const std::uint32_t size = ReadLe32(record + platform::DevBroadcastVolume::kSizeField);
    const VolumeChange change = DecodeDeviceChange(wParam, record, size);
    if (change.kind == VolumeChange::Arrival)
      engine->OnVolumeArrival();
    else if (change.kind == VolumeChange::Removal)
      engine->OnVolumeRemoval(change.driveLetter);
  }
  if (result != nullptr) *result = 1;
  return true;
}

}  // namespace nv::host
