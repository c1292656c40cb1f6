// The modeless-dialog base: template creation, the dialog procedure, and the hand-over to the window's thread.
#include "ModelessDialog.h"

namespace nv::ui::win32 {

namespace {
// Private to our dialogs: wParam carries the ticket of the work to run on the window's thread.
// Another process can send this number too; nothing it brings is dereferenced.
constexpr UINT kRunOnWindowThread = WM_APP + 0x4E56;

// The dialog whose window this thread is creating: WM_INITDIALOG gets its object from here, not
// from its lParam, which any process can send with any number in it.
thread_local CModelessDialog* creating = nullptr;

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
  CModelessDialog* const outer = creating;
  creating = this;
  const HWND hWnd = CreateDialogParamW(resources, MAKEINTRESOURCEW(templateId), parent, &CModelessDialog::DialogProc, 0);
  creating = outer;
  return hWnd;
}

bool CModelessDialog::RunOnWindowThread(const std::function<void()>& work) {
  const HWND hWnd = m_hWnd.load();
  if (hWnd == nullptr || !IsWindow(hWnd)) return false;
  if (GetWindowThreadProcessId(hWnd, nullptr) == GetCurrentThreadId()) {
    work();
    return true;
  }
  WPARAM ticket;
  {
    std::lock_guard<std::mutex> lock(m_workMutex);
    ticket = ++m_nextTicket;
    m_work[ticket] = &work;
  }
  // SendMessageW, not a time-out: a report must not be dropped because the main thread was slow.
  // It cannot hang on a destroyed window: a send to a dead handle fails at once, and a send
  // already queued when the window goes is answered (unrun) by the window's thread at its next
  // message retrieval, or released when that thread ends. Work still in the table afterwards never
  // ran; it leaves with its ticket. Work that did run ran before the send returned.
  SendMessageW(hWnd, kRunOnWindowThread, ticket, 0);
  std::lock_guard<std::mutex> lock(m_workMutex);
  m_work.erase(ticket);
  return true;
}

const std::function<void()>* CModelessDialog::TakeWork(WPARAM ticket) {
  std::lock_guard<std::mutex> lock(m_workMutex);
  auto it = m_work.find(ticket);
  if (it == m_work.end()) return nullptr;
  const std::function<void()>* work = it->second;
  m_work.erase(it);
  return work;
}

INT_PTR CALLBACK CModelessDialog::DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CModelessDialog*>(GetWindowLongPtrW(hWnd, DWLP_USER));
  if (message == WM_INITDIALOG) {
    // Once, during the creation this thread is making; any later one comes from elsewhere.
    if (self != nullptr || creating == nullptr) return FALSE;
    self = creating;
    creating = nullptr;
    SetWindowLongPtrW(hWnd, DWLP_USER, reinterpret_cast<LONG_PTR>(self));
    self->m_hWnd.store(hWnd);
    lParam = self->m_initParam;
  }
  // Messages before WM_INITDIALOG (WM_SETFONT among them) get the default processing.
  if (self == nullptr) return FALSE;

  if (message == kRunOnWindowThread) {
    // Work waiting under that ticket runs (its sender is still in its SendMessageW); an unknown
    // ticket, a stale one or another process's number finds nothing. lParam is not looked at.
    if (const std::function<void()>* work = self->TakeWork(wParam)) (*work)();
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
