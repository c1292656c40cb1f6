// The mixed world under Wine: the real Win32 process, events, messages, window and files, with the
// simulated USB tree, registry and volumes; the device's broadcasts reach the engine's real window.
#include "WindowsGate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DeviceChange.h"
#include "MessageLoop.h"
#include "UpgradeInterfaces.h"
#include "SimPC.h"
#include "Win32Platform.h"
#include "WineSupport.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageBuilder.h"

namespace nv::tests {
namespace {

// Carries the device side's broadcasts to one real window, in order, on a thread of its own, so
// the device's timer thread never blocks on the window's thread. Each send is complete (the
// window has handled the message) when `delivered` is signalled.
class Courier {
 public:
  Courier() {
    delivered_ = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    thread_ = ::CreateThread(nullptr, 0, &Courier::Run, this, 0, nullptr);
  }
  ~Courier() {
    Stop();
    ::CloseHandle(delivered_);
  }
  Courier(const Courier&) = delete;
  Courier& operator=(const Courier&) = delete;

  void SetWindow(HWND window) {
    std::lock_guard<std::mutex> lock(mutex_);
    window_ = window;
  }
  // The SimPC's broadcast sink.
  void Send(std::uint32_t message, std::uintptr_t wParam, const std::vector<std::uint8_t>& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return;
    queue_.push_back({message, wParam, record});
    wake_.notify_one();
  }
  HANDLE delivered() const { return delivered_; }
  // Ends the thread; serves this thread's messages meanwhile, since a send may be under way.
  void Stop() {
    if (thread_ == nullptr) return;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
      wake_.notify_one();
    }
    PumpUntilSignalled(thread_);
    ::CloseHandle(thread_);
    thread_ = nullptr;
  }

 private:
  struct Item {
    std::uint32_t message;
    std::uintptr_t wParam;
    std::vector<std::uint8_t> record;
  };
  static DWORD WINAPI Run(void* self) {
    auto& courier = *static_cast<Courier*>(self);
    for (;;) {
      Item item;
      HWND window;
      {
        std::unique_lock<std::mutex> lock(courier.mutex_);
        courier.wake_.wait(lock, [&] { return courier.stopping_ || !courier.queue_.empty(); });
        if (courier.stopping_) return 0;
        item = std::move(courier.queue_.front());
        courier.queue_.pop_front();
        window = courier.window_;
      }
      ::SendMessageW(window, item.message, item.wParam,
                     item.record.empty() ? 0 : reinterpret_cast<LPARAM>(item.record.data()));
      ::SetEvent(courier.delivered_);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Item> queue_;
  HWND window_ = nullptr;
  bool stopping_ = false;
  HANDLE delivered_ = nullptr;
  HANDLE thread_ = nullptr;
};

constexpr char kDeviceConfiguration[] =
    "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n[FirmwareImageName]\r\nImageName=update.mi4\r\n";

std::string NewerImageBytes() {
  host::image::ImageRecipe recipe;
  recipe.versionText = "PLT-3.07-AB-2-XY-9-REL";  // newer than the standard player's 3.06
  recipe.buildDate = "Jan 12 2008";
  recipe.buildText = "Build (121)";
  const std::vector<unsigned char> bytes = host::image::BuildImage(recipe);
  return std::string(bytes.begin(), bytes.end());
}

// Courier first: it outlives the PC, whose timers may still send while the PC goes away.
class MixedWorld : public ::testing::Test {
 protected:
  MixedWorld() : pc(PcOptions(courier)) {}
  ~MixedWorld() override {
    courier.Stop();
    engine.reset();
  }

  static sim::SimPC::Options PcOptions(Courier& courier) {
    sim::SimPC::Options options;
    options.realtime = true;
    options.speed = 10;  // the device's own delays, a tenth in real time
    options.externalFiles = true;
    options.broadcastSink = [&courier](std::uint32_t message, std::uintptr_t wParam,
                                       const std::vector<std::uint8_t>& record) {
      courier.Send(message, wParam, record);
    };
    return options;
  }

  void StartEngine() {
    engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
    courier.SetWindow(static_cast<HWND>(engine->GetDeviceChangeWindow()->window()));
  }
  bool EventIsSet() const { return ::WaitForSingleObject(engine->GetDeviceEvent(), 0) == WAIT_OBJECT_0; }

  HostFile config{ExecutableFolder() / "DeviceConfiguration.ini", kDeviceConfiguration};
  HostFile log{ExecutableFolder() / "errorLog.log"};
  Courier courier;
  sim::SimPC pc;
  platform::win32::Win32Platform win32;
  platform::Platform platform{win32, win32, win32, win32, pc.devicesApi(), pc.registryApi(), pc.volumesApi()};
  std::unique_ptr<host::CZKPMDFWUpgrade> engine;
};

TEST_F(MixedWorld, VolumeArrivalSetsTheEventOnlyWhileTheDeviceIsPresent) {
  struct Row {
    const char* name;
    bool playerPresent;
    bool setsEvent;
  };
  const Row rows[] = {
      {"an unrelated stick, no player", false, false},
      {"an unrelated stick while the player is attached", true, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    if (row.playerPresent) pc.AddStandardDevice();
    StartEngine();
    ASSERT_FALSE(EventIsSet());
    sim::SimDevice& stick = pc.AddUnrelatedStick(row.playerPresent ? u'F' : u'D', 0, 0, false);
    stick.Attach();
    ASSERT_TRUE(PumpUntilSignalled(courier.delivered())) << "the arrival never reached the window";
    EXPECT_EQ(EventIsSet(), row.setsEvent);
    engine.reset();
  }
}

TEST_F(MixedWorld, SilentUpgradeWaitsOnTheRealEventForTheRecoveryVolume) {
  HostFile image(ExecutableFolder() / "update.mi4", NewerImageBytes());
  sim::SimDevice& player = pc.AddStandardDevice();
  StartEngine();
  ASSERT_TRUE(engine->StartUpgrade(nullptr));
  Watchdog watchdog(::GetCurrentThreadId());
  platform::Message message;
  while (win32.GetMessage(&message) > 0) win32.DispatchMessage(message);
  ASSERT_FALSE(watchdog.fired()) << "the worker never ended the loop";

  EXPECT_TRUE(player.HasEvent(sim::SimEventKind::ArrivedRecovery));
  EXPECT_TRUE(player.HasEvent(sim::SimEventKind::ImageAccepted));
  EXPECT_EQ(ReadBytes(log.path()), nv::Utf16LeBytes(u"Firmware upgrade completed successfully "));
}

// Notes each text set on the controls of interest of this thread's windows, in order.
struct TextTrace {
  static TextTrace* current;
  std::vector<std::pair<int, std::wstring>> texts;  // control id, text
  HHOOK hook = nullptr;
  TextTrace() {
    current = this;
    hook = ::SetWindowsHookExW(WH_CALLWNDPROC, &TextTrace::Hook, nullptr, ::GetCurrentThreadId());
  }
  ~TextTrace() {
    ::UnhookWindowsHookEx(hook);
    current = nullptr;
  }
  static LRESULT CALLBACK Hook(int code, WPARAM wParam, LPARAM lParam) {
    const auto* sent = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && current != nullptr && sent->message == WM_SETTEXT && sent->lParam != 0) {
      const int id = ::GetDlgCtrlID(sent->hwnd);
      if (id == kStatusLine || id == kDeviceVersion || id == kImageVersion)
        current->texts.emplace_back(id, reinterpret_cast<const wchar_t*>(sent->lParam));
    }
    return ::CallNextHookEx(nullptr, code, wParam, lParam);
  }
  std::vector<std::wstring> Of(int id) const {
    std::vector<std::wstring> of;
    for (const auto& [control, text] : texts)
      if (control == id) of.push_back(text);
    return of;
  }
  static constexpr int kStatusLine = 1004;
  static constexpr int kDeviceVersion = 1006;
  static constexpr int kImageVersion = 1007;
};
TextTrace* TextTrace::current = nullptr;

// The real engine drives the real dialog through a whole upgrade, its worker's reports carried to
// this thread, while the user keeps pressing Close (the button and the close box) from the moment
// Start is pressed: the dialog stays until the outcome is shown, then closes; the host's teardown
// (DetachDialog, DestroyDialog, the engine) follows.
TEST_F(MixedWorld, TheRealDialogFollowsAWholeUpgradeWhileCloseIsPressed) {
  HostFile image(ExecutableFolder() / "update.mi4", NewerImageBytes());
  sim::SimDevice& player = pc.AddStandardDevice();
  StartEngine();
  const HMODULE library = ::LoadLibraryW((ExecutableFolder().parent_path() / "NorvaneUI.dll").c_str());
  ASSERT_NE(library, nullptr);
  const auto create = reinterpret_cast<CreateUIDlgObjFn>(
      reinterpret_cast<void (*)()>(::GetProcAddress(library, CreateUIDlgObjName)));
  ASSERT_NE(create, nullptr);
  CFWUpgradeDlgBase* dialog = nullptr;
  ASSERT_TRUE(create(engine.get(), &dialog));
  engine->AttachDialog(dialog);
  TextTrace trace;
  dialog->ShowDialog();
  HWND window = nullptr;
  ::EnumThreadWindows(
      ::GetCurrentThreadId(),
      [](HWND hWnd, LPARAM found) -> BOOL {
        if (!::IsWindowVisible(hWnd)) return TRUE;
        *reinterpret_cast<HWND*>(found) = hWnd;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&window));
  ASSERT_NE(window, nullptr);

  ::SendMessageW(::GetDlgItem(window, 1003), BM_CLICK, 0, 0);
  // The user presses Close over and over from here on.
  const HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  struct Presser {
    HWND window;
    HANDLE stop;
  } presser{window, stop};
  const HANDLE pressing = ::CreateThread(
      nullptr, 0,
      [](void* p) -> DWORD {
        const auto& self = *static_cast<Presser*>(p);
        while (::WaitForSingleObject(self.stop, 2) == WAIT_TIMEOUT && ::IsWindow(self.window)) {
          ::PostMessageW(self.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
          ::PostMessageW(self.window, WM_CLOSE, 0, 0);
        }
        return 0;
      },
      &presser, 0, nullptr);
  {
    Watchdog watchdog(::GetCurrentThreadId());
    host::app::RunHostMessageLoop();
    EXPECT_FALSE(watchdog.fired()) << "the dialog never closed";
  }
  ::SetEvent(stop);
  PumpUntilSignalled(pressing);
  ::CloseHandle(pressing);
  ::CloseHandle(stop);
  EXPECT_FALSE(::IsWindow(window));

  engine->DetachDialog();
  dialog->DestroyDialog();
  courier.Stop();
  engine.reset();
  ::FreeLibrary(library);

  // Closed only once the image was in and the outcome shown: the last status is the success.
  EXPECT_TRUE(player.HasEvent(sim::SimEventKind::ImageAccepted));
  const std::vector<std::wstring> statuses = trace.Of(TextTrace::kStatusLine);
  ASSERT_GE(statuses.size(), 3u);  // the first check, the start, the outcome
  EXPECT_EQ(statuses.back(), L"Firmware upgrade completed successfully ");
  const std::vector<std::wstring> versions = trace.Of(TextTrace::kDeviceVersion);
  ASSERT_FALSE(versions.empty());
  EXPECT_EQ(versions.back(), L"PLT-3.06-AB-2-XY-9-REL (118)") << "the worker's report of the device's version";
  EXPECT_FALSE(trace.Of(TextTrace::kImageVersion).empty()) << "the worker's report of the image's version";
  EXPECT_TRUE(ReadBytes(log.path()).empty()) << "dialog mode writes no result log";
}

}  // namespace

}  // namespace nv::tests
