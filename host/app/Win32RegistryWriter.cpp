// The registrar's registry calls, made with the Win32 registry functions.
#include "Win32RegistryWriter.h"

#include "Win32Handles.h"

namespace nv::host::app {
namespace {

// Carries out the registrar's four operations directly on the Win32 registry. Creating a key and
// setting a value share one helper that opens or creates the key, while deleting a value only
// opens an existing one. Each call opens what it needs and closes it before returning, so no state
// is kept between calls, and Win32 status codes are passed back unchanged.
HKEY RootKey(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::ClassesRoot: return HKEY_CLASSES_ROOT;
    case RegistryRoot::CurrentUser: return HKEY_CURRENT_USER;
    case RegistryRoot::LocalMachine: return HKEY_LOCAL_MACHINE;
  }
  return HKEY_CLASSES_ROOT;
}

LSTATUS Create(RegistryRoot root, const std::u16string& path, ScopedKey& key) {
  HKEY opened = nullptr;
  const LSTATUS status = ::RegCreateKeyExW(RootKey(root), platform::win32::AsWide(path.c_str()), 0, nullptr,
                                           REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &opened, nullptr);
  // The scoped key takes ownership only on success; after a failure the caller's key stays empty
  // and there is nothing to close.
  if (status == ERROR_SUCCESS) key = ScopedKey(Closer(), opened);
  return status;
}

// A null name addresses the key's default value. The pointer belongs to the string passed in, so
// it must be used while that string lives.
const wchar_t* ValueName(const std::u16string& name) {
  return name.empty() ? nullptr : platform::win32::AsWide(name.c_str());
}

}  // namespace

std::int32_t Win32RegistryWriter::CreateKey(RegistryRoot root, const std::u16string& path) {
  ScopedKey key;
  return Create(root, path, key);
}

std::int32_t Win32RegistryWriter::SetString(RegistryRoot root, const std::u16string& path,
                                            const std::u16string& valueName, const std::u16string& text) {
  ScopedKey key;
  const LSTATUS status = Create(root, path, key);
  if (status != ERROR_SUCCESS) return status;
  // REG_SZ data is counted in bytes and carries its NUL.
  const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(char16_t));
  return ::RegSetValueExW(key.get(), ValueName(valueName), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes);
}

std::int32_t Win32RegistryWriter::DeleteValue(RegistryRoot root, const std::u16string& path,
                                              const std::u16string& valueName) {
  HKEY opened = nullptr;
  // Opening instead of creating keeps a delete from leaving a new empty key behind; a missing key
  // comes back as the file-not-found code, which ApplyRegistrarPlan accepts.
  const LSTATUS status =
      ::RegOpenKeyExW(RootKey(root), platform::win32::AsWide(path.c_str()), 0, KEY_SET_VALUE, &opened);
  if (status != ERROR_SUCCESS) return status;
  ScopedKey key(Closer(), opened);
  return ::RegDeleteValueW(key.get(), ValueName(valueName));
}

std::int32_t Win32RegistryWriter::DeleteTree(RegistryRoot root, const std::u16string& path) {
  // Removes the key itself together with everything below it.
  return ::RegDeleteTreeW(RootKey(root), platform::win32::AsWide(path.c_str()));
}

}  // namespace nv::host::app
