// Seam wrappers that print, as it happens, what the engine asks of the simulated PC.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "Explanations.h"
#include "Forwarding.h"
#include "Platform.h"

namespace nv::tools::norvane_sim {

// One line per step, with the PC's time in front; safe from any thread. On a terminal a progress
// line is rewritten in place until the next line replaces it.
class Trace {
 public:
  explicit Trace(std::function<std::uint64_t()> now, std::FILE* out = stdout, bool terminal = false)
      : now_(std::move(now)), out_(out), terminal_(terminal) {}
  void Line(const std::string& who, const std::string& text);
  void Raw(const std::string& line);
  // A line of progress: rewritten in place on a terminal, a line of its own elsewhere.
  void Progress(const std::string& who, const std::string& text);
  bool terminal() const { return terminal_; }

 private:
  std::string Stamp(const std::string& who, const std::string& text) const;

  std::function<std::uint64_t()> now_;
  std::FILE* out_;
  bool terminal_;
  bool progressShown_ = false;
  std::mutex mutex_;
};

std::string Narrow(const char16_t* text);
std::string Narrow(const std::u16string& text);
std::string Hex(std::uint32_t value);

// LoadString is how a status reaches the result log: the id tells the status.
class TracingProcess : public platform::ForwardingProcess {
 public:
  TracingProcess(platform::IProcess& inner, Trace& trace, RunNotes* notes = nullptr)
      : ForwardingProcess(inner), trace_(trace), notes_(notes) {}
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override;
  platform::Handle BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) override;
  // The last status id loaded, 0 when none, and its text.
  std::uint32_t lastStringId() const;
  std::string lastText() const;

 private:
  Trace& trace_;
  RunNotes* notes_;
  mutable std::mutex mutex_;
  std::uint32_t lastId_ = 0;
  std::string lastText_;
};

// How a long wait on the engine's event shows that it is waiting: on a real clock a person watches.
struct WaitProgress {
  bool enabled = false;
  std::uint32_t everyMs = 1000;  // a terminal's line is rewritten this often; elsewhere every tenth time
};

// Waits on the engine's named event.
class TracingSync : public platform::ForwardingSync {
 public:
  TracingSync(platform::ISync& inner, Trace& trace, std::function<std::uint64_t()> now, WaitProgress progress = {})
      : ForwardingSync(inner), trace_(trace), now_(std::move(now)), progress_(progress) {}
  platform::Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override;
  std::uint32_t WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) override;
  bool CloseHandle(platform::Handle object) override;

 private:
  std::uint32_t WaitShowingProgress(platform::Handle object, std::uint32_t milliseconds);

  Trace& trace_;
  std::function<std::uint64_t()> now_;
  WaitProgress progress_;
  std::mutex mutex_;
  platform::Handle deviceEvent_ = nullptr;
};

// Opening the image: the version read ("rb" stream) and the validation (mapping). With
// peekImages the version is read beside the engine, from inner, the first time an image opens.
class TracingFiles : public platform::ForwardingFiles {
 public:
  using HostPathOf = std::function<std::filesystem::path(const std::u16string&)>;
  TracingFiles(platform::IFiles& inner, Trace& trace, RunNotes* notes = nullptr, HostPathOf hostPath = {},
               bool peekImages = true)
      : ForwardingFiles(inner), trace_(trace), notes_(notes), hostPath_(std::move(hostPath)), peekImages_(peekImages) {}
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flags) override;
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override;

 private:
  void Note(const char16_t* path);

  Trace& trace_;
  RunNotes* notes_;
  HostPathOf hostPath_;
  bool peekImages_;
  std::mutex mutex_;
  std::set<std::string> seenImages_;
};

// Detection (hardware IDs and capabilities) and the volume controls of the eject.
class TracingDevices : public platform::ForwardingDevices {
 public:
  TracingDevices(platform::IDevices& inner, Trace& trace) : ForwardingDevices(inner), trace_(trace) {}
  platform::DevInfoSet SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) override;
  bool SetupDiGetDeviceRegistryProperty(platform::DevInfoSet set, const platform::DevInfoData& data,
                                        std::uint32_t property, std::uint32_t* regType, std::uint8_t* buffer,
                                        std::uint32_t bufferSize, std::uint32_t* requiredSize) override;
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flags) override;
  bool DeviceIoControl(platform::Handle device, std::uint32_t ioControlCode, const void* inBuffer, std::uint32_t inSize,
                       void* outBuffer, std::uint32_t outSize, std::uint32_t* bytesReturned) override;
  bool CloseHandle(platform::Handle device) override;

 private:
  Trace& trace_;
  std::mutex mutex_;
  std::map<platform::Handle, std::string> volumes_;  // open volume handles and their drive names
  std::string lastLock_;
};

// Free space, the copy and the delete.
class TracingVolumes : public platform::ForwardingVolumes {
 public:
  TracingVolumes(platform::IVolumes& inner, Trace& trace, RunNotes* notes = nullptr)
      : ForwardingVolumes(inner), trace_(trace), notes_(notes) {}
  bool GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                          std::uint64_t* totalBytes) override;
  bool CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) override;
  bool DeleteFile(const char16_t* path) override;

 private:
  Trace& trace_;
  RunNotes* notes_;
};

}  // namespace nv::tools::norvane_sim
