// SimCore's private state, shared by its source files (SimCore.cpp, SimFiles.cpp, SimIni.cpp).
#pragma once

#include <atomic>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "SimCore.h"
#include "SimFileStore.h"

namespace nv::sim {

// Files open anywhere in this SimCore, for the share rules. Keyed by the host path's canonical text.
class ShareTable {
 public:
  struct Open {
    std::uint32_t access;  // kGenericRead | kGenericWrite, as data access
    std::uint32_t share;   // kFileShareRead | kFileShareWrite
  };
  class Record {
   public:
    Record(ShareTable& table, std::multimap<std::string, Open>::iterator it) : table_(table), it_(it) {}
    ~Record();
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

   private:
    ShareTable& table_;
    std::multimap<std::string, Open>::iterator it_;
  };
  // nullptr when an open file's shares deny this access, or this share denies an open file's access.
  std::shared_ptr<Record> TryOpen(const std::string& key, std::uint32_t access, std::uint32_t share);
  // TryOpen's answer for an open that ends at once, without recording it.
  bool Allows(const std::string& key, std::uint32_t access, std::uint32_t share) const;
  bool IsOpen(const std::string& key) const;
  bool AnyOpenBelow(const std::string& prefix) const;

 private:
  mutable std::mutex mutex_;
  std::multimap<std::string, Open> open_;

  bool AllowsLocked(const std::string& key, std::uint32_t access, std::uint32_t share) const;
};

// A path of the simulated PC as the store names it, and the file's share key.
struct ResolvedPath {
  std::u16string text;
  std::filesystem::path path;  // empty: no file of the store (an unmapped drive, a device path)
  std::string key;
  bool bare = false;  // the text names no folder and no drive: a file name alone
};

struct IniFile;  // a parsed INI file (SimIni.cpp)

struct SimCore::State {
  // ---- Guarded by the clock's mutex ----
  struct Object {
    virtual ~Object() = default;
  };
  struct Event : Object {
    bool manualReset = false;
    bool signalled = false;
    std::u16string name;
  };
  struct Thread : Object {
    platform::ThreadId id = 0;
    bool done = false;
  };
  struct File : Object {
    std::shared_ptr<const ResolvedPath> where;
    std::shared_ptr<ShareTable::Record> share;
    bool readable = false;
    bool writable = false;
    std::shared_ptr<StoreFile> data;
  };
  struct Mapping : Object {
    std::shared_ptr<File> file;
    // The file is in use while the mapping or a view of it lives: it cannot be deleted.
    std::shared_ptr<ShareTable::Record> inUse;
    std::uint64_t size = 0;
    bool writable = false;
  };
  struct View {
    std::shared_ptr<Mapping> mapping;
    std::size_t length = 0;
  };
  struct Stream {
    std::unique_ptr<StoreStream> file;
    bool text = false;
    std::shared_ptr<ShareTable::Record> share;
    std::mutex io;
  };
  struct QueuedMessage {
    platform::Message message;
    std::shared_ptr<std::vector<std::uint8_t>> record;
  };
  struct Queue {
    std::deque<QueuedMessage> messages;
    bool quit = false;
    int quitCode = 0;
    std::shared_ptr<std::vector<std::uint8_t>> current;  // record of the message last retrieved
  };
  struct Window {
    std::u16string name;
    platform::IWindowHandler* handler = nullptr;
    platform::ThreadId owner = 0;
  };

  std::u16string moduleFileName;
  const RcStringTable* strings = &kHostStringTable;
  bool failNextThreadStart = false;
  bool failNextCreateEvent = false;
  std::map<char16_t, std::filesystem::path> drives;  // upper-case letter
  std::map<char16_t, std::u16string> driveCurrentFolders;  // upper-case letter; below the root

  std::map<std::uintptr_t, std::shared_ptr<Object>> handles;
  std::uintptr_t nextHandle = 0x104;
  std::map<std::u16string, std::weak_ptr<Event>> namedEvents;

  std::map<std::thread::id, platform::ThreadId> threadIds;
  platform::ThreadId nextThreadId = 0x1004;
  std::map<platform::ThreadId, Queue> queues;
  std::vector<std::shared_ptr<Thread>> started;
  std::vector<std::thread> osThreads;

  std::map<std::uintptr_t, Window> windows;
  std::uintptr_t nextWindow = 0x10010;
  BroadcastObserver broadcastObserver;

  std::map<const void*, View> views;
  std::map<const void*, std::unique_ptr<Stream>> streams;

  // ---- Own lock ----
  ShareTable shares;
  // Paths resolved lately, while the store's names and the drives stand as they were then (only
  // for a store that can tell, SimFileStore.h): a file's path is asked for at every call on it.
  std::mutex pathsMutex;
  std::uint64_t pathsNamesVersion = 0, pathsDrivesVersion = 0;
  std::vector<std::shared_ptr<const ResolvedPath>> paths;
  std::atomic<std::uint64_t> drivesVersion{0};  // moves with every change of drives or current folders
  // The INI file parsed last, for the reader's next call: a configuration is read key by key.
  // With it, the path it was last read by and the store's ContentVersion then (SimFileStore.h).
  std::mutex iniMutex;
  struct LastIni {
    std::shared_ptr<const IniFile> parse;
    std::shared_ptr<const ResolvedPath> from;
    std::optional<std::uint64_t> version;
  } lastIni;

  // Lock held.
  platform::Handle AddHandle(std::shared_ptr<Object> object) {
    const std::uintptr_t value = nextHandle;
    nextHandle += 4;
    handles.emplace(value, std::move(object));
    return reinterpret_cast<platform::Handle>(value);
  }
  template <class T>
  std::shared_ptr<T> Find(platform::Handle handle) const {
    auto it = handles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == handles.end()) return nullptr;
    return std::dynamic_pointer_cast<T>(it->second);
  }
  // Registers an unknown thread. A thread's queue is made by its first message or window call
  // (GetMessage, PostQuitMessage, PostThreadMessage, CreateHiddenWindow), as in Win32.
  platform::ThreadId CurrentThreadId();
};

// Data access of a CreateFile access mask.
bool AccessReads(std::uint32_t access);
bool AccessWrites(std::uint32_t access);

}  // namespace nv::sim
