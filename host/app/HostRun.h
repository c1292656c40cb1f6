// A run of the host, from the engine made to the teardown: the mode it takes, whether its loop has an end, and the order things go after it.
#pragma once

#include <functional>
#include <memory>

#include "UpgradeInterfaces.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::host::app {

// The dialog library as a run needs it.
class DialogLibrary {
 public:
  virtual ~DialogLibrary() = default;
  // Loads the library and asks its export for a dialog for the engine: null when there is no
  // library, no export, or the export gave none.
  virtual CFWUpgradeDlgBase* MakeDialog(CZKPMDFWUpgradeBase& engine) = 0;
  // After ShowDialog: true when the dialog's window is up on this thread.
  virtual bool WindowShown() = 0;
  virtual void Unload() = 0;
};

// Dialog mode when asked and the library gives a dialog, else silent mode; then runLoop (the
// thread's message loop, until its quit message) and the teardown: DetachDialog, DestroyDialog,
// the engine deleted, the library unloaded. A run that nothing could ever end does not enter the
// loop and ends at once: no engine was made, or the dialog made no window (it is destroyed
// unshown; a silent run in its place would report to nobody, the engine being given a dialog).
void RunHost(std::unique_ptr<CZKPMDFWUpgrade> engine, bool dialogMode, DialogLibrary& library,
             const std::function<void()>& runLoop);

}  // namespace nv::host::app
