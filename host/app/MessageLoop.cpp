// The host's message loop: keys translated and the dialog's keyboard navigation, for the windows of the calling thread.
#include "MessageLoop.h"

namespace nv::host::app {

namespace {
constexpr wchar_t kDialogClass[] = L"#32770";

bool IsDialogWindow(HWND hWnd) {
  wchar_t name[16] = {};
  return GetClassNameW(hWnd, name, 16) > 0 && lstrcmpW(name, kDialogClass) == 0;
}
}  // namespace

bool TranslateDialogMessage(MSG& message) {
  if (message.hwnd == nullptr) return false;
  const HWND root = GetAncestor(message.hwnd, GA_ROOT);
  if (root == nullptr || !IsDialogWindow(root)) return false;
  if (GetWindowThreadProcessId(root, nullptr) != GetCurrentThreadId()) return false;
  return IsDialogMessageW(root, &message) != FALSE;
}

WPARAM RunHostMessageLoop() {
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    if (TranslateDialogMessage(message)) continue;
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return message.wParam;
}

}  // namespace nv::host::app
