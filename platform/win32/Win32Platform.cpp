// Win32Platform: each call forwards to the Win32 function of the same name, with the seam's
// types converted to the platform's (char16_t and wchar_t are the same 16-bit units here).
#include "Win32Platform.h"

#include "WindowsGate.h"

#include <process.h>
#include <share.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace nv::platform::win32 {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "mingw-w64's wchar_t is 16 bits");


// ---- Threads ----------------------------------------------------------------------------------

struct ThreadStart {
  // _beginthreadex passes a single pointer, so the entry and its argument travel together. The
  // record lives on the heap because BeginThread can return before the new thread reads it.
  ThreadEntry entry;
  void* argument;
};

unsigned __stdcall RunThread(void* start) {
  // The record is copied and freed before the entry runs, so it does not leak even if the entry
  // ends the thread without returning.
  const ThreadStart what = *static_cast<ThreadStart*>(start);
  delete static_cast<ThreadStart*>(start);
  what.entry(what.argument);
  return 0;
}

// ---- The hidden window ------------------------------------------------------------------------

// The handler rides in as the creation parameter and lives in GWLP_USERDATA from WM_NCCREATE
// until WM_NCDESTROY; messages before and after go to the default procedure.
LRESULT CALLBACK HiddenWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The pointer is stored before the lookup below, so WM_NCCREATE itself already reaches the
  // handler. Windows can send messages before this one; they find a null pointer and take the
  // default path.
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* handler = reinterpret_cast<IWindowHandler*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
  // The slot is cleared after handler was read, so WM_NCDESTROY is still delivered to it while
  // later messages are not.
  if (message == WM_NCDESTROY) ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  std::intptr_t result = 0;
  // A true return means the handler has set the answer in result; on false, result is ignored and
  // the default procedure answers.
  if (handler != nullptr && handler->HandleMessage(message, wParam, lParam, &result)) return result;
  return ::DefWindowProcW(window, message, wParam, lParam);
}

// The class is registered once per process under a name made from the procedure's address.
const wchar_t* HiddenWindowClass() {
  // Concurrent first callers wait in call_once until registration has finished. The name is not
  // modified afterwards, so the returned pointer stays valid.
  static std::once_flag once;
  static std::wstring name;
  std::call_once(once, [] {
    name = L"Norvane.Hidden.";
    // The class is registered under the executable's module handle, so two modules with their own
    // copy of this procedure would clash under a fixed name. The address keeps them apart.
    const auto address = reinterpret_cast<std::uintptr_t>(&HiddenWindowProc);
    // Shifts from 60 down to 0 give sixteen hex digits, highest first: address 0x140001000 becomes
    // 0000000140001000.
    for (int shift = 60; shift >= 0; shift -= 4) name += L"0123456789abcdef"[(address >> shift) & 0xF];
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = &HiddenWindowProc;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = name.c_str();
    ::RegisterClassExW(&windowClass);
  });
  return name.c_str();
}

// ---- Device information -----------------------------------------------------------------------

SP_DEVINFO_DATA ToPlatform(const DevInfoData& data) {
  SP_DEVINFO_DATA out{};
  // SetupAPI uses cbSize to recognise the structure version and rejects the call if it is not set.
  out.cbSize = sizeof out;
  std::memcpy(&out.ClassGuid, &data.classGuid, sizeof out.ClassGuid);
  out.DevInst = data.devInst;
  out.Reserved = static_cast<ULONG_PTR>(data.reserved);
  return out;
}

void FromPlatform(const SP_DEVINFO_DATA& data, DevInfoData* out) {
  std::memcpy(&out->classGuid, &data.ClassGuid, sizeof out->classGuid);
  out->devInst = data.DevInst;
  out->reserved = static_cast<std::uintptr_t>(data.Reserved);
}

// DWORD is unsigned long on Windows: a 32-bit in-out value carried through a local.
class DwordRef {
 public:
  // The current value is loaded first because some calls read it, as RegQueryValueEx does with the
  // buffer size.
  explicit DwordRef(std::uint32_t* target) : target_(target), value_(target ? *target : 0) {}
  // The write-back runs when the local goes out of scope, after the Win32 call, and whether or not
  // the call succeeded. A required size reported along with a failure therefore still reaches the
  // caller.
  ~DwordRef() {
    if (target_ != nullptr) *target_ = static_cast<std::uint32_t>(value_);
  }
  DwordRef(const DwordRef&) = delete;
  DwordRef& operator=(const DwordRef&) = delete;
  // A null target is passed on as null, so the Win32 function sees an omitted optional argument.
  DWORD* get() { return target_ != nullptr ? &value_ : nullptr; }

 private:
  std::uint32_t* target_;
  DWORD value_;
};

}  // namespace

// ---- IProcess ---------------------------------------------------------------------------------

std::uint32_t Win32Platform::GetModuleFileName(char16_t* buffer, std::uint32_t capacity) {
  // A null module means the executable of the process. The path is cut to fit a small buffer, and
  // the result then equals capacity.
  return ::GetModuleFileNameW(nullptr, AsWide(buffer), capacity);
}

int Win32Platform::LoadString(std::uint32_t id, char16_t* buffer, int capacity) {
  return ::LoadStringW(::GetModuleHandleW(nullptr), id, AsWide(buffer), capacity);
}

ThreadId Win32Platform::GetCurrentThreadId() { return ::GetCurrentThreadId(); }

Handle Win32Platform::BeginThread(ThreadEntry entry, void* argument, ThreadId* threadId) {
  auto start = std::make_unique<ThreadStart>(ThreadStart{entry, argument});
  unsigned id = 0;
  // start keeps ownership during the call, so the record is freed on the failure path below.
  // Unlike _beginthread, this function reports failure as 0 and leaves the handle for the caller
  // to close.
  const std::uintptr_t thread = ::_beginthreadex(nullptr, 0, &RunThread, start.get(), 0, &id);
  if (thread == 0) return nullptr;
  start.release();  // RunThread owns it now
  // The new thread may already be running at this point, so its entry cannot rely on *threadId
  // being filled in.
  if (threadId != nullptr) *threadId = id;
  return reinterpret_cast<Handle>(thread);
}

// ---- ISync ------------------------------------------------------------------------------------

Handle Win32Platform::CreateEvent(bool manualReset, bool initialState, const char16_t* name) {
  // If an event of this name already exists, the system returns a handle to that one and ignores
  // both flags.
  return ::CreateEventW(nullptr, manualReset, initialState, AsWide(name));
}

bool Win32Platform::SetEvent(Handle event) { return ::SetEvent(event) != FALSE; }

bool Win32Platform::ResetEvent(Handle event) { return ::ResetEvent(event) != FALSE; }

std::uint32_t Win32Platform::WaitForSingleObject(Handle object, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(object, milliseconds);
}

bool Win32Platform::CloseHandle(Handle object) {
  {
    // Forgotten before the handle is closed: once closed, its value may name a new mapping.
    std::lock_guard<std::mutex> lock(mappingsMutex_);
    // Erasing a value that is not in the map does nothing, so handles other than mappings can take
    // this same path.
    mappingSizes_.erase(object);
  }
  return ::CloseHandle(object) != FALSE;
}

void Win32Platform::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }

// ---- IMessages --------------------------------------------------------------------------------

bool Win32Platform::PostThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                                      std::intptr_t lParam) {
  return ::PostThreadMessageW(thread, message, wParam, lParam) != FALSE;
}

void Win32Platform::PostQuitMessage(int exitCode) { ::PostQuitMessage(exitCode); }

int Win32Platform::GetMessage(Message* message) {
  MSG msg{};
  // The result has three outcomes, which is why it is an int: positive for a message, 0 for
  // WM_QUIT and -1 for an error. A null window filter also retrieves messages posted to the thread
  // itself.
  const BOOL got = ::GetMessageW(&msg, nullptr, 0, 0);
  message->window = msg.hwnd;
  message->message = msg.message;
  message->wParam = msg.wParam;
  message->lParam = msg.lParam;
  return got;
}

std::intptr_t Win32Platform::DispatchMessage(const Message& message) {
  // The portable Message has no time or cursor position, so those two fields stay zero.
  MSG msg{};
  msg.hwnd = static_cast<HWND>(message.window);
  msg.message = message.message;
  msg.wParam = message.wParam;
  msg.lParam = message.lParam;
  return ::DispatchMessageW(&msg);
}

WindowHandle Win32Platform::CreateHiddenWindow(const char16_t* windowName, IWindowHandler* handler) {
  // The window is hidden because WS_VISIBLE is absent. Having no parent makes it top-level, so it
  // receives broadcasts such as WM_DEVICECHANGE, which a message-only window would not. The
  // handler must outlive the window.
  return ::CreateWindowExW(0, HiddenWindowClass(), AsWide(windowName), WS_POPUP, 0, 0, 0, 0, nullptr,
                           nullptr, ::GetModuleHandleW(nullptr), handler);
}

bool Win32Platform::DestroyWindow(WindowHandle window) {
  // Windows allows this only on the thread that created the window. WM_NCDESTROY arrives during
  // the call and detaches the handler.
  return ::DestroyWindow(static_cast<HWND>(window)) != FALSE;
}

// ---- IFiles -----------------------------------------------------------------------------------

Handle Win32Platform::CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                                 std::uint32_t creationDisposition, std::uint32_t flags) {
  // Failure is reported as INVALID_HANDLE_VALUE, not null, so a null test alone does not detect
  // it.
  return ::CreateFileW(AsWide(path), access, shareMode, nullptr, creationDisposition, flags, nullptr);
}

Handle Win32Platform::CreateFileMapping(Handle file, std::uint32_t protect, std::uint64_t maximumSize) {
  // The 64-bit size is split into two halves: 0x100000010 is passed as high 1 and low 0x10.
  const HANDLE mapping =
      ::CreateFileMappingW(file, nullptr, protect, static_cast<DWORD>(maximumSize >> 32),
                           static_cast<DWORD>(maximumSize), nullptr);
  if (mapping == nullptr) return nullptr;
  std::uint64_t size = maximumSize;
  LARGE_INTEGER fileSize{};
  // A maximum of 0 means the file's current size, so that size is looked up and recorded for
  // MapViewOfFile to use later.
  if (size == 0 && ::GetFileSizeEx(file, &fileSize)) size = static_cast<std::uint64_t>(fileSize.QuadPart);
  std::lock_guard<std::mutex> lock(mappingsMutex_);
  mappingSizes_[mapping] = size;
  return mapping;
}

void* Win32Platform::MapViewOfFile(Handle mapping, std::uint32_t access, std::uint64_t offset,
                                   std::size_t bytes, std::size_t* viewSize) {
  // The offset must be a multiple of the system's allocation granularity, and a byte count of 0
  // maps from there to the end of the mapping.
  void* view = ::MapViewOfFile(mapping, access, static_cast<DWORD>(offset >> 32),
                               static_cast<DWORD>(offset), bytes);
  if (viewSize == nullptr) return view;
  *viewSize = 0;
  if (view == nullptr) return view;
  // An explicit length is reported as asked for, although the system maps whole pages.
  if (bytes != 0) {
    *viewSize = bytes;
    return view;
  }
  std::lock_guard<std::mutex> lock(mappingsMutex_);
  const auto known = mappingSizes_.find(mapping);
  // The comparison keeps the unsigned subtraction from wrapping. With a recorded size of 0x30000
  // and an offset of 0x10000, the view size is 0x20000.
  if (known != mappingSizes_.end() && known->second >= offset) {
    *viewSize = static_cast<std::size_t>(known->second - offset);
  } else {
    // A mapping made elsewhere: the region, rounded up to whole pages.
    MEMORY_BASIC_INFORMATION region{};
    // If the query fails, the view is still returned and its size stays at the 0 set above.
    if (::VirtualQuery(view, &region, sizeof region) != 0) *viewSize = region.RegionSize;
  }
  return view;
}

bool Win32Platform::UnmapViewOfFile(const void* view) { return ::UnmapViewOfFile(view) != FALSE; }

void* Win32Platform::OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) {
  return shareAll ? ::_wfsopen(AsWide(path), AsWide(mode), _SH_DENYNO) : ::_wfopen(AsWide(path), AsWide(mode));
}

std::size_t Win32Platform::ReadStream(void* stream, void* buffer, std::size_t bytes) {
  // With an element size of 1 the result is a byte count. A short count can mean end of file or an
  // error.
  return std::fread(buffer, 1, bytes, static_cast<std::FILE*>(stream));
}

std::size_t Win32Platform::WriteStream(void* stream, const void* buffer, std::size_t bytes) {
  return std::fwrite(buffer, 1, bytes, static_cast<std::FILE*>(stream));
}

bool Win32Platform::SeekStream(void* stream, std::int64_t offset, SeekOrigin origin) {
  const int whence = origin == SeekOrigin::Begin ? SEEK_SET : origin == SeekOrigin::Current ? SEEK_CUR : SEEK_END;
  // The 64-bit call matters because long is 32 bits on Windows, and plain fseek could not reach
  // offsets past 2 GB.
  return ::_fseeki64(static_cast<std::FILE*>(stream), offset, whence) == 0;
}

std::int64_t Win32Platform::TellStream(void* stream) {
  return ::_ftelli64(static_cast<std::FILE*>(stream));
}

bool Win32Platform::FlushStream(void* stream) { return std::fflush(static_cast<std::FILE*>(stream)) == 0; }

// Closing flushes buffered output, so false can mean that written data was lost. The stream must
// not be used again in either case.
bool Win32Platform::CloseStream(void* stream) { return std::fclose(static_cast<std::FILE*>(stream)) == 0; }

std::uint32_t Win32Platform::GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                                     const char16_t* defaultValue, char16_t* buffer,
                                                     std::uint32_t capacity, const char16_t* fileName) {
  return ::GetPrivateProfileStringW(AsWide(section), AsWide(key), AsWide(defaultValue), AsWide(buffer), capacity,
                                    AsWide(fileName));
}

// ---- IDevices ---------------------------------------------------------------------------------

DevInfoSet Win32Platform::SetupDiGetClassDevs(const Guid* classGuid, std::uint32_t flags) {
  return ::SetupDiGetClassDevsW(reinterpret_cast<const GUID*>(classGuid), nullptr, nullptr, flags);
}

bool Win32Platform::SetupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData* data) {
  SP_DEVINFO_DATA element{};
  element.cbSize = sizeof element;
  // False covers the normal end of the list as well as an error, and *data is left untouched.
  if (!::SetupDiEnumDeviceInfo(set, index, &element)) return false;
  FromPlatform(element, data);
  return true;
}

bool Win32Platform::SetupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& data,
                                                     std::uint32_t property, std::uint32_t* regType,
                                                     std::uint8_t* buffer, std::uint32_t bufferSize,
                                                     std::uint32_t* requiredSize) {
  // The Win32 function takes a non-const pointer, so it gets a local copy and the caller's data
  // stays unchanged.
  SP_DEVINFO_DATA element = ToPlatform(data);
  DwordRef type(regType), required(requiredSize);
  return ::SetupDiGetDeviceRegistryPropertyW(set, &element, property, type.get(), buffer, bufferSize,
                                             required.get()) != FALSE;
}

bool Win32Platform::SetupDiDestroyDeviceInfoList(DevInfoSet set) {
  return ::SetupDiDestroyDeviceInfoList(set) != FALSE;
}

std::uint32_t Win32Platform::CM_Get_Parent(DevInst* parent, DevInst node) {
  // The system requires a place for its result, so a local stands in when the caller passes null.
  // On failure the caller's node is normally set to 0.
  DEVINST found = 0;
  const CONFIGRET result = ::CM_Get_Parent(&found, node, 0);
  if (parent != nullptr) *parent = found;
  return result;
}

std::uint32_t Win32Platform::CM_Get_Child(DevInst* child, DevInst node) {
  DEVINST found = 0;
  const CONFIGRET result = ::CM_Get_Child(&found, node, 0);
  if (child != nullptr) *child = found;
  return result;
}

// The result is a status, not a length, and capacity counts characters.
std::uint32_t Win32Platform::CM_Get_Device_ID(DevInst node, char16_t* buffer, std::uint32_t capacity) {
  return ::CM_Get_Device_IDW(node, AsWide(buffer), capacity, 0);
}

bool Win32Platform::DeviceIoControl(Handle device, std::uint32_t ioControlCode, const void* inBuffer,
                                    std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                                    std::uint32_t* bytesReturned) {
  // Without an overlapped structure the system requires a non-null count pointer, so a local is
  // passed even when the caller wants no count.
  DWORD returned = 0;
  const BOOL done = ::DeviceIoControl(device, ioControlCode, const_cast<void*>(inBuffer), inSize,
                                      outBuffer, outSize, &returned, nullptr);
  // Unlike the DwordRef calls, a failed control leaves the caller's count as it was.
  if (done && bytesReturned != nullptr) *bytesReturned = returned;
  return done != FALSE;
}

bool Win32Platform::FlushFileBuffers(Handle device) { return ::FlushFileBuffers(device) != FALSE; }

// ---- IRegistry --------------------------------------------------------------------------------

std::int32_t Win32Platform::RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, RegKey* key) {
  HKEY opened = nullptr;
  const LONG result = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, AsWide(subKey), 0, access, &opened);
  // Storing null on failure lets a ScopedRegKey built from the result see it as invalid and skip
  // the close.
  if (key != nullptr) *key = result == ERROR_SUCCESS ? opened : nullptr;
  return result;
}

std::int32_t Win32Platform::RegQueryValueEx(RegKey key, const char16_t* valueName, std::uint32_t* type,
                                            std::uint8_t* data, std::uint32_t* dataSize) {
  // The size goes in as the buffer's capacity in bytes and comes out as the data's size, also when
  // the buffer was too small.
  DwordRef valueType(type), size(dataSize);
  return ::RegQueryValueExW(static_cast<HKEY>(key), AsWide(valueName), nullptr, valueType.get(), data,
                            size.get());
}

std::int32_t Win32Platform::RegCloseKey(RegKey key) { return ::RegCloseKey(static_cast<HKEY>(key)); }

// ---- IVolumes ---------------------------------------------------------------------------------

std::uint32_t Win32Platform::GetLogicalDrives() { return ::GetLogicalDrives(); }

std::uint32_t Win32Platform::GetDriveType(const char16_t* rootPath) { return ::GetDriveTypeW(AsWide(rootPath)); }

bool Win32Platform::GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                                       std::uint64_t* totalBytes) {
  ULARGE_INTEGER available{}, total{};
  // The results go to locals first, so the caller's values change only on success. The first
  // figure respects the user's quota and can be below the free space of the whole volume.
  if (!::GetDiskFreeSpaceExW(AsWide(directory), &available, &total, nullptr)) return false;
  if (freeBytesAvailableToCaller != nullptr) *freeBytesAvailableToCaller = available.QuadPart;
  if (totalBytes != nullptr) *totalBytes = total.QuadPart;
  return true;
}

bool Win32Platform::CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) {
  return ::CopyFileW(AsWide(existing), AsWide(target), failIfExists) != FALSE;
}

bool Win32Platform::DeleteFile(const char16_t* path) { return ::DeleteFileW(AsWide(path)) != FALSE; }

}  // namespace nv::platform::win32
