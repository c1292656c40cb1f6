// CExeModule: the executable's COM module: class objects, registration, type library, shutdown monitor.
#pragma once

#include <atomic>
#include <string>

#include "Win32Handles.h"

#include <ole2.h>

namespace nv::host::app {

// One creatable class of the module; a map ends with an entry whose clsid is null.
struct ObjectMapEntry {
  const CLSID* clsid;
  HRESULT (*getClassObject)(REFIID iid, void** object);
  HRESULT (*updateRegistry)(bool registering);
  IUnknown* classObject;  // while registered
  DWORD registration;     // CoRegisterClassObject's cookie
};

class CExeModule {
 public:
  CExeModule() = default;
  CExeModule(const CExeModule&) = delete;
  CExeModule& operator=(const CExeModule&) = delete;
  ~CExeModule() { Term(); }

  HRESULT Init(ObjectMapEntry* objectMap, HINSTANCE instance, const GUID* libid);
  // Stops the shutdown monitor and forgets the map. Safe to call twice.
  void Term();

  LONG Lock();
  // When the count falls to zero the monitor is woken to start its idle wait.
  LONG Unlock();

  // The shutdown monitor: an auto-reset event and a thread that waits on it. Once the lock count
  // is zero and kIdleShutdownMs pass without activity it suspends the class objects and posts
  // WM_QUIT to dwThreadID.
  bool StartMonitor();

  HRESULT RegisterClassObjects(DWORD context, DWORD flags);
  HRESULT RevokeClassObjects();

  // Applies the registrar script resource id (type "REGISTRY") in register or unregister mode,
  // with the replacements "Module" (the path in double quotes) and "Module_Raw".
  HRESULT UpdateRegistryFromResource(UINT id, bool registering);
  // Each map entry's own entries, then (when asked) the type library from this module's
  // TYPELIB resource.
  HRESULT RegisterServer(bool registerTypeLib);
  HRESULT UnregisterServer(bool unregisterTypeLib);

  HINSTANCE instance() const { return instance_; }
  const std::wstring& modulePath() const { return modulePath_; }

  // The thread that receives the monitor's quit message.
  DWORD dwThreadID = 0;

  static constexpr DWORD kIdleShutdownMs = 5000;

 private:
  static DWORD WINAPI MonitorThread(void* self);
  void MonitorShutdown();

  ObjectMapEntry* objectMap_ = nullptr;
  HINSTANCE instance_ = nullptr;
  GUID libid_{};
  std::wstring modulePath_;
  std::atomic<LONG> lockCount_{0};
  std::atomic<bool> activity_{false};
  std::atomic<bool> stopping_{false};
  ScopedKernelHandle shutdownEvent_;
  ScopedKernelHandle monitorThread_;
};

}  // namespace nv::host::app
