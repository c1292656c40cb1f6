// Helpers for the sim core's tests: starting a lambda as a sim thread, a temporary folder per test.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "SimCore.h"
#include "TestFolder.h"

namespace nv::tests {

// BeginThread with a lambda; the handle is the caller's to close.
inline platform::Handle StartThread(sim::SimCore& sim, std::function<void()> body, platform::ThreadId* id = nullptr) {
  auto* heap = new std::function<void()>(std::move(body));
  platform::Handle handle = sim.BeginThread(
      [](void* p) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
      },
      heap, id);
  if (!handle) delete heap;
  return handle;
}

}  // namespace nv::tests
