// The named set-ups of the simulated PC that norvane-sim rehearses.
#pragma once

#include <string>
#include <vector>

#include "SimDevice.h"

namespace nv::tools::norvane_sim {

struct PcSetup {
  bool deviceAttached = true;        // the device is plugged in
  sim::SimDeviceOptions device;      // the device's options
  bool unrelatedStick = false;       // a USB stick is plugged in during the recovery wait
  std::uint32_t stickAfterMs = 1000; // ... this long after the start
};

struct Scenario {
  const char* name;
  const char* description;
  void (*apply)(PcSetup& setup);
};

const std::vector<Scenario>& Scenarios();
const Scenario* FindScenario(const std::string& name);

}  // namespace nv::tools::norvane_sim
