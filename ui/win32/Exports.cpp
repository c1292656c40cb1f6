// NorvaneUI.dll's only export: creates the dialog object and hands out its dialog interface.
#include "FWUpgradeDlg.h"

#include <new>
#include <type_traits>

extern "C" __declspec(dllexport) bool CreateUIDlgObj(CZKPMDFWUpgradeBase* engine, CFWUpgradeDlgBase** dialog) {
  if (dialog == nullptr) return false;
  auto* created = new (std::nothrow) nv::ui::win32::CFWUpgradeDlg(engine);
  // The interface part, not the object's start: the base conversion adjusts the pointer.
  *dialog = created;
  return created != nullptr;
}

static_assert(std::is_same_v<decltype(&CreateUIDlgObj), CreateUIDlgObjFn>,
              "the export must match the type the host looks up");
