// The real Win32 backend under Wine: result log with the real string table, the INI table against
// the real reader, the named event across processes, the empty USB tree, and the hidden window.
#include "WindowsGate.h"

#include <objbase.h>  // StringFromGUID2

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceBroadcast.h"
#include "DeviceChange.h"
#include "IniCases.h"
#include "UsbIoctl.h"
#include "Win32Platform.h"
#include "WineSupport.h"
#include "ZKPMDFWUpgrade.h"

namespace nv::tests {
namespace {

using nv::Utf16LeBytes;

// An engine on the real backend alone: on Wine that means no USB device at all.
class RealWorld : public ::testing::Test {
 protected:
  // A timeout of 0 makes this a poll: it reports the event's state at once and does not block the
  // thread that owns the window.
  bool EventIsSet() const { return ::WaitForSingleObject(engine->GetDeviceEvent(), 0) == WAIT_OBJECT_0; }
  HWND Window() const { return static_cast<HWND>(engine->GetDeviceChangeWindow()->window()); }

  // The order of these three members matters: the platform is taken from win32 and the engine is
  // built on the platform. Destruction runs the other way, so the engine goes while the backend it
  // uses still exists.
  platform::win32::Win32Platform win32;
  platform::Platform platform = win32.platform();
  std::unique_ptr<host::CZKPMDFWUpgrade> engine = std::make_unique<host::CZKPMDFWUpgrade>(platform);
};

// ---- Result log -----------------------------------------------------------------------------------

TEST_F(RealWorld, ResultLogHoldsTheStringTablesMessageOfTheLastCode) {
  struct Row {
    const char* name;
    std::uint32_t code;
    const char16_t* text;
  };
  // A long message first: the shorter ones after it must replace it whole.
  const Row rows[] = {
      {"image lower", 3,
       u"Firmware upgrade failed. The new firmware image file has lower version than existing image on device. "
       u"Upgrade will not be done."},
      {"success", 0, u"Firmware upgrade completed successfully "},
      {"version checked maps to general failure", 11, u"Firmware upgrade failed. General failure. Please retry."},
      {"eject failed", 10, u"Failed to eject the device. Please eject it manually through explorer."},
  };
  HostFile log(ExecutableFolder() / "errorLog.log");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    engine->WriteResultLog(row.code);
    EXPECT_EQ(ReadBytes(log.path()), Utf16LeBytes(row.text));
  }
  // The success text is 40 characters with its trailing space, so as UTF-16 it takes exactly 80
  // bytes. A byte order mark, a terminating null or a line end in the log would make the size
  // differ.
  engine->WriteResultLog(0);
  EXPECT_EQ(ReadBytes(log.path()).size(), 80u);
}

// ---- INI reading --------------------------------------------------------------------------------

TEST(RealIni, GetPrivateProfileStringAnswersTheConformanceTable) {
  TestFolder folder;
  platform::win32::Win32Platform win32;
  int index = 0;
  for (const auto& row : kIniCases) {
    SCOPED_TRACE(row.name);
    // A file per row: the reader may keep the file it read last.
    const auto path = folder.path() / ("case" + std::to_string(index++) + ".ini");
    std::unique_ptr<HostFile> file;
    // A row with encoding None creates no file, so the reader is given a path where nothing
    // exists.
    if (row.encoding != IniEncoding::None)
      file = std::make_unique<HostFile>(path, IniFileBytes(row));
    // The filler shows up in the comparison below if the reader ends its text too late or leaves
    // part of it unwritten. The extra element is not reported to the reader and keeps the vector
    // from being empty even at a capacity of 0.
    std::vector<char16_t> buffer(row.capacity + 1, u'#');
    const std::uint32_t length = win32.GetPrivateProfileString(
        row.section, row.key, row.defaultValue, buffer.data(), row.capacity, ToU16(path).c_str());
    const std::u16string expected = row.expected;
    // The returned length counts the characters stored, without the terminating null.
    EXPECT_EQ(length, expected.size());
    EXPECT_TRUE(std::u16string(buffer.data()) == expected);
  }
}

// ---- Named event ----------------------------------------------------------------------------------

TEST_F(RealWorld, SecondProcessOpensAndSetsTheEnginesEvent) {
  ASSERT_NE(engine->GetDeviceEvent(), nullptr);
  // The event must be clear before the child starts, or the wait below would end without the child
  // having done anything.
  ASSERT_FALSE(EventIsSet());
  SecondInstance child(L"--child=set-event");
  ASSERT_NE(child.process(), nullptr);
  // Waiting on the event itself: the wait ends when the child sets it, whatever another engine
  // of the session does with the event afterwards.
  EXPECT_EQ(PumpUntilAnySignalled({static_cast<HANDLE>(engine->GetDeviceEvent()), child.process()}), 0);
  EXPECT_EQ(child.ExitCode(), 0) << "2: the child created a new event";
}

// ---- No USB devices ---------------------------------------------------------------------------------

TEST_F(RealWorld, EmptyUsbTreeYieldsNoDeviceVersionOrDrive) {
  // A device id is configured, so the calls below have something to look for and still find
  // nothing in the tree.
  HostFile config(ExecutableFolder() / "DeviceConfiguration.ini",
                  "[DeviceNodes]\r\nDeviceId1=VID_0ABC&PID_1A00\r\n");
  HostFile log(ExecutableFolder() / "errorLog.log");
  EXPECT_FALSE(engine->DetectDevice());
  EXPECT_EQ(engine->GetDeviceMode(), host::device::None);
  EXPECT_EQ(engine->GetDeviceInstance(), 0u);
  host::image::VersionInfo record;
  EXPECT_FALSE(engine->ReadDeviceVersion(record));
  EXPECT_TRUE(engine->FindDeviceDrive().empty());
  EXPECT_FALSE(engine->EnterRecoveryMode());
  EXPECT_FALSE(engine->CheckDevice(nullptr));
  EXPECT_EQ(
      ReadBytes(log.path()),
      Utf16LeBytes(u"Firmware upgrade failed. No Auxillary device found. Please connect the device and restart."));
}

// ---- Backend pieces with logic of their own --------------------------------------------------------

TEST(RealFiles, ViewSizeIsTheFilesSize) {
  TestFolder folder;
  platform::win32::Win32Platform win32;
  // 4097 is one byte more than a 4096-byte page. Mapped memory comes in whole pages, so a size
  // taken from the mapped region would be 8192 here, and 4096 for the one-byte file, instead of
  // the file's own size.
  for (std::size_t size : {std::size_t{1}, std::size_t{4097}}) {
    SCOPED_TRACE(size);
    // Declared before the handles and the view, so at the end of each turn the view, the mapping
    // and the file handle are released first and the file object goes last.
    HostFile file(folder.path() / "mapped.bin", std::string(size, 'Z'));
    platform::ScopedFile handle(
        win32, win32.CreateFile(ToU16(file.path()).c_str(), platform::kGenericRead | platform::kGenericWrite, 0,
                                platform::kOpenExisting, 0));
    ASSERT_TRUE(handle);
    platform::ScopedFile mapping(win32, win32.CreateFileMapping(handle.get(), platform::kPageReadWrite, 0));
    ASSERT_TRUE(mapping);
    std::size_t viewSize = 0;
    platform::ScopedView view(win32, win32.MapViewOfFile(mapping.get(), platform::kFileMapWrite, 0, 0, &viewSize));
    ASSERT_TRUE(view);
    EXPECT_EQ(viewSize, size);
    EXPECT_EQ(static_cast<const char*>(view.get())[size - 1], 'Z');
  }
}

void SetEventEntry(void* event) { ::SetEvent(static_cast<HANDLE>(event)); }

TEST(RealProcess, BeginThreadRunsTheEntryWithItsArgument) {
  platform::win32::Win32Platform win32;
  platform::ScopedSyncObject event(win32, win32.CreateEvent(true, false, nullptr));
  ASSERT_TRUE(event);
  platform::ThreadId id = 0;
  // The entry receives the bare event handle as its argument, so a set event proves both that the
  // entry ran and that the argument reached it.
  platform::ScopedSyncObject thread(win32, win32.BeginThread(&SetEventEntry, event.get(), &id));
  ASSERT_TRUE(thread);
  EXPECT_NE(id, 0u);
  // Once the thread has ended, its SetEvent call has been made, so the event can be polled below
  // with no timeout.
  ASSERT_EQ(win32.WaitForSingleObject(thread.get(), platform::kInfinite), platform::kWaitObject0);
  EXPECT_EQ(win32.WaitForSingleObject(event.get(), 0), platform::kWaitObject0);
}

// The host's own copies of the broadcast codes.
static_assert(platform::dbt::kDeviceArrival == DBT_DEVICEARRIVAL);
static_assert(platform::dbt::kDeviceRemoveComplete == DBT_DEVICEREMOVECOMPLETE);
static_assert(platform::dbt::kDevtypVolume == DBT_DEVTYP_VOLUME);

TEST(RealDevices, InvalidHandleIsThePlatforms) { EXPECT_EQ(platform::InvalidHandle(), INVALID_HANDLE_VALUE); }

TEST(RealDevices, GuidsMatchThePlatforms) {
  // {A5DCBF10-6530-11D2-901F-00C04FB951ED} and {F18A0E88-C30C-11D0-8815-00A0C906BED8}, as the
  // platform's string form parses them.
  struct Row {
    const char* name;
    const platform::Guid& portable;
    const wchar_t* text;
  };
  const Row rows[] = {
      {"USB device", platform::kGuidDevInterfaceUsbDevice, L"{A5DCBF10-6530-11D2-901F-00C04FB951ED}"},
      {"USB hub", platform::kGuidDevInterfaceUsbHub, L"{F18A0E88-C30C-11D0-8815-00A0C906BED8}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    wchar_t written[40] = {};
    // The cast reads the portable record as a GUID, so a different layout or byte order would show
    // in the text. The string form is 38 characters and a null, which fits in 40; a result of 0
    // would mean the buffer was too small.
    ASSERT_GT(::StringFromGUID2(reinterpret_cast<const GUID&>(row.portable), written, 40), 0);
    EXPECT_STREQ(written, row.text);
  }
}

// ---- The hidden device-change window ---------------------------------------------------------------

TEST_F(RealWorld, HiddenWindowIsAnInvisibleEmptyPopupOfThisThread) {
  const HWND window = Window();
  ASSERT_NE(window, nullptr);
  wchar_t name[32] = {};
  ::GetWindowTextW(window, name, 32);
  EXPECT_STREQ(name, L"PCDevTrackWnd");
  // WS_POPUP is the top bit of the 32-bit style. The cast to DWORD drops the upper half of a
  // 64-bit LONG_PTR, so sign extension cannot disturb the comparison.
  EXPECT_EQ(static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE)) & WS_POPUP, static_cast<DWORD>(WS_POPUP));
  EXPECT_EQ(::GetWindowLongPtrW(window, GWL_EXSTYLE) & ~static_cast<LONG_PTR>(WS_EX_WINDOWEDGE), 0);
  EXPECT_FALSE(::IsWindowVisible(window));
  // For a popup GetParent gives the owner, so null here means the window has no owner.
  EXPECT_EQ(::GetParent(window), nullptr);
  // The rectangle starts with ones, so a failed GetWindowRect cannot pass for an empty window at
  // the origin.
  RECT rect{1, 1, 1, 1};
  ::GetWindowRect(window, &rect);
  EXPECT_EQ(rect.left, 0);
  EXPECT_EQ(rect.top, 0);
  EXPECT_EQ(rect.right, 0);
  EXPECT_EQ(rect.bottom, 0);
  EXPECT_EQ(::GetWindowThreadProcessId(window, nullptr), ::GetCurrentThreadId());
}

TEST_F(RealWorld, WindowTurnsVolumeBroadcastsIntoTheEvent) {
  struct Row {
    const char* name;
    WPARAM eventCode;
    std::uint32_t deviceType;
    std::uint32_t unitMask;
    char16_t ejectLetter;
    bool setsEvent;
  };
  // Bit n of the mask stands for the letter n places after A: 1 << 6 is G and 1 << 4 is E. With
  // both bits set the lowest drive is E, which does not match the ejected G, so the event stays
  // clear.
  const Row rows[] = {
      {"removal of the ejected letter, other case", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, 1u << 6, u'g', true},
      {"removal of several drives uses the lowest", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME,
       (1u << 6) | (1u << 4), u'G', false},
      {"removal before any eject", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_VOLUME, 1u << 6, u' ', false},
      {"arrival with no device present", DBT_DEVICEARRIVAL, DBT_DEVTYP_VOLUME, 1u << 6, u'G', false},
      {"broadcast of another type", DBT_DEVICEREMOVECOMPLETE, DBT_DEVTYP_DEVICEINTERFACE, 1u << 6, u'G', false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ::ResetEvent(engine->GetDeviceEvent());
    // The event was reset and the letter is now replaced, so the result of one row does not carry
    // over into the next.
    engine->SetEjectDriveLetter(row.ejectLetter);
    auto record = platform::MakeVolumeBroadcast(row.unitMask);
    // Overwrites the type in a record built for a volume. In the last row the mask still names G,
    // the ejected letter, so the type alone must keep the event clear.
    nv::WriteLe32(&record[platform::DevBroadcastVolume::kDeviceType], row.deviceType);
    // The window belongs to this thread, so SendMessage calls its procedure directly and the event
    // has its final state when the call returns.
    const LRESULT result =
        ::SendMessageW(Window(), WM_DEVICECHANGE, row.eventCode, reinterpret_cast<LPARAM>(record.data()));
    // The answer is TRUE whether or not the broadcast sets the event.
    EXPECT_EQ(result, TRUE);
    EXPECT_EQ(EventIsSet(), row.setsEvent);
  }
}

TEST_F(RealWorld, RemovalSentByAnotherProcessSetsTheEvent) {
  engine->SetEjectDriveLetter(u'Q');
  // The child gets the window handle and the unit mask as decimal numbers; window handles are
  // valid across processes. Q is 16 places after A, so the mask is 1 << 16, or 65536.
  const std::wstring arguments =
      L"--child=send-removal " + std::to_wstring(reinterpret_cast<std::uintptr_t>(Window())) + L" " +
      std::to_wstring(1u << (u'Q' - u'A'));
  SecondInstance child(arguments);
  ASSERT_NE(child.process(), nullptr);
  // The wait has to serve messages: a message sent from another process is handled only when this
  // thread retrieves messages, and a plain wait would leave the child stuck in its send. The
  // child's process is in the list so that its ending without the event being set also ends the
  // wait.
  EXPECT_EQ(PumpUntilAnySignalled({static_cast<HANDLE>(engine->GetDeviceEvent()), child.process()}), 0);
  EXPECT_EQ(child.ExitCode(), 0);
}

}  // namespace

}  // namespace nv::tests
