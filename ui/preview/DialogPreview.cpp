// Shows the real dialog with a typical device and image for screenshots; writes the window's rectangle to a file.
#include "WindowsGate.h"

#include "DialogIds.h"
#include "UpgradeInterfaces.h"

#include <cstdio>
#include <string>

namespace {

// Answers like the engine does with a device attached and an image chosen.
class PreviewEngine : public CZKPMDFWUpgradeBase {
 public:
  // Filled in by the library's create function in wmain. CheckNewImage and CheckDevice use it
  // unchecked, so neither may run before that.
  CFWUpgradeDlgBase* dialog = nullptr;
  bool StartUpgrade(const char16_t*) override { return true; }
  // Ignores the path and shows a fixed version, then goes through CheckDevice so that the status
  // and device fields are filled too.
  bool CheckNewImage(const char16_t*) override {
    dialog->SetImageVersionText(
        u"Firmware Version:\nPMD-2-AX-14-PM-7-R and Build Date:2008-06-12 and Build Number:Build (418)");
    return CheckDevice(u"");
  }
  bool CheckDevice(const char16_t*) override {
    // Passing true also enables the command buttons.
    dialog->SetStatus(DeviceVersionChecked, true);
    dialog->SetDeviceVersionText(u"PMD-2-AX-12-PM-3-R (397)");
    return true;
  }
  void Quit() override {}
};

// Returns the calling thread's first top-level window of the system dialog class "#32770", or null
// when there is none. It must run on the thread that created the dialog.
HWND FindDialog() {
  HWND found = nullptr;
  EnumThreadWindows(
      GetCurrentThreadId(),
      [](HWND hWnd, LPARAM out) -> BOOL {
        wchar_t cls[16] = {};
        GetClassNameW(hWnd, cls, 16);
        if (std::wstring(cls) != L"#32770") return TRUE;
        *reinterpret_cast<HWND*>(out) = hWnd;
        // FALSE stops the enumeration, so a later match cannot replace this one.
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// Handles what is already queued and returns without waiting, unlike the loop at the end of wmain.
void DrainMessages() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: norvane_ui_preview RECT-FILE\n");
    return 2;
  }
  const HMODULE library = LoadLibraryW(L"NorvaneUI.dll");
  const auto create = library ? reinterpret_cast<CreateUIDlgObjFn>(reinterpret_cast<void (*)()>(
                                    GetProcAddress(library, CreateUIDlgObjName)))
                              : nullptr;
  PreviewEngine engine;
  // The order matters: create is tested before it is called, and engine.dialog is read only after
  // the call has set it.
  if (create == nullptr || !create(&engine, &engine.dialog) || engine.dialog == nullptr) {
    std::fprintf(stderr, "cannot create the dialog from NorvaneUI.dll\n");
    return 1;
  }
  // Creating the window runs its initialisation, which already calls the engine's CheckDevice, so
  // engine.dialog has to be set by now.
  engine.dialog->ShowDialog();
  const HWND dialog = FindDialog();
  SetDlgItemTextW(dialog, IDC_IMAGE_PATH, L"C:\\Firmware\\PMD_2.14.418.mi4");
  engine.CheckNewImage(u"C:\\Firmware\\PMD_2.14.418.mi4");
  // RDW_UPDATENOW paints before the call returns, so the window and its controls are drawn before
  // the rectangle is written.
  RedrawWindow(dialog, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_FRAME);
  DrainMessages();

  RECT rect{};
  GetWindowRect(dialog, &rect);
  if (FILE* out = _wfopen(argv[1], L"w")) {
    // Writes left, top, width and height in screen coordinates: edges 100, 50, 500, 350 give "100
    // 50 400 300".
    std::fprintf(out, "%ld %ld %ld %ld\n", rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    std::fclose(out);
  }
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
  // The dialog object's code lives in the library, so it must be destroyed before FreeLibrary
  // unloads that code.
  engine.dialog->DestroyDialog();
  FreeLibrary(library);
  return 0;
}
