// The modeless-dialog base: template creation, the dialog procedure, and the hand-over to the window's thread.
#include "ModelessDialog.h"

namespace nv::ui::win32 {

namespace {
// Private to our dialogs: lParam carries a std::function to run on the window's thread.
constexpr UINT kRunOnWindowThread = WM_APP + 0x4E56;

// Messages whose result a dialog procedure returns directly instead of through DWLP_MSGRESULT.
bool ReturnsResultDirectly(UINT message) {
  switch (message) {
    case WM_INITDIALOG:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORMSGBOX:
    case WM_QUERYDRAGICON:
    case WM_VKEYTOITEM:
      return true;
    default:
      return false;
  }
}
}  // namespace

CModelessDialog::~CModelessDialog() = default;

HWND CModelessDialog::Create(HINSTANCE resources, WORD templateId, HWND parent, LPARAM initParam) {
  m_initParam = initParam;
  return CreateDialogParamW(resources, MAKEINTRESOURCEW(templateId), parent, &CModelessDialog::DialogProc,
                            reinterpret_cast<LPARAM>(this));
}

bool CModelessDialog::RunOnWindowThread(const std::function<void()>& work) {
  const HWND hWnd = m_hWnd.load();
  if (hWnd == nullptr || !IsWindow(hWnd)) return false;
  // SendMessageW, not a time-out: a report must not be dropped because the main thread was slow.
  // It cannot hang on a destroyed window: a send to a dead handle fails at once, and a send
  // already queued when the window goes is answered (unrun) by the window's thread at its next
  // message retrieval, or released when that thread ends.
  SendMessageW(hWnd, kRunOnWindowThread, 0, reinterpret_cast<LPARAM>(&work));
  return true;
}

INT_PTR CALLBACK CModelessDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  CModelessDialog* self = nullptr;
  if (message == WM_INITDIALOG) {
    self = reinterpret_cast<CModelessDialog*>(lParam);
    SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->m_hWnd.store(hWnd);
    lParam = self->m_initParam;
  } else {
    self = reinterpret_cast<CModelessDialog*>(GetWindowLongPtrW(hWnd, DWLP_USER));
  }
  // Messages before WM_INITDIALOG (WM_SETFONT among them) get the default processing.
  if (self == nullptr) return FALSE;

  if (message == kRunOnWindowThread) {
    // The sender's std::function, alive until its SendMessageW returns.
    (*reinterpret_cast<const std::function<void()>*>(lParam))();
    return TRUE;
  }

  LRESULT result = 0;
  const bool handled = self->ProcessWindowMessage(hWnd, message, wParam, lParam, result);

  if (message == WM_NCDESTROY) {
    SetWindowLongPtrW(hWnd, DWLP_USER, 0);
    self->m_hWnd.store(nullptr);
    self->OnFinalMessage(hWnd);
    return handled ? TRUE : FALSE;
  }
  if (!handled) return FALSE;
  if (ReturnsResultDirectly(message)) return static_cast<INT_PTR>(result);
  SetWindowLongPtrW(hWnd, DWLP_MSGRESULT, result);
  return TRUE;
}

}  // namespace nv::ui::win32
