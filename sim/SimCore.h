// The simulated PC's core: process, threads, events, messages, windows, files, streams and INI reading.
//
// One SimCore is one simulated process on one clock. It answers nv::IProcess, nv::ISync,
// nv::IMessages and nv::IFiles as Win32 does. The PC's files live in a store (SimFileStore.h): the
// host's folders unless Options::files asks for memory. A path with a drive letter goes to the
// folder mapped for that letter (MapDrive), any other path is a path of the store as it is written
// (on the host store, a host path), and a backslash separates components either way. The rules
// (share modes, dispositions, read-only files, text mode, INI parsing) are SimCore's, the same
// for both stores. The constructing thread is a participant of the clock until the SimCore is
// destroyed; the destructor waits (in virtual time) for the threads started through BeginThread,
// so a thread that never ends makes it report a simulated deadlock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Platform.h"
#include "SimCoreStrings.h"
#include "SimFileStore.h"
#include "Utf8Text.h"
#include "VirtualClock.h"

namespace nv::sim {

// The host executable's string table, generated from host/app/Strings.rc.
extern const RcStringTable kHostStringTable;

// UTF-16 <-> UTF-8 (unpaired surrogates become U+FFFD).
using nv::ToUtf8;
std::u16string FromUtf8(std::string_view text);
// Windows-1252 bytes to UTF-16 (the ANSI code page of the simulated PC).
std::u16string FromAnsi(std::string_view bytes);

struct ResolvedPath;  // SimCoreState.h

class SimCore : public platform::IProcess, public platform::ISync, public platform::IMessages, public platform::IFiles {
 public:
  struct Options {
    bool realtime = false;
    double speed = 1.0;  // realtime mode: virtual milliseconds per real millisecond
    FileStoreKind files = FileStoreKind::Host;
  };

  SimCore();
  explicit SimCore(const Options& options);
  ~SimCore() override;
  SimCore(const SimCore&) = delete;
  SimCore& operator=(const SimCore&) = delete;

  platform::IProcess& processApi() { return *this; }
  platform::ISync& syncApi() { return *this; }
  platform::IMessages& messagesApi() { return *this; }
  platform::IFiles& filesApi() { return *this; }
  VirtualClock& clock() { return clock_; }
  // Where the files live; the device side shares it (SimPC hands it over).
  FileStore& store() { return *store_; }
  const std::shared_ptr<FileStore>& sharedStore() const { return store_; }

  // ---- Set-up and knobs ----

  // The executable's path as GetModuleFileName reports it; empty makes GetModuleFileName fail.
  void SetModuleFileName(std::u16string path);
  // Sets the executable to <folder>\Norvane.exe, folder written as a path of the simulated PC.
  void SetExecutableFolder(const std::filesystem::path& folder);
  // The string table LoadString reads (default kHostStringTable); nullptr: no strings at all.
  void SetStringTable(const RcStringTable* table);
  void FailNextThreadStart();  // the next BeginThread returns nullptr
  void FailNextCreateEvent();  // the next CreateEvent returns nullptr

  // ---- Paths ----

  // Drive letter (either case) backed by a host folder; remapping replaces the folder.
  void MapDrive(char16_t letter, const std::filesystem::path& folder);
  void UnmapDrive(char16_t letter);
  // The folder behind a letter, empty when unmapped.
  std::filesystem::path DriveFolder(char16_t letter) const;
  // The letters A to Z that have a folder, A as bit 0 (GetLogicalDrives' mask).
  std::uint32_t MappedDrives() const;
  // The current folder of a drive, below its root ("sub\\dir"; empty: the root, as for every drive
  // the process has not made current). A drive-relative path such as "E:fw.mi4" starts there, as
  // Windows starts it from the drive's current directory.
  void SetDriveCurrentFolder(char16_t letter, std::u16string folder);
  std::u16string DriveCurrentFolder(char16_t letter) const;
  // A path of the simulated PC as a path of the store; empty for an unmapped drive letter, a device
  // path ("\\.\", "\\?\") or an empty text.
  std::filesystem::path HostPath(const std::u16string& path) const;
  std::filesystem::path HostPath(const char16_t* path) const;
  // A path of the store written as the simulated PC writes it (backslashes, no drive letter).
  static std::u16string ToSimPath(const std::filesystem::path& hostPath);

  // ---- The store's files, for the volume layer ----

  // CopyFileW and DeleteFileW on the PC's paths, with the share rules of the files open here:
  // copying needs the source readable under its open shares and the target writable; deleting
  // fails while the file is open, when it is read-only or missing.
  bool CopyHostFile(const std::u16string& existing, const std::u16string& target, bool failIfExists);
  bool DeleteHostFile(const std::u16string& path);
  // True while a handle, mapping or stream is open on a file at or below this path of the store.
  bool HasOpenFiles(const std::filesystem::path& hostFolder) const;

  // ---- Windows and broadcasts ----

  // Posts message to every top-level window's owning thread; each copy of the record lives until
  // that thread's next GetMessage (lParam points at it; 0 when record is null).
  void Broadcast(std::uint32_t message, std::uintptr_t wParam, const void* record, std::size_t size);
  using BroadcastObserver =
      std::function<void(std::uint32_t message, std::uintptr_t wParam, const std::vector<std::uint8_t>& record)>;
  void SetBroadcastObserver(BroadcastObserver observer);  // called before delivery, lock not held
  std::vector<platform::WindowHandle> TopLevelWindows() const;
  std::u16string WindowName(platform::WindowHandle window) const;

  // ---- nv::IProcess ----
  std::uint32_t GetModuleFileName(char16_t* buffer, std::uint32_t capacity) override;
  int LoadString(std::uint32_t id, char16_t* buffer, int capacity) override;
  platform::ThreadId GetCurrentThreadId() override;
  platform::Handle BeginThread(platform::ThreadEntry entry, void* argument, platform::ThreadId* threadId) override;

  // ---- nv::ISync ----
  platform::Handle CreateEvent(bool manualReset, bool initialState, const char16_t* name) override;
  bool SetEvent(platform::Handle event) override;
  bool ResetEvent(platform::Handle event) override;
  std::uint32_t WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) override;
  bool CloseHandle(platform::Handle object) override;  // also nv::IFiles::CloseHandle
  void Sleep(std::uint32_t milliseconds) override;

  // ---- nv::IMessages ----
  bool PostThreadMessage(platform::ThreadId thread, std::uint32_t message, std::uintptr_t wParam,
                         std::intptr_t lParam) override;
  void PostQuitMessage(int exitCode) override;
  int GetMessage(platform::Message* message) override;
  std::intptr_t DispatchMessage(const platform::Message& message) override;
  platform::WindowHandle CreateHiddenWindow(const char16_t* windowName, platform::IWindowHandler* handler) override;
  bool DestroyWindow(platform::WindowHandle window) override;

  // ---- nv::IFiles ----
  platform::Handle CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                        std::uint32_t creationDisposition, std::uint32_t flags) override;
  platform::Handle CreateFileMapping(platform::Handle file, std::uint32_t protect, std::uint64_t maximumSize) override;
  void* MapViewOfFile(platform::Handle mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes,
                      std::size_t* viewSize) override;
  bool UnmapViewOfFile(const void* view) override;
  void* OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) override;
  std::size_t ReadStream(void* stream, void* buffer, std::size_t bytes) override;
  std::size_t WriteStream(void* stream, const void* buffer, std::size_t bytes) override;
  bool SeekStream(void* stream, std::int64_t offset, platform::SeekOrigin origin) override;
  std::int64_t TellStream(void* stream) override;
  bool FlushStream(void* stream) override;
  bool CloseStream(void* stream) override;
  std::uint32_t GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                        const char16_t* defaultValue, char16_t* buffer,
                                        std::uint32_t capacity, const char16_t* fileName) override;

  struct State;  // opaque; defined by the sim's own sources

 private:
  // HostPath with the file's share key, kept while the store's names and the drives stand.
  std::shared_ptr<const ResolvedPath> Resolve(std::u16string_view path) const;
  std::shared_ptr<const ResolvedPath> Resolve(const char16_t* path) const;  // null: no path
  std::filesystem::path ResolveNow(const std::u16string& path) const;

  VirtualClock clock_;
  std::shared_ptr<FileStore> store_;
  std::unique_ptr<State> state_;
};

}  // namespace nv::sim
