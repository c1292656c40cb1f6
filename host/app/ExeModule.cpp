// CExeModule: the executable's COM module: class objects, registration, type library, shutdown monitor.
#include "ExeModule.h"

#include <oleauto.h>

#include <vector>

#include "Registrar.h"
#include "Win32RegistryWriter.h"

namespace nv::host::app {
namespace {

// A path longer than MAX_PATH is possible; GetModuleFileNameW cuts silently at the capacity.
std::wstring ModulePath(HINSTANCE instance) {
  std::vector<wchar_t> buffer(32768);
  const DWORD length = ::GetModuleFileNameW(instance, buffer.data(), static_cast<DWORD>(buffer.size()));
  // A cut path returns the full capacity, so 32767 characters is the longest result accepted;
  // 32768 gives an empty string instead of a truncated path.
  if (length == 0 || length >= buffer.size()) return {};
  return std::wstring(buffer.data(), length);
}

// Releases the library on every return path; lib is left exposed so that LoadTypeLibEx can write
// straight into it.
struct TypeLib {
  ITypeLib* lib = nullptr;
  ~TypeLib() {
    if (lib != nullptr) lib->Release();
  }
};

}  // namespace

HRESULT CExeModule::Init(ObjectMapEntry* objectMap, HINSTANCE instance, const GUID* libid) {
  objectMap_ = objectMap;
  instance_ = instance;
  if (libid != nullptr) libid_ = *libid;
  modulePath_ = ModulePath(instance);
  stopping_ = false;
  return modulePath_.empty() ? HRESULT_FROM_WIN32(::GetLastError()) : S_OK;
}

void CExeModule::Term() {
  if (monitorThread_) {
    // Set before the event is signalled, so the woken monitor sees it and returns instead of
    // starting an idle wait.
    stopping_ = true;
    ::SetEvent(shutdownEvent_.get());
    ::WaitForSingleObject(monitorThread_.get(), INFINITE);
    monitorThread_.reset();
  }
  // Closed only after the join above, because the monitor waits on this handle until it ends.
  shutdownEvent_.reset();
  objectMap_ = nullptr;
}

LONG CExeModule::Lock() { return ++lockCount_; }

LONG CExeModule::Unlock() {
  // Tests its own decrement's result, since another thread may change lockCount_ before a second
  // read.
  const LONG count = --lockCount_;
  if (count == 0 && shutdownEvent_) {
    activity_ = true;
    ::SetEvent(shutdownEvent_.get());
  }
  return count;
}

bool CExeModule::StartMonitor() {
  HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (event == nullptr) return false;
  // Stored before the thread exists, because MonitorThread waits on shutdownEvent_ as soon as it
  // runs.
  shutdownEvent_ = ScopedKernelHandle(Closer(), event);
  DWORD threadId = 0;
  HANDLE thread = ::CreateThread(nullptr, 0, &CExeModule::MonitorThread, this, 0, &threadId);
  if (thread == nullptr) return false;
  monitorThread_ = ScopedKernelHandle(Closer(), thread);
  return true;
}

DWORD WINAPI CExeModule::MonitorThread(void* self) {
  static_cast<CExeModule*>(self)->MonitorShutdown();
  return 0;
}

void CExeModule::MonitorShutdown() {
  for (;;) {
    ::WaitForSingleObject(shutdownEvent_.get(), INFINITE);
    if (stopping_) return;
    DWORD wait = 0;
    // Each wake restarts the full idle period: with the count reaching zero at 0 s and again at 3
    // s, the timeout comes at 8 s, not 5 s.
    do {
      activity_ = false;
      wait = ::WaitForSingleObject(shutdownEvent_.get(), kIdleShutdownMs);
      if (stopping_) return;
    } while (wait == WAIT_OBJECT_0);
    // An Unlock may slip in between the timeout and this test. It then sets activity_ and signals
    // the event, so the outer wait returns and a new idle period begins. If a lock is still held,
    // the thread sleeps until the count next falls to zero.
    if (!activity_ && lockCount_ == 0) {
      ::CoSuspendClassObjects();
      ::PostThreadMessageW(dwThreadID, WM_QUIT, 0, 0);
      return;
    }
  }
}

HRESULT CExeModule::RegisterClassObjects(DWORD context, DWORD flags) {
  if (objectMap_ == nullptr) return S_OK;
  for (ObjectMapEntry* e = objectMap_; e->clsid != nullptr; ++e) {
    IUnknown* object = nullptr;
    HRESULT hr = e->getClassObject(IID_IUnknown, reinterpret_cast<void**>(&object));
    if (FAILED(hr)) return hr;
    hr = ::CoRegisterClassObject(*e->clsid, object, context, flags, &e->registration);
    // Entries registered earlier in the loop keep their classObject and cookie, so
    // RevokeClassObjects can still undo them.
    if (FAILED(hr)) {
      object->Release();
      return hr;
    }
    // The map takes over the reference from getClassObject; RevokeClassObjects releases it.
    e->classObject = object;
  }
  return S_OK;
}

HRESULT CExeModule::RevokeClassObjects() {
  if (objectMap_ == nullptr) return S_OK;
  HRESULT result = S_OK;
  for (ObjectMapEntry* e = objectMap_; e->clsid != nullptr; ++e) {
    if (e->classObject == nullptr) continue;
    const HRESULT hr = ::CoRevokeClassObject(e->registration);
    // Keeps the first failure but goes on, so one bad entry does not leave the later ones
    // registered.
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
    e->classObject->Release();
    e->classObject = nullptr;
    e->registration = 0;
  }
  return result;
}

HRESULT CExeModule::UpdateRegistryFromResource(UINT id, bool registering) {
  HRSRC found = ::FindResourceW(instance_, MAKEINTRESOURCEW(id), L"REGISTRY");
  if (found == nullptr) return HRESULT_FROM_WIN32(::GetLastError());
  HGLOBAL loaded = ::LoadResource(instance_, found);
  const DWORD bytes = ::SizeofResource(instance_, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return HRESULT_FROM_WIN32(::GetLastError());

  // The script is UTF-8 text.
  std::u16string script;
  // MultiByteToWideChar rejects a zero length, so an empty resource skips conversion and is parsed
  // as an empty script.
  if (bytes > 0) {
    const auto* text = static_cast<const char*>(data);
    // The first call only measures. The length is explicit because resource data need not end in a
    // NUL, and malformed UTF-8 fails here.
    const int units = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(bytes), nullptr, 0);
    if (units <= 0) return HRESULT_FROM_WIN32(::GetLastError());
    script.resize(static_cast<std::size_t>(units));
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, static_cast<int>(bytes),
                          platform::win32::AsWide(script.data()), units);
  }

  const std::u16string raw(platform::win32::AsUtf16(modulePath_.c_str()));
  const RegistrarReplacements replacements = {{u"Module", u"\"" + raw + u"\""}, {u"Module_Raw", raw}};
  const RegistrarParse parsed = ParseRegistrarScript(script, replacements);
  // Parsing finishes before the writer is created, so a script that does not parse changes nothing
  // in the registry.
  if (!parsed.ok) return E_FAIL;
  Win32RegistryWriter writer;
  const std::int32_t status = ApplyRegistrarPlan(PlanRegistrar(parsed.entries, registering), writer);
  // A Win32 status becomes an HRESULT: 5 (access denied) gives 0x80070005.
  return status == 0 ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(status));
}

HRESULT CExeModule::RegisterServer(bool registerTypeLib) {
  if (objectMap_ != nullptr) {
    // The first failure ends the loop and skips the type library; entries already written are not
    // rolled back.
    for (ObjectMapEntry* e = objectMap_; e->clsid != nullptr; ++e) {
      const HRESULT hr = e->updateRegistry(true);
      if (FAILED(hr)) return hr;
    }
  }
  if (!registerTypeLib) return S_OK;
  if (modulePath_.empty()) return E_UNEXPECTED;
  TypeLib typeLib;
  // Loading the executable reads its TYPELIB resource 1 and records this path.
  return ::LoadTypeLibEx(modulePath_.c_str(), REGKIND_REGISTER, &typeLib.lib);
}

HRESULT CExeModule::UnregisterServer(bool unregisterTypeLib) {
  if (objectMap_ != nullptr) {
    for (ObjectMapEntry* e = objectMap_; e->clsid != nullptr; ++e) {
      const HRESULT hr = e->updateRegistry(false);
      if (FAILED(hr)) return hr;
    }
  }
  if (!unregisterTypeLib) return S_OK;
  if (modulePath_.empty()) return E_UNEXPECTED;
  TypeLib typeLib;
  // REGKIND_NONE loads the library without registering it again, just to read its attributes.
  HRESULT hr = ::LoadTypeLibEx(modulePath_.c_str(), REGKIND_NONE, &typeLib.lib);
  if (FAILED(hr)) return hr;
  TLIBATTR* attributes = nullptr;
  hr = typeLib.lib->GetLibAttr(&attributes);
  if (FAILED(hr)) return hr;
  // Version, locale and system kind as the library itself declares them.
  hr = ::UnRegisterTypeLib(libid_, attributes->wMajorVerNum, attributes->wMinorVerNum, attributes->lcid,
                           attributes->syskind);
  // The attributes belong to the library, so they go back before typeLib's destructor releases it.
  typeLib.lib->ReleaseTLibAttr(attributes);
  return hr;
}

}  // namespace nv::host::app
