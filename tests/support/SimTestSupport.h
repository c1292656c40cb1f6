// Helpers for the sim core's tests: starting a lambda as a sim thread, a temporary folder per test.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "SimCore.h"
#include "TestFolder.h"

namespace simtest {

// BeginThread with a lambda; the handle is the caller's to close.
inline nv::Handle StartThread(sim::SimCore& sim, std::function<void()> body, nv::ThreadId* id = nullptr) {
  auto* heap = new std::function<void()>(std::move(body));
  nv::Handle handle = sim.BeginThread(
      [](void* p) {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(p));
        (*f)();
      },
      heap, id);
  if (!handle) delete heap;
  return handle;
}

// A folder of the test's own, removed at the end, with small file helpers.
class TestFolder : public nvtest::TestFolder {
 public:
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    const auto file = path() / name;
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path() / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The file as a path of the simulated PC.
  std::u16string SimPath(const std::string& name) const { return sim::SimCore::ToSimPath(path() / name); }
};

}  // namespace simtest
