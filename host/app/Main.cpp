// Norvane.exe's entry: COM and module set-up, the command-line run modes, the dialog library, the loop, the teardown.
#include <initguid.h>

#include "ExeModule.h"

#include "Norvane_h.h"

#include <memory>
#include <new>

#include "CommandLine.h"
#include "HostRun.h"
#include "MessageLoop.h"
#include "Win32Platform.h"
#include "ZKPMDFWUpgrade.h"
#ifdef NORVANE_TRACE
#include "TracingHost.h"
#endif

namespace nv::host::app {
namespace {

constexpr UINT kRegistrarScript = 100;
constexpr DWORD kRevokeWaitMs = 1000;
constexpr char16_t kDialogLibrary[] = u"NorvaneUI.dll";

// The module exposes no creatable classes.
ObjectMapEntry objectMap[] = {{nullptr, nullptr, nullptr, nullptr, 0}};

// Only the copy beside the executable is ever loaded: a full path, and the library's own
// dependencies looked up from its folder, so a NorvaneUI.dll in the current folder or on PATH
// is never picked up.
ScopedLibrary LoadDialogLibrary(const std::wstring& executablePath) {
  const std::u16string path = PathBesideExecutable(platform::win32::AsUtf16(executablePath.c_str()), kDialogLibrary);
  if (path.empty()) return {};
  HMODULE library = ::LoadLibraryExW(platform::win32::AsWide(path.c_str()), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (library == nullptr) return {};
  return ScopedLibrary(Closer(), library);
}

class Win32DialogLibrary : public DialogLibrary {
 public:
  explicit Win32DialogLibrary(const std::wstring& executablePath) : executablePath_(executablePath) {}

  CFWUpgradeDlgBase* MakeDialog(CZKPMDFWUpgradeBase& engine) override {
    library_ = LoadDialogLibrary(executablePath_);
    if (!library_) return nullptr;
    const auto create = reinterpret_cast<CreateUIDlgObjFn>(
        reinterpret_cast<void*>(::GetProcAddress(library_.get(), CreateUIDlgObjName)));
    CFWUpgradeDlgBase* dialog = nullptr;
    if (create != nullptr) create(&engine, &dialog);
    return dialog;
  }

  // A visible window of this thread: the engine's own window is never shown.
  bool WindowShown() override {
    bool shown = false;
    ::EnumThreadWindows(
        ::GetCurrentThreadId(),
        [](HWND hWnd, LPARAM found) -> BOOL {
          if (!::IsWindowVisible(hWnd)) return TRUE;
          *reinterpret_cast<bool*>(found) = true;
          return FALSE;
        },
        reinterpret_cast<LPARAM>(&shown));
    return shown;
  }

  void Unload() override { library_.reset(); }

 private:
  std::wstring executablePath_;
  ScopedLibrary library_;
};

HRESULT Run(CExeModule& module, bool dialogMode) {
  module.StartMonitor();
  module.RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED);
  ::CoResumeClassObjects();

#ifdef NORVANE_TRACE
  trace::win32::TracingHost platform;  // NorvaneTrace.exe: the same calls, each recorded beside the executable
#else
  platform::win32::Win32Platform platform;
#endif
  Win32DialogLibrary library(module.modulePath());
  RunHost(std::unique_ptr<CZKPMDFWUpgrade>(new (std::nothrow) CZKPMDFWUpgrade(platform.platform())), dialogMode,
          library, [] { RunHostMessageLoop(); });

  module.RevokeClassObjects();
  ::Sleep(kRevokeWaitMs);
  return S_OK;
}

}  // namespace
}  // namespace nv::host::app

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  using namespace nv::host::app;
  const wchar_t* commandLine = ::GetCommandLineW();
  ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);

  HRESULT result = S_OK;
  {
    CExeModule module;
    module.Init(objectMap, instance, &LIBID_NORVANELib);
    module.dwThreadID = ::GetCurrentThreadId();

    const nv::host::app::CommandLineScan scan =
        nv::host::app::ScanCommandLine(nv::platform::win32::AsUtf16(commandLine));
    switch (scan.action) {
      case nv::host::app::HostAction::UnregServer:
        module.UpdateRegistryFromResource(kRegistrarScript, false);
        result = module.UnregisterServer(true);
        break;
      case nv::host::app::HostAction::RegServer:
        module.UpdateRegistryFromResource(kRegistrarScript, true);
        result = module.RegisterServer(true);
        break;
      case nv::host::app::HostAction::Run:
        result = Run(module, scan.dialogMode);
        break;
    }
    module.Term();
  }
  ::CoUninitialize();
  return static_cast<int>(result);
}
