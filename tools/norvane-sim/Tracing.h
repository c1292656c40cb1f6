// Seam wrappers that print, as it happens, what the engine asks of the simulated PC.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Platform.h"

namespace nvsim {

// One line per step, with the PC's time in front; safe from any thread.
class Trace {
 public:
  explicit Trace(std::function<std::uint64_t()> now) : now_(std::move(now)) {}
  void Line(const std::string& who, const std::string& text);
  void Raw(const std::string& line);

 private:
  std::function<std::uint64_t()> now_;
  std::mutex mutex_;
};

std::string Narrow(const char16_t* text);
std::string Narrow(const std::u16string& text);
std::string Hex(std::uint32_t value);

// LoadString is how a status reaches the result log: the id tells the status.
class TracingProcess : public nv::IProcess {
 public:
  TracingProcess(nv::IProcess& inner, Trace& trace) : inner_(inner), trace_(trace) {}
  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override {
    return inner_.GetModuleFileName(buffer, capacity);
  }
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override;
  nv::ThreadId GetCurrentThreadId() override { return inner_.GetCurrentThreadId(); }
  nv::Handle BeginThread(nv::ThreadEntry entry, void* argument, nv::ThreadId* threadId) override;
  // The last status id loaded, 0 when none.
  std::uint32_t lastStringId() const;

 private:
  nv::IProcess& inner_;
  Trace& trace_;
  mutable std::mutex mutex_;
  std::uint32_t lastId_ = 0;
};

// Waits on the engine's named event.
class TracingSync : public nv::ISync {
 public:
  TracingSync(nv::ISync& inner, Trace& trace, std::function<std::uint64_t()> now)
      : inner_(inner), trace_(trace), now_(std::move(now)) {}
  nv::Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override;
  bool SetEvent(nv::Handle event) override { return inner_.SetEvent(event); }
  bool ResetEvent(nv::Handle event) override { return inner_.ResetEvent(event); }
  std::uint32_t WaitForSingleObject(nv::Handle object, std::uint32_t milliseconds) override;
  bool CloseHandle(nv::Handle object) override;
  void Sleep(std::uint32_t milliseconds) override { inner_.Sleep(milliseconds); }

 private:
  nv::ISync& inner_;
  Trace& trace_;
  std::function<std::uint64_t()> now_;
  std::mutex mutex_;
  nv::Handle deviceEvent_ = nullptr;
};

// Opening the image: the version read ("rb" stream) and the validation (mapping).
class TracingFiles : public nv::IFiles {
 public:
  TracingFiles(nv::IFiles& inner, Trace& trace) : inner_(inner), trace_(trace) {}
  nv::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flags) override;
  nv::Handle CreateFileMapping(nv::Handle file, std::uint32_t protect, std::uint64_t maximumSize) override {
    return inner_.CreateFileMapping(file, protect, maximumSize);
  }
  void* MapViewOfFile(nv::Handle mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes,
                      std::size_t* viewSize) override {
    return inner_.MapViewOfFile(mapping, access, offset, bytes, viewSize);
  }
  bool UnmapViewOfFile(const void* view) override { return inner_.UnmapViewOfFile(view); }
  bool CloseHandle(nv::Handle object) override { return inner_.CloseHandle(object); }
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override;
  std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) override {
    return inner_.ReadStream(stream, buffer, bytes);
  }
  std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) override {
    return inner_.WriteStream(stream, buffer, bytes);
  }
  bool SeekStream(void* stream, std::int64_t offset, nv::SeekOrigin origin) override {
    return inner_.SeekStream(stream, offset, origin);
  }
  std::int64_t TellStream(void* stream) override { return inner_.TellStream(stream); }
  bool FlushStream(void* stream) override { return inner_.FlushStream(stream); }
  bool CloseStream(void* stream) override { return inner_.CloseStream(stream); }
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                        char16_t* buffer, std::uint32_t capacity,
                                        const char16_t* fileName) override {
    return inner_.GetPrivateProfileString(section, key, defaultValue, buffer, capacity, fileName);
  }

 private:
  nv::IFiles& inner_;
  Trace& trace_;
  std::mutex mutex_;
  std::set<std::string> seenImages_;
};

// Detection (hardware IDs and capabilities) and the volume controls of the eject.
class TracingDevices : public nv::IDevices {
 public:
  TracingDevices(nv::IDevices& inner, Trace& trace) : inner_(inner), trace_(trace) {}
  nv::DevInfoSet SetupDiGetClassDevs(const nv::Guid* classGuid, std::uint32_t flags) override;
  bool SetupDiEnumDeviceInfo(nv::DevInfoSet set, std::uint32_t index, nv::DevInfoData* data) override {
    return inner_.SetupDiEnumDeviceInfo(set, index, data);
  }
  bool SetupDiGetDeviceRegistryProperty(nv::DevInfoSet set, const nv::DevInfoData& data, std::uint32_t property,
                                        std::uint32_t* regType, std::uint8_t* buffer, std::uint32_t bufferSize,
                                        std::uint32_t* requiredSize) override;
  bool SetupDiDestroyDeviceInfoList(nv::DevInfoSet set) override { return inner_.SetupDiDestroyDeviceInfoList(set); }
  std::uint32_t CM_Get_Parent(nv::DevInst* parent, nv::DevInst node) override {
    return inner_.CM_Get_Parent(parent, node);
  }
  std::uint32_t CM_Get_Child(nv::DevInst* child, nv::DevInst node) override { return inner_.CM_Get_Child(child, node); }
  std::uint32_t CM_Get_Device_ID(nv::DevInst node, char16_t* buffer, std::uint32_t capacity) override {
    return inner_.CM_Get_Device_ID(node, buffer, capacity);
  }
  nv::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flags) override;
  bool DeviceIoControl(nv::Handle device, std::uint32_t ioControlCode, const void* inBuffer, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  bool FlushFileBuffers(nv::Handle device) override { return inner_.FlushFileBuffers(device); }
  bool CloseHandle(nv::Handle device) override;

 private:
  nv::IDevices& inner_;
  Trace& trace_;
  std::mutex mutex_;
  std::map<nv::Handle, std::string> volumes_;  // open volume handles and their drive names
  std::string lastLock_;
};

// Free space, the copy and the delete.
class TracingVolumes : public nv::IVolumes {
 public:
  TracingVolumes(nv::IVolumes& inner, Trace& trace) : inner_(inner), trace_(trace) {}
  std::uint32_t GetLogicalDrives() override { return inner_.GetLogicalDrives(); }
  std::uint32_t GetDriveType(const char16_t* rootPath) override { return inner_.GetDriveType(rootPath); }
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override;
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override;
  bool DeleteFile(const char16_t* path) override;

 private:
  nv::IVolumes& inner_;
  Trace& trace_;
};

}  // namespace nvsim
