// Runs a call when the scope ends, for calls that are paired by hand (a lock and its unlock).
#pragma once

#include <utility>

namespace nv {

template <class F>
class ScopeExit {
 public:
  explicit ScopeExit(F f) : f_(std::move(f)) {}
  ~ScopeExit() {
    if (active_) f_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;
  void release() { active_ = false; }

 private:
  F f_;
  bool active_ = true;
};

}  // namespace nv
