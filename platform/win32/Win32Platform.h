// The real backend of the seam: every call forwards to the Win32 function of the same name.
//
// This header stays free of <windows.h>, so a world that mixes backends (real files and windows,
// a simulated device) can include it beside portable code.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>

#include "Platform.h"

namespace nv::platform::win32 {

class Win32Platform final : public IProcess,
                            public ISync,
                            public IMessages,
                            public IFiles,
                            public IDevices,
                            public IRegistry,
                            public IVolumes {
 public:
  Win32Platform() = default;
  Win32Platform(const Win32Platform&) = delete;
  Win32Platform& operator=(const Win32Platform&) = delete;

  // Every interface of the platform answered by Windows.
  Platform platform() { return Platform{*this, *this, *this, *this, *this, *this, *this}; }

  // IProcess
  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override;
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override;
  ThreadId GetCurrentThreadId() override;
  Handle BeginThread(ThreadEntry entry, void* argument, ThreadId* threadId) override;

  // ISync
  Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override;
  bool SetEvent(Handle event) override;
  bool ResetEvent(Handle event) override;
  std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) override;
  // Also IFiles::CloseHandle and IDevices::CloseHandle: one CloseHandle for every kernel handle.
  bool CloseHandle(Handle object) override;
  void Sleep(std::uint32_t milliseconds) override;

  // IMessages
  bool PostThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  int GetMessage(Message* message) override;
  std::intptr_t DispatchMessage(const Message& message) override;
  WindowHandle CreateHiddenWindow(const char16_t* windowName, IWindowHandler* handler) override;
  bool DestroyWindow(WindowHandle window) override;

  // IFiles; CreateFile is also IDevices::CreateFile.
  Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t creationDisposition, std::uint32_t flags) override;
  Handle CreateFileMapping(Handle file, std::uint32_t protect, std::uint64_t maximumSize) override;
  void* MapViewOfFile(Handle mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes,
                      std::size_t* viewSize) override;
  bool UnmapViewOfFile(const void* view) override;
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override;
  std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) override;
  std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) override;
  bool SeekStream(void* stream, std::int64_t offset, SeekOrigin origin) override;
  std::int64_t TellStream(void* stream) override;
  bool FlushStream(void* stream) override;
  bool CloseStream(void* stream) override;
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                        const char16_t* defaultValue, char16_t* buffer,
                                        std::uint32_t capacity, const char16_t* fileName) override;

  // IDevices
  DevInfoSet SetupDiGetClassDevs(const Guid* classGuid, std::uint32_t flags) override;
  bool SetupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData* data) override;
  bool SetupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& data,
                                        std::uint32_t property, std::uint32_t* regType,
                                        std::uint8_t* buffer, std::uint32_t bufferSize,
                                        std::uint32_t* requiredSize) override;
  bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override;
  std::uint32_t CM_Get_Parent(DevInst* parent, DevInst node) override;
  std::uint32_t CM_Get_Child(DevInst* child, DevInst node) override;
  std::uint32_t CM_Get_Device_ID(DevInst node, char16_t* buffer, std::uint32_t capacity) override;
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, const void* inBuffer,
                       std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                       std::uint32_t* bytesReturned) override;
  bool FlushFileBuffers(Handle device) override;

  // IRegistry
  std::int32_t RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, RegKey* key) override;
  std::int32_t RegQueryValueEx(RegKey key, const char16_t* valueName, std::uint32_t* type,
                               std::uint8_t* data, std::uint32_t* dataSize) override;
  std::int32_t RegCloseKey(RegKey key) override;

  // IVolumes
  std::uint32_t GetLogicalDrives() override;
  std::uint32_t GetDriveType(const char16_t* rootPath) override;
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override;
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override;
  bool DeleteFile(const char16_t* path) override;

 private:
  // Win32 has no call that tells a mapping's size; MapViewOfFile's viewSize needs it, so each
  // mapping's size is noted when it is created and forgotten when it is closed.
  std::mutex mappingsMutex_;
  std::map<Handle, std::uint64_t> mappingSizes_;
};

}  // namespace nv::platform::win32
