// The host's message loop: keys translated and the dialog's keyboard navigation, for the windows of the calling thread.
#pragma once

#include "WindowsGate.h"

namespace nv::host::app {

// True when the message went to the keyboard navigation of the dialog it is for (the dialog of
// this thread that its window belongs to): Tab, the arrows and the buttons' mnemonics move and
// press as in any dialog, Escape is the Close button's command (which does nothing while Close
// is disabled) and Enter the default button's, of which the dialog has none.
bool TranslateDialogMessage(MSG& message);

// GetMessageW and DispatchMessageW until the quit message, each message first offered to the
// dialog's navigation and its keys translated into characters, so that typing reaches the edit
// field. Returns the quit message's exit code.
WPARAM RunHostMessageLoop();

}  // namespace nv::host::app
