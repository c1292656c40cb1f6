// The mixed world under Wine: the real Win32 process, events, messages, window and files, with the
// simulated USB tree, registry and volumes; the device's broadcasts reach the engine's real window.
#include "WindowsGate.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DeviceChange.h"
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

}  // namespace

}  // namespace nv::tests
