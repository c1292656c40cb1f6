// A dialog as a desktop has it, on the simulated PC: reports from another thread carried to the window's thread, the buttons' state, and a user who presses them.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Platform.h"
#include "SimCore.h"
#include "UpgradeInterfaces.h"

namespace nv::tests {

// Posted to the window's thread when a report from another thread waits there.
inline constexpr std::uint32_t kDialogWork = 0x8000 + 0x4E56;  // WM_APP range

// Behaves as the real dialog does where the engine can tell: a call from another thread waits
// until the window's thread has served it (or the window is gone); Start disables the four
// buttons and any status with enableControls gives them back; a refused start that brought no
// status gives them back as well; a disabled button cannot be pressed; Close quits the loop.
// Created, shown and pressed on the window's thread, which routes its messages through Handle().
class DesktopDialog : public CFWUpgradeDlgBase {
 public:
  enum class Button { Close, Select, Start, Check };
  struct Status {
    std::uint32_t code;
    bool enableControls;
    friend bool operator==(const Status& a, const Status& b) {
      return a.code == b.code && a.enableControls == b.enableControls;
    }
  };
  static constexpr int kStartedLine = -1;  // the status line shows the start text
  static constexpr int kEmptyLine = -2;

  DesktopDialog(sim::SimCore& core, CZKPMDFWUpgradeBase& engine)
      : core_(core), engine_(engine), windowThread_(core.GetCurrentThreadId()) {}
  DesktopDialog(const DesktopDialog&) = delete;
  DesktopDialog& operator=(const DesktopDialog&) = delete;

  // The window's initialisation runs the first device check.
  int ShowDialog() override {
    engine_.CheckDevice(u"");
    return 0;
  }
  void SetStatus(std::uint32_t code, bool enableControls) override {
    RunOnWindowThread([&] {
      const bool wasBusy = !enabled_;
      statuses_.push_back({code, enableControls});
      line_ = static_cast<int>(code);
      ++statusSerial_;
      if (enableControls) enabled_ = true;
      if (afterStatus) afterStatus(code, enableControls, wasBusy);
    });
  }
  void SetDeviceVersionText(const char16_t* text) override {
    RunOnWindowThread([&] { deviceVersion_ = text ? text : u"(null)"; });
  }
  void SetImageVersionText(const char16_t* text) override {
    RunOnWindowThread([&] { imageVersion_ = text ? text : u"(null)"; });
  }
  void DestroyDialog() override {}  // the test owns the object

  // A press as the user makes it; false, and nothing happens, when the button is disabled or the
  // window is gone.
  bool Press(Button button) {
    if (closed_ || !enabled_) return false;
    switch (button) {
      case Button::Close:
        engine_.Quit();
        Close();
        core_.PostQuitMessage(0);
        break;
      case Button::Select:
        if (!pickerChoice.empty()) path = pickerChoice;
        engine_.CheckNewImage(pickerChoice.c_str());
        break;
      case Button::Start: {
        enabled_ = false;
        const int shownBefore = line_;
        const int serial = statusSerial_;
        line_ = kStartedLine;
        if (!engine_.StartUpgrade(path.c_str()) && serial == statusSerial_) {
          line_ = shownBefore;
          enabled_ = true;
        }
        break;
      }
      case Button::Check:
        engine_.CheckDevice(u"");
        break;
    }
    return true;
  }

  // For the window thread's loop: true when the message was this dialog's (then served here).
  bool Handle(const platform::Message& message) {
    if (message.window != nullptr || message.message != kDialogWork) return false;
    for (;;) {
      Work* work = nullptr;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pending_.empty()) break;
        work = pending_.front();
        pending_.pop_front();
      }
      if (!closed_) (*work->fn)();
      core_.SetEvent(work->done);
    }
    return true;
  }

  // The window goes: reports waiting for it are let go unserved, later ones return at once.
  void Close() {
    std::deque<Work*> waiting;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      waiting.swap(pending_);
    }
    for (Work* work : waiting) core_.SetEvent(work->done);
  }

  bool closed() const { return closed_; }
  bool enabled() const { return enabled_; }
  int line() const { return line_; }  // the status shown, kStartedLine or kEmptyLine
  std::vector<Status> statuses() const { return statuses_; }
  std::vector<std::uint32_t> codes() const {
    std::vector<std::uint32_t> codes;
    for (const Status& s : statuses_) codes.push_back(s.code);
    return codes;
  }
  std::u16string deviceVersion() const { return deviceVersion_; }
  std::u16string imageVersion() const { return imageVersion_; }

  // Called on the window's thread after each status is shown, before its sender is let go: a
  // press made here comes as early as a user's can. wasBusy: the buttons were disabled before it.
  std::function<void(std::uint32_t code, bool enableControls, bool wasBusy)> afterStatus;
  std::u16string path;          // the image-path field
  std::u16string pickerChoice;  // what the file picker gives; empty: cancelled

 private:
  struct Work {
    const std::function<void()>* fn;
    platform::Handle done;
  };
  void RunOnWindowThread(const std::function<void()>& fn) {
    if (core_.GetCurrentThreadId() == windowThread_) {
      if (!closed_) fn();
      return;
    }
    Work work{&fn, core_.CreateEvent(true, false, nullptr)};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (closed_) {
        core_.CloseHandle(work.done);
        return;
      }
      pending_.push_back(&work);
    }
    core_.PostThreadMessage(windowThread_, kDialogWork, 0, 0);
    core_.WaitForSingleObject(work.done, platform::kInfinite);
    core_.CloseHandle(work.done);
  }

  sim::SimCore& core_;
  CZKPMDFWUpgradeBase& engine_;
  const platform::ThreadId windowThread_;
  std::mutex mutex_;
  std::deque<Work*> pending_;
  // The window's state: read and written on the window's thread only.
  bool closed_ = false;
  bool enabled_ = true;
  int line_ = kEmptyLine;
  int statusSerial_ = 0;
  std::vector<Status> statuses_;
  std::u16string deviceVersion_;
  std::u16string imageVersion_;
};

// The window thread's loop with the dialog's window in it, as the host runs it.
inline void RunDesktopLoop(sim::SimCore& core, DesktopDialog& dialog) {
  platform::Message message;
  while (core.GetMessage(&message) > 0) {
    if (!dialog.Handle(message)) core.DispatchMessage(message);
  }
}

}  // namespace nv::tests
