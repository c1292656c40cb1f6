// Owners for the Win32 handles the host's entry opens itself: kernel objects, registry keys, libraries.
#pragma once

#include "ScopedHandle.h"
#include "WindowsGate.h"

namespace nv::host::app {

// Win32 closes these by a free function, so the owner the scoped handle keeps is a plain tag.
struct Win32Closer {};
inline Win32Closer& Closer() {
  static Win32Closer closer;
  return closer;
}

namespace traits {

struct Kernel {
  using Owner = Win32Closer;
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void Close(Owner&, Value v) { ::CloseHandle(v); }
};

struct Key {
  using Owner = Win32Closer;
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Owner&, Value v) { ::RegCloseKey(v); }
};

struct Library {
  using Owner = Win32Closer;
  using Value = HMODULE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Owner&, Value v) { ::FreeLibrary(v); }
};

}  // namespace traits

using ScopedKernelHandle = platform::ScopedHandle<traits::Kernel>;
using ScopedKey = platform::ScopedHandle<traits::Key>;
using ScopedLibrary = platform::ScopedHandle<traits::Library>;

}  // namespace nv::host::app
