// Move-only owners for the handles the seam hands out, with one close policy per kind.
#pragma once

#include <utility>

#include "Platform.h"

namespace nv::platform {

// Traits: using Owner = the interface that closes; using Value = the handle type;
// static Value Invalid(); static bool IsValid(Value); static void Close(Owner&, Value).
template <class Traits>
class ScopedHandle {
 public:
  using Owner = typename Traits::Owner;
  using Value = typename Traits::Value;

  // The null owner is harmless here, because reset() tests the value before it dereferences
  // owner_.
  ScopedHandle() = default;
  ScopedHandle(Owner& owner, Value value) : owner_(&owner), value_(value) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  // The source keeps its owner pointer but is left with the invalid value, so its destructor
  // closes nothing.
  ScopedHandle(ScopedHandle&& other) noexcept
      : owner_(other.owner_), value_(std::exchange(other.value_, Traits::Invalid())) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    // Without this test, self-assignment would close the very handle the object is meant to keep.
    if (this != &other) {
      reset();
      owner_ = other.owner_;
      value_ = std::exchange(other.value_, Traits::Invalid());
    }
    return *this;
  }
  ~ScopedHandle() { reset(); }

  explicit operator bool() const { return Traits::IsValid(value_); }
  Value get() const { return value_; }
  // The caller takes over closing the returned value. The destructor then sees the invalid value
  // and does nothing.
  Value release() { return std::exchange(value_, Traits::Invalid()); }
  // Storing the invalid value after the close makes a second reset(), or the destructor after it,
  // a no-op. The result of the close is dropped.
  void reset() {
    if (Traits::IsValid(value_)) Traits::Close(*owner_, value_);
    value_ = Traits::Invalid();
  }

 private:
  // Borrowed, not owned: the interface must outlive this object for as long as a valid value is
  // held, since reset() calls through it.
  Owner* owner_ = nullptr;
  Value value_ = Traits::Invalid();
};

namespace handle_traits {

// The closing method is a template argument, so handles of the same type become distinct owner
// types: a ScopedFile cannot be moved into a ScopedDevice.
template <class O, bool (O::*CloseFn)(Handle)>
struct KernelHandle {
  using Owner = O;
  using Value = Handle;
  static Value Invalid() { return nullptr; }
  // The platform:: qualifier is needed: inside this struct a plain IsValid would name this
  // function and recurse.
  static bool IsValid(Value v) { return platform::IsValid(v); }
  static void Close(Owner& o, Value v) { (o.*CloseFn)(v); }
};

struct View {
  using Owner = IFiles;
  using Value = void*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Owner& o, Value v) { o.UnmapViewOfFile(v); }
};

struct Stream {
  using Owner = IFiles;
  using Value = void*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Owner& o, Value v) { o.CloseStream(v); }
};

struct DeviceInfoList {
  using Owner = IDevices;
  using Value = DevInfoSet;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return platform::IsValid(v); }
  static void Close(Owner& o, Value v) { o.SetupDiDestroyDeviceInfoList(v); }
};

struct RegistryKey {
  using Owner = IRegistry;
  using Value = RegKey;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Owner& o, Value v) { o.RegCloseKey(v); }
};

}  // namespace handle_traits

using ScopedSyncObject = ScopedHandle<handle_traits::KernelHandle<ISync, &ISync::CloseHandle>>;  // events, threads
using ScopedFile = ScopedHandle<handle_traits::KernelHandle<IFiles, &IFiles::CloseHandle>>;  // files, mappings
using ScopedView = ScopedHandle<handle_traits::View>;
using ScopedStream = ScopedHandle<handle_traits::Stream>;
using ScopedDevice = ScopedHandle<handle_traits::KernelHandle<IDevices, &IDevices::CloseHandle>>;
using ScopedDevInfoList = ScopedHandle<handle_traits::DeviceInfoList>;
using ScopedRegKey = ScopedHandle<handle_traits::RegistryKey>;

}  // namespace nv::platform
