// The platform seam: every platform call the system makes, as small Win32-shaped interfaces.
//
// Portable code never includes <windows.h>; it calls these interfaces, which the win32 backend
// forwards to the Win32 functions of the same names and the simulated PC (sim/) answers with the
// bytes Windows would give. Handles are opaque: each one is closed through the interface that
// opened it (see ScopedHandle.h). Texts are UTF-16 (char16_t), NUL-terminated where Win32's are.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nv::platform {

using Handle = void*;  // HANDLE
inline Handle InvalidHandle() { return reinterpret_cast<Handle>(~std::uintptr_t{0}); }
inline bool IsValid(Handle h) { return h != nullptr && h != InvalidHandle(); }

using ThreadId = std::uint32_t;   // DWORD thread identifier
using DevInst = std::uint32_t;    // DEVINST, 0 means none
using DevInfoSet = void*;         // HDEVINFO
using RegKey = void*;             // HKEY
using WindowHandle = void*;       // HWND

// ---- Process, threads, synchronisation, time, resources -------------------------------------

inline constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;
inline constexpr std::uint32_t kWaitObject0 = 0;
inline constexpr std::uint32_t kWaitTimeout = 258;
inline constexpr std::uint32_t kWaitFailed = 0xFFFFFFFFu;

using ThreadEntry = void (*)(void* argument);

class IProcess {
 public:
  virtual ~IProcess() = default;
  // GetModuleFileNameW(NULL, ...): characters written without the NUL, 0 on failure. A path that
  // does not fit is cut to capacity - 1 characters and NUL-terminated, as Win32 does.
  virtual std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) = 0;
  // LoadStringW from the executable's string table: characters copied without the NUL, 0 when
  // the string does not exist. Copies at most capacity - 1 characters and a NUL.
  virtual int LoadString(std::uint32_t id, char16_t* buffer, int capacity) = 0;
  virtual ThreadId GetCurrentThreadId() = 0;
  // _beginthreadex with the default stack size: a waitable thread handle (close it with
  // ISync::CloseHandle), or nullptr when the thread could not be started.
  virtual Handle BeginThread(ThreadEntry entry, void* argument, ThreadId* threadId) = 0;
};

class ISync {
 public:
  virtual ~ISync() = default;
  // CreateEventW without security attributes. nullptr on failure.
  virtual Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) = 0;
  virtual bool SetEvent(Handle event) = 0;
  virtual bool ResetEvent(Handle event) = 0;
  // Events and thread handles. Returns kWaitObject0, kWaitTimeout or kWaitFailed.
  virtual std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) = 0;
  virtual bool CloseHandle(Handle object) = 0;
  virtual void Sleep(std::uint32_t milliseconds) = 0;
};

// ---- Messages and the hidden device-change window -------------------------------------------

inline constexpr std::uint32_t kWmQuit = 0x0012;
inline constexpr std::uint32_t kWmDeviceChange = 0x0219;

struct Message {  // MSG, the parts the system uses
  WindowHandle window = nullptr;
  std::uint32_t message = 0;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};

// Receives the messages of a window the system creates. lParam of WM_DEVICECHANGE points at the
// broadcast record (DEV_BROADCAST_HDR first) or is 0.
class IWindowHandler {
 public:
  virtual ~IWindowHandler() = default;
  // Returns true when the message was handled; result is then the message's result.
  virtual bool HandleMessage(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                             std::intptr_t* result) = 0;
};

class IMessages {
 public:
  virtual ~IMessages() = default;
  virtual bool PostThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                                 std::intptr_t lParam) = 0;
  virtual void PostQuitMessage(int exitCode) = 0;
  // GetMessageW(msg, NULL, 0, 0): 1 for a message, 0 for WM_QUIT, -1 on failure.
  virtual int GetMessage(Message* message) = 0;
  virtual std::intptr_t DispatchMessage(const Message& message) = 0;
  // A hidden top-level WS_POPUP window named windowName at 0,0 with size 0x0, owned by the
  // calling thread; its messages go to handler, all others to the default window procedure.
  // nullptr on failure.
  virtual WindowHandle CreateHiddenWindow(const char16_t* windowName, IWindowHandler* handler) = 0;
  virtual bool DestroyWindow(WindowHandle window) = 0;
};

// ---- Files, mappings, streams, INI ------------------------------------------------------------

inline constexpr std::uint32_t kGenericRead = 0x80000000u;
inline constexpr std::uint32_t kGenericWrite = 0x40000000u;
inline constexpr std::uint32_t kFileShareRead = 0x1;
inline constexpr std::uint32_t kFileShareWrite = 0x2;
inline constexpr std::uint32_t kOpenExisting = 3;
inline constexpr std::uint32_t kPageReadWrite = 0x04;
inline constexpr std::uint32_t kFileMapWrite = 0x0002;

enum class SeekOrigin { Begin, Current, End };  // SEEK_SET, SEEK_CUR, SEEK_END

class IFiles {
 public:
  virtual ~IFiles() = default;
  // CreateFileW for ordinary files (no security attributes, no template). InvalidHandle() on
  // failure; share mode 0 denies every other open while the handle lives.
  virtual Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                            std::uint32_t creationDisposition, std::uint32_t flags) = 0;
  // CreateFileMappingW(file, NULL, protect, maxHigh, maxLow, NULL). nullptr on failure (a
  // zero-length file with maximum size 0 cannot be mapped).
  virtual Handle CreateFileMapping(Handle file, std::uint32_t protect, std::uint64_t maximumSize) = 0;
  // MapViewOfFile(mapping, access, offsetHigh, offsetLow, bytes); bytes 0 maps the whole
  // mapping. nullptr on failure. *viewSize receives the view's size in bytes (the portable side
  // needs it where Win32 code would query the file size).
  virtual void* MapViewOfFile(Handle mapping, std::uint32_t access, std::uint64_t offset,
                              std::size_t bytes, std::size_t* viewSize) = 0;
  virtual bool UnmapViewOfFile(const void* view) = 0;
  // Closes files and mappings opened here.
  virtual bool CloseHandle(Handle object) = 0;

  // The C runtime's streams: _wfopen(path, mode) for "rb", and _wfsopen(path, mode, _SH_DENYNO)
  // when shareAll is set (the result log opens "wt" so). nullptr on failure.
  virtual void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) = 0;
  virtual std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) = 0;
  // Text-mode streams translate "\n" as the C runtime does; the result log writes no line feed.
  virtual std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) = 0;
  virtual bool SeekStream(void* stream, std::int64_t offset, SeekOrigin origin) = 0;  // fseek == 0
  virtual std::int64_t TellStream(void* stream) = 0;                                  // ftell, -1 on failure
  virtual bool FlushStream(void* stream) = 0;
  virtual bool CloseStream(void* stream) = 0;

  // GetPrivateProfileStringW(section, key, default, buffer, capacity, file): characters copied
  // without the NUL; a value that does not fit is cut to capacity - 1 characters.
  virtual std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                                const char16_t* defaultValue, char16_t* buffer,
                                                std::uint32_t capacity, const char16_t* fileName) = 0;
};

// ---- Devices: SetupAPI, configuration manager, device I/O -------------------------------------

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}

// GUID_DEVINTERFACE_USB_DEVICE {A5DCBF10-6530-11D2-901F-00C04FB951ED}
inline constexpr Guid kGuidDevInterfaceUsbDevice = {
    0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

inline constexpr std::uint32_t kDigcfPresent = 0x02;
inline constexpr std::uint32_t kDigcfDeviceInterface = 0x10;
inline constexpr std::uint32_t kSpdrpHardwareId = 0x01;
inline constexpr std::uint32_t kSpdrpCapabilities = 0x0F;
inline constexpr std::uint32_t kCrSuccess = 0;

// SP_DEVINFO_DATA, the part the system reads.
struct DevInfoData {
  Guid classGuid{};
  DevInst devInst = 0;
  // SP_DEVINFO_DATA.Reserved: the set's own tag for the element, which the property calls need
  // back; the portable side never reads it.
  std::uintptr_t reserved = 0;
};

class IDevices {
 public:
  virtual ~IDevices() = default;
  // SetupDiGetClassDevsW(guid, NULL, NULL, flags): nullptr or InvalidHandle() on failure.
  virtual DevInfoSet SetupDiGetClassDevs(const Guid* classGuid, std::uint32_t flags) = 0;
  virtual bool SetupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData* data) = 0;
  // SetupDiGetDeviceRegistryPropertyW: false when the property is missing or does not fit
  // (*requiredSize then tells the size it needs).
  virtual bool SetupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& data,
                                                std::uint32_t property, std::uint32_t* regType,
                                                std::uint8_t* buffer, std::uint32_t bufferSize,
                                                std::uint32_t* requiredSize) = 0;
  virtual bool SetupDiDestroyDeviceInfoList(DevInfoSet set) = 0;

  // CM_Get_Parent, CM_Get_Child and CM_Get_Device_IDW; kCrSuccess on success.
  virtual std::uint32_t CM_Get_Parent(DevInst* parent, DevInst node) = 0;
  virtual std::uint32_t CM_Get_Child(DevInst* child, DevInst node) = 0;
  virtual std::uint32_t CM_Get_Device_ID(DevInst node, char16_t* buffer, std::uint32_t capacity) = 0;

  // CreateFileW for device paths ("\\.\..." hubs and volumes). InvalidHandle() on failure.
  virtual Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                            std::uint32_t creationDisposition, std::uint32_t flags) = 0;
  // DeviceIoControl, synchronous. *bytesReturned is written on success.
  virtual bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, const void* inBuffer,
                               std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                               std::uint32_t* bytesReturned) = 0;
  virtual bool FlushFileBuffers(Handle device) = 0;
  virtual bool CloseHandle(Handle device) = 0;
};

// ---- Registry (read only) ---------------------------------------------------------------------

inline constexpr std::uint32_t kKeyQueryValue = 0x0001;
inline constexpr std::uint32_t kRegSz = 1;
inline constexpr std::uint32_t kRegBinary = 3;
inline constexpr std::int32_t kErrorSuccess = 0;
inline constexpr std::int32_t kErrorFileNotFound = 2;
inline constexpr std::int32_t kErrorMoreData = 234;

class IRegistry {
 public:
  virtual ~IRegistry() = default;
  // RegOpenKeyExW(HKEY_LOCAL_MACHINE, subKey, 0, access, key).
  virtual std::int32_t RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, RegKey* key) = 0;
  // RegQueryValueExW: *dataSize in bytes in and out; kErrorMoreData when the data does not fit.
  virtual std::int32_t RegQueryValueEx(RegKey key, const char16_t* valueName, std::uint32_t* type,
                                       std::uint8_t* data, std::uint32_t* dataSize) = 0;
  virtual std::int32_t RegCloseKey(RegKey key) = 0;
};

// ---- Volumes and the files on them -------------------------------------------------------------

inline constexpr std::uint32_t kDriveUnknown = 0;
inline constexpr std::uint32_t kDriveNoRootDir = 1;
inline constexpr std::uint32_t kDriveRemovable = 2;
inline constexpr std::uint32_t kDriveFixed = 3;

class IVolumes {
 public:
  virtual ~IVolumes() = default;
  virtual std::uint32_t GetLogicalDrives() = 0;                  // bit 0 = A:
  virtual std::uint32_t GetDriveType(const char16_t* rootPath) = 0;  // "E:" or "E:\"
  // GetDiskFreeSpaceExW(directory, &availableToCaller, &total, NULL).
  virtual bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                                  std::uint64_t* totalBytes) = 0;
  virtual bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) = 0;
  virtual bool DeleteFile(const char16_t* path) = 0;
};

// The platform an engine runs on. Each world (a test, the host, norvane-sim) builds its own and
// passes it in; one platform may mix backends.
struct Platform {
  IProcess& process;
  ISync& sync;
  IMessages& messages;
  IFiles& files;
  IDevices& devices;
  IRegistry& registry;
  IVolumes& volumes;
};

}  // namespace nv::platform
