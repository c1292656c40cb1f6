// Forwarding bases for decorating a platform interface: each passes every call to the one it wraps.
//
// A decorator (a test's hostile device layer, a tool's tracer, a recorder) derives from the base of
// its interface and overrides only the calls it changes or watches; inner() is the wrapped one.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform.h"

namespace nv::platform {

// Pass-through implementations of the platform interfaces, one base for each, so that a decorator
// need not write out the calls it leaves alone. A call arrives through the interface's virtual
// method and goes to the wrapped object with the same arguments, on the same thread, and the
// result comes back unchanged. The bases keep no state but a reference: they do not own the
// wrapped object, which must outlive them. A new pure virtual in an interface needs a forwarder
// here, or the base becomes abstract and its decorators stop compiling.
class ForwardingProcess : public IProcess {
 public:
  explicit ForwardingProcess(IProcess& inner) : inner_(inner) {}
  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override {
    return inner_.GetModuleFileName(buffer, capacity);
  }
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override {
    return inner_.LoadString(id, buffer, capacity);
  }
  ThreadId GetCurrentThreadId() override { return inner_.GetCurrentThreadId(); }
  // The new thread runs entry directly, not through this object. A decorator that wants to see the
  // thread start or end must pass its own entry and argument here.
  Handle BeginThread(ThreadEntry entry, void* argument, ThreadId* threadId) override {
    return inner_.BeginThread(entry, argument, threadId);
  }
  IProcess& inner() const { return inner_; }

 private:
  IProcess& inner_;
};

// Thread handles from IProcess::BeginThread are also waited on and closed through this interface.
// A decorator of IProcess that substitutes its own handles therefore needs a matching one here to
// translate them back.
class ForwardingSync : public ISync {
 public:
  explicit ForwardingSync(ISync& inner) : inner_(inner) {}
  Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override {
    return inner_.CreateEvent(manualReset, initialState, name);
  }
  bool SetEvent(Handle event) override { return inner_.SetEvent(event); }
  bool ResetEvent(Handle event) override { return inner_.ResetEvent(event); }
  // Blocks the calling thread for as long as the wrapped wait does, with kInfinite possibly for
  // good. An override that holds a lock across this call can deadlock with the thread that would
  // signal the object.
  std::uint32_t WaitForSingleObject(Handle object, std::uint32_t milliseconds) override {
    return inner_.WaitForSingleObject(object, milliseconds);
  }
  bool CloseHandle(Handle object) override { return inner_.CloseHandle(object); }
  void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }
  ISync& inner() const { return inner_; }

 private:
  ISync& inner_;
};

// Carries thread messages and the hidden window's life. Only calls made through this interface
// pass here; what the wrapped object does internally is not seen.
class ForwardingMessages : public IMessages {
 public:
  explicit ForwardingMessages(IMessages& inner) : inner_(inner) {}
  bool PostThreadMessage(ThreadId thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) override {
    return inner_.PostThreadMessage(thread, message, wParam, lParam);
  }
  void PostQuitMessage(int exitCode) override { inner_.PostQuitMessage(exitCode); }
  // The result has three values, so it stays an int: narrowed to bool, the -1 of a failure would
  // look like a message.
  int GetMessage(Message* message) override { return inner_.GetMessage(message); }
  std::intptr_t DispatchMessage(const Message& message) override { return inner_.DispatchMessage(message); }
  // The handler goes to the wrapped object as it is, so window messages reach it without passing
  // through this class. To watch them, override this call and pass a handler that relays to the
  // original, kept alive as long as the window.
  WindowHandle CreateHiddenWindow(const char16_t* windowName, IWindowHandler* handler) override {
    return inner_.CreateHiddenWindow(windowName, handler);
  }
  bool DestroyWindow(WindowHandle window) override { return inner_.DestroyWindow(window); }
  IMessages& inner() const { return inner_; }

 private:
  IMessages& inner_;
};

// Covers three kinds of resource with separate closing calls: handles, views and streams. An
// override that returns a substitute for one of them must also override the calls that later take
// it, or the wrapped object receives a value it did not issue.
class ForwardingFiles : public IFiles {
 public:
  explicit ForwardingFiles(IFiles& inner) : inner_(inner) {}
  Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t creationDisposition, std::uint32_t flags) override {
    return inner_.CreateFile(path, access, shareMode, creationDisposition, flags);
  }
  Handle CreateFileMapping(Handle file, std::uint32_t protect, std::uint64_t maximumSize) override {
    return inner_.CreateFileMapping(file, protect, maximumSize);
  }
  // viewSize is filled by the wrapped object. An override that supplies its own view must set it
  // too, since callers take the length of the data from it.
  void* MapViewOfFile(Handle mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes,
                      std::size_t* viewSize) override {
    return inner_.MapViewOfFile(mapping, access, offset, bytes, viewSize);
  }
  bool UnmapViewOfFile(const void* view) override { return inner_.UnmapViewOfFile(view); }
  bool CloseHandle(Handle object) override { return inner_.CloseHandle(object); }
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override {
    return inner_.OpenStream(path, mode, shareAll);
  }
  // A short count passes through as it is. ReadImageVersionBlock compares the count with the full
  // size, so an override that returns one byte less makes the image's version unreadable.
  std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) override {
    return inner_.ReadStream(stream, buffer, bytes);
  }
  std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) override {
    return inner_.WriteStream(stream, buffer, bytes);
  }
  bool SeekStream(void* stream, std::int64_t offset, SeekOrigin origin) override {
    return inner_.SeekStream(stream, offset, origin);
  }
  std::int64_t TellStream(void* stream) override { return inner_.TellStream(stream); }
  bool FlushStream(void* stream) override { return inner_.FlushStream(stream); }
  bool CloseStream(void* stream) override { return inner_.CloseStream(stream); }
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                        char16_t* buffer, std::uint32_t capacity, const char16_t* fileName) override {
    return inner_.GetPrivateProfileString(section, key, defaultValue, buffer, capacity, fileName);
  }
  IFiles& inner() const { return inner_; }

 private:
  IFiles& inner_;
};

// Has its own CreateFile and CloseHandle, apart from those of ForwardingFiles: a device handle
// opened here must be closed here, and a tracer of file handles does not see it.
class ForwardingDevices : public IDevices {
 public:
  explicit ForwardingDevices(IDevices& inner) : inner_(inner) {}
  DevInfoSet SetupDiGetClassDevs(const Guid* classGuid, std::uint32_t flags) override {
    return inner_.SetupDiGetClassDevs(classGuid, flags);
  }
  bool SetupDiEnumDeviceInfo(DevInfoSet set, std::uint32_t index, DevInfoData* data) override {
    return inner_.SetupDiEnumDeviceInfo(set, index, data);
  }
  // data must be the element as SetupDiEnumDeviceInfo filled it, because its reserved tag
  // identifies it to the set. On false, requiredSize may carry the size for a second try, so an
  // override should keep it intact.
  bool SetupDiGetDeviceRegistryProperty(DevInfoSet set, const DevInfoData& data, std::uint32_t property,
                                        std::uint32_t* regType, std::uint8_t* buffer, std::uint32_t bufferSize,
                                        std::uint32_t* requiredSize) override {
    return inner_.SetupDiGetDeviceRegistryProperty(set, data, property, regType, buffer, bufferSize, requiredSize);
  }
  bool SetupDiDestroyDeviceInfoList(DevInfoSet set) override { return inner_.SetupDiDestroyDeviceInfoList(set); }
  // The configuration manager calls return a code in which 0 is success, unlike the bool calls
  // around them; an override that injects a failure must return a nonzero value.
  std::uint32_t CM_Get_Parent(DevInst* parent, DevInst node) override { return inner_.CM_Get_Parent(parent, node); }
  std::uint32_t CM_Get_Child(DevInst* child, DevInst node) override { return inner_.CM_Get_Child(child, node); }
  std::uint32_t CM_Get_Device_ID(DevInst node, char16_t* buffer, std::uint32_t capacity) override {
    return inner_.CM_Get_Device_ID(node, buffer, capacity);
  }
  Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                    std::uint32_t creationDisposition, std::uint32_t flags) override {
    return inner_.CreateFile(path, access, shareMode, creationDisposition, flags);
  }
  // bytesReturned is written on success, so an override that logs it should test the result first.
  bool DeviceIoControl(Handle device, std::uint32_t ioControlCode, const void* inBuffer, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override {
    return inner_.DeviceIoControl(device, ioControlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
  }
  bool FlushFileBuffers(Handle device) override { return inner_.FlushFileBuffers(device); }
  bool CloseHandle(Handle device) override { return inner_.CloseHandle(device); }
  IDevices& inner() const { return inner_; }

 private:
  IDevices& inner_;
};

// These calls return Win32 error codes, with kErrorSuccess being 0, so a result tested as a bool
// reads backwards.
class ForwardingRegistry : public IRegistry {
 public:
  explicit ForwardingRegistry(IRegistry& inner) : inner_(inner) {}
  std::int32_t RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, RegKey* key) override {
    return inner_.RegOpenLocalMachineKey(subKey, access, key);
  }
  // dataSize goes in as the buffer's capacity and comes out as the data's size. An override that
  // needs the capacity must copy it before forwarding.
  std::int32_t RegQueryValueEx(RegKey key, const char16_t* valueName, std::uint32_t* type, std::uint8_t* data,
                               std::uint32_t* dataSize) override {
    return inner_.RegQueryValueEx(key, valueName, type, data, dataSize);
  }
  std::int32_t RegCloseKey(RegKey key) override { return inner_.RegCloseKey(key); }
  IRegistry& inner() const { return inner_; }

 private:
  IRegistry& inner_;
};

// CopyFile and DeleteFile change real files if the wrapped object does; a decorator meant for a
// dry run must override both.
class ForwardingVolumes : public IVolumes {
 public:
  explicit ForwardingVolumes(IVolumes& inner) : inner_(inner) {}
  std::uint32_t GetLogicalDrives() override { return inner_.GetLogicalDrives(); }
  std::uint32_t GetDriveType(const char16_t* rootPath) override { return inner_.GetDriveType(rootPath); }
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override {
    return inner_.GetDiskFreeSpaceEx(directory, freeBytesAvailableToCaller, totalBytes);
  }
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override {
    return inner_.CopyFile(existing, target, failIfExists);
  }
  bool DeleteFile(const char16_t* path) override { return inner_.DeleteFile(path); }
  IVolumes& inner() const { return inner_; }

 private:
  IVolumes& inner_;
};

}  // namespace nv::platform
