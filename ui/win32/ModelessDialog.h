// A small modeless-dialog base: creates a dialog from a template and routes its messages to the object.
#pragma once

#include "WindowsGate.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

namespace nv::ui::win32 {

class CModelessDialog {
 public:
  CModelessDialog() = default;
  CModelessDialog(const CModelessDialog&) = delete;
  CModelessDialog& operator=(const CModelessDialog&) = delete;
  virtual ~CModelessDialog();

  // The window, or null before Create and after the window's last message.
  HWND Window() const { return m_hWnd.load(); }

 protected:
  // Creates the dialog from template `templateId` of `resources`; null when it cannot be created.
  HWND Create(HINSTANCE resources, WORD templateId, HWND parent, LPARAM initParam);

  // The message map: true when handled, with the message's result in `result`.
  virtual bool ProcessWindowMessage(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
  // Called after the window's last message (WM_NCDESTROY), when Window() is already null.
  virtual void OnFinalMessage(HWND hWnd) {}

  // Runs `work` on the window's thread and waits for it, so that the controls are only touched by
  // that thread and the steps of one operation never interleave with another's. Returns false, and
  // runs nothing, when there is no window.
  bool RunOnWindowThread(const std::function<void()>& work);

 private:
  static INT_PTR CALLBACK DialogProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
  // The work waiting under a ticket, taken out of the table: null when the ticket is unknown.
  const std::function<void()>* TakeWork(WPARAM ticket);

  // Read by whichever thread reports to the dialog, written by the window's thread.
  std::atomic<HWND> m_hWnd{nullptr};
  LPARAM m_initParam = 0;
  // Work handed to the window's thread, by ticket. Any process may send the hand-over message:
  // its parameters are only ever looked up here, never taken for an address.
  std::mutex m_workMutex;
  std::map<WPARAM, const std::function<void()>*> m_work;
  WPARAM m_nextTicket = 0;
};

}  // namespace nv::ui::win32
