// A run of the host, from the engine made to the teardown: the mode it takes, whether its loop has an end, and the order things go after it.
#include "HostRun.h"

namespace nv::host::app {

void RunHost(std::unique_ptr<CZKPMDFWUpgrade> engine, bool dialogMode, DialogLibrary& library,
             const std::function<void()>& runLoop) {
  if (!engine) return;  // no engine: nothing would ever post the quit message

  CFWUpgradeDlgBase* dialog = dialogMode ? library.MakeDialog(*engine) : nullptr;
  bool loopEnds = true;
  if (dialog != nullptr) {
    engine->AttachDialog(dialog);
    dialog->ShowDialog();
    // Only its window's Close ends the loop of a dialog-mode run.
    loopEnds = library.WindowShown();
  } else {
    // Nothing would ever end the loop without a dialog: run silent, as without the library.
    library.Unload();
    if (!engine->StartUpgrade(nullptr)) engine->Quit();
  }

  if (loopEnds) runLoop();

  if (dialog != nullptr) {
    // No worker may reach the dialog once it is destroyed.
    engine->DetachDialog();
    dialog->DestroyDialog();
  }
  engine.reset();
  library.Unload();
}

}  // namespace nv::host::app
