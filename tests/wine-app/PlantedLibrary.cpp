// A stand-in dialog library for the host's tests: leaves "planted.marker" beside itself when loaded.
#include "WindowsGate.h"

#include "UpgradeInterfaces.h"

namespace {

void LeaveMarker(HINSTANCE self) {
  wchar_t path[MAX_PATH + 16];
  const DWORD length = ::GetModuleFileNameW(self, path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  DWORD cut = length;
  while (cut > 0 && path[cut - 1] != L'\\') --cut;
  if (cut == 0) return;
  const wchar_t name[] = L"planted.marker";
  for (DWORD i = 0; i < sizeof(name) / sizeof(name[0]); ++i) path[cut + i] = name[i];
  HANDLE file = ::CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) LeaveMarker(instance);
  return TRUE;
}

#ifdef PLANTED_EXPORT
extern "C" __declspec(dllexport) bool CreateUIDlgObj(CZKPMDFWUpgradeBase*, CFWUpgradeDlgBase** dialog) {
  if (dialog != nullptr) *dialog = nullptr;
  return false;
}
#endif

#ifdef PLANTED_WINDOWLESS
namespace {
// A dialog whose window cannot be made: ShowDialog shows nothing, as when its template is missing.
class WindowlessDialog : public CFWUpgradeDlgBase {
 public:
  int ShowDialog() override { return 0; }
  void SetStatus(std::uint32_t, bool) override {}
  void SetDeviceVersionText(const char16_t*) override {}
  void SetImageVersionText(const char16_t*) override {}
  void DestroyDialog() override {}
};
WindowlessDialog windowless;
}  // namespace

extern "C" __declspec(dllexport) bool CreateUIDlgObj(CZKPMDFWUpgradeBase*, CFWUpgradeDlgBase** dialog) {
  if (dialog != nullptr) *dialog = &windowless;
  return true;
}
#endif
