// The steps a conformance case is written in: seam calls whose answers go into a transcript, and the host-side set-up around them.
//
// A case makes its calls through Steps and the transcript ("ok, fail, names a.bin") is compared
// with the row's expected answer, so one row reads as the sequence of calls and what they gave.
// Handles a case leaves open are closed when its Steps ends, the last opened first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ConformanceWorld.h"
#include "Platform.h"

namespace nv::tests::conformance {

namespace fs = std::filesystem;

// Access, share and disposition values of CreateFileW that the rows use beyond the seam's own.
inline constexpr std::uint32_t R = platform::kGenericRead;
inline constexpr std::uint32_t W = platform::kGenericWrite;
inline constexpr std::uint32_t RW = R | W;
inline constexpr std::uint32_t kReadAttributes = 0x0080;  // FILE_READ_ATTRIBUTES
inline constexpr std::uint32_t kShareNone = 0;
inline constexpr std::uint32_t kShareRead = platform::kFileShareRead;
inline constexpr std::uint32_t kShareWrite = platform::kFileShareWrite;
inline constexpr std::uint32_t kShareReadWrite = kShareRead | kShareWrite;
inline constexpr std::uint32_t kShareDelete = 0x4;
inline constexpr std::uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenExisting = platform::kOpenExisting,
                               kOpenAlways = 4, kTruncateExisting = 5;
inline constexpr std::uint32_t kBackupSemantics = 0x02000000;  // FILE_FLAG_BACKUP_SEMANTICS
inline constexpr std::uint32_t kPageReadOnly = 0x02, kPageReadWrite = platform::kPageReadWrite;
inline constexpr std::uint32_t kFileMapRead = 0x0004, kFileMapWrite = platform::kFileMapWrite;

// Bytes as a transcript shows them: printable ASCII as it is, \r \n and \xHH for the rest.
inline std::string Shown(const std::string& bytes) {
  std::string out;
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c >= 0x20 && c < 0x7F && c != '\\') out += static_cast<char>(c);
    else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

inline std::u16string Widen(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

class Steps {
 public:
  explicit Steps(World& world) : p(world.platform()), world_(world) {}
  ~Steps() {
    for (auto it = open_.rbegin(); it != open_.rend(); ++it) Release(*it);
  }
  Steps(const Steps&) = delete;
  Steps& operator=(const Steps&) = delete;

  World& world() { return world_; }
  std::string transcript() const { return transcript_; }
  void Note(const std::string& text) { transcript_ += (transcript_.empty() ? "" : ", ") + text; }
  void Ok(bool done) { Note(done ? "ok" : "fail"); }

  // ---- Names ----

  // The case's folder joined with a relative name written with backslashes ("sub\\a.bin").
  std::u16string Path(const std::string& name) const {
    return name.empty() ? world_.folder() : world_.folder() + u"\\" + Widen(name);
  }
  fs::path HostPath(const std::string& name) const {
    fs::path path = world_.hostFolder();
    std::size_t start = 0;
    while (start <= name.size()) {
      const std::size_t end = std::min(name.find('\\', start), name.size());
      if (end > start) path /= name.substr(start, end - start);
      start = end + 1;
    }
    return path;
  }

  // ---- Host-side set-up and inspection ----

  void Make(const std::string& name, const std::string& bytes = "data") { world_.MakeFile(HostPath(name), bytes); }
  void MakeFolder(const std::string& name) { world_.MakeFolder(HostPath(name)); }
  void MakeReadOnly(const std::string& name) { world_.MakeReadOnly(HostPath(name)); }
  std::string Contents(const std::string& name) const { return world_.FileBytes(HostPath(name)).value_or(""); }
  // Notes every name below the case's folder, in order, folders with a trailing backslash.
  void Names() {
    const std::vector<std::string> names = world_.NamesBelow(world_.hostFolder());
    std::string line = "names";
    for (const std::string& name : names) line += " " + name;
    Note(names.empty() ? "no names" : line);
  }
  // Notes a file's bytes, or "none".
  void Bytes(const std::string& name) {
    const std::optional<std::string> bytes = world_.FileBytes(HostPath(name));
    Note(bytes ? "\"" + Shown(*bytes) + "\"" : "none");
  }

  // ---- Files ----

  // CreateFile; notes ok or fail. Returns the slot of the handle (-1 on failure).
  int Open(const std::string& name, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
           std::uint32_t flags = 0) {
    return OpenPath(Path(name), access, share, disposition, flags);
  }
  int OpenPath(const std::u16string& path, std::uint32_t access, std::uint32_t share, std::uint32_t disposition,
               std::uint32_t flags = 0) {
    const platform::Handle file = p.files.CreateFile(path.c_str(), access, share, disposition, flags);
    Ok(platform::IsValid(file));
    return Keep(Kind::Kernel, platform::IsValid(file) ? file : nullptr);
  }
  int Map(int fileSlot, std::uint32_t protect, std::uint64_t maximumSize = 0) {
    const platform::Handle mapping = p.files.CreateFileMapping(Value(fileSlot), protect, maximumSize);
    Ok(mapping != nullptr);
    return Keep(Kind::Kernel, mapping);
  }
  // MapViewOfFile; notes the view's size ("view 4") or fail.
  int View(int mappingSlot, std::uint32_t access, std::uint64_t offset = 0, std::size_t bytes = 0) {
    std::size_t size = 0;
    void* view = p.files.MapViewOfFile(Value(mappingSlot), access, offset, bytes, &size);
    Note(view ? "view " + std::to_string(size) : "fail");
    return Keep(Kind::View, view);
  }
  char* ViewBytes(int viewSlot) { return static_cast<char*>(Value(viewSlot)); }

  // ---- Streams ----

  int Stream(const std::string& name, const char16_t* mode, bool shareAll = false) {
    void* stream = p.files.OpenStream(Path(name).c_str(), mode, shareAll);
    Ok(stream != nullptr);
    return Keep(Kind::Stream, stream);
  }
  // Reads up to bytes and notes what came ("read \"ab\"").
  void Read(int streamSlot, std::size_t bytes) {
    std::string buffer(bytes, '\0');
    const std::size_t got = Value(streamSlot) ? p.files.ReadStream(Value(streamSlot), buffer.data(), bytes) : 0;
    Note("read \"" + Shown(buffer.substr(0, got)) + "\"");
  }
  void Write(int streamSlot, const std::string& bytes) {
    const std::size_t put =
        Value(streamSlot) ? p.files.WriteStream(Value(streamSlot), bytes.data(), bytes.size()) : 0;
    Note("wrote " + std::to_string(put));
  }
  void Seek(int streamSlot, std::int64_t offset, platform::SeekOrigin origin) {
    Ok(Value(streamSlot) && p.files.SeekStream(Value(streamSlot), offset, origin));
  }
  void Tell(int streamSlot) {
    Note("at " + std::to_string(Value(streamSlot) ? p.files.TellStream(Value(streamSlot)) : -1));
  }

  // ---- Copy and delete ----

  void Copy(const std::string& from, const std::string& to, bool failIfExists) {
    Ok(p.volumes.CopyFile(Path(from).c_str(), Path(to).c_str(), failIfExists));
  }
  void Delete(const std::string& name) { Ok(p.volumes.DeleteFile(Path(name).c_str())); }

  // ---- Handles ----

  // Events and threads, closed through ISync.
  int KeepSync(platform::Handle handle) { return Keep(Kind::Sync, handle); }
  platform::Handle Handle(int slot) const { return Value(slot); }
  // Closes a slot's handle, view or stream now; notes nothing. The result is the close call's.
  bool Close(int slot) {
    if (slot < 0 || slot >= static_cast<int>(open_.size()) || open_[slot].value == nullptr) return false;
    const bool closed = Release(open_[slot]);
    open_[slot].value = nullptr;
    return closed;
  }

  platform::Platform& p;

 private:
  enum class Kind { Kernel, View, Stream, Sync };
  struct Slot {
    Kind kind;
    void* value;
  };
  int Keep(Kind kind, void* value) {
    if (value == nullptr) return -1;
    open_.push_back({kind, value});
    return static_cast<int>(open_.size()) - 1;
  }
  void* Value(int slot) const {
    return slot < 0 || slot >= static_cast<int>(open_.size()) ? nullptr : open_[slot].value;
  }
  bool Release(const Slot& slot) {
    if (slot.value == nullptr) return false;
    switch (slot.kind) {
      case Kind::Kernel: return p.files.CloseHandle(slot.value);
      case Kind::View: return p.files.UnmapViewOfFile(slot.value);
      case Kind::Stream: return p.files.CloseStream(slot.value);
      case Kind::Sync: return p.sync.CloseHandle(slot.value);
    }
    return false;
  }

  World& world_;
  std::string transcript_;
  std::vector<Slot> open_;
};

// One row of a table: its calls, what Windows answers (the simulated PC must answer the same),
// and a mark where Wine cannot show that answer.
struct Mark {
  const char* wine = nullptr;    // Wine's own answer, where Windows is known to answer otherwise
  const char* reason = nullptr;  // why Wine answers otherwise, or why the row needs an unprivileged user
  bool unprivileged = false;     // under Wine the row runs only as an unprivileged user
};
// Wine answers otherwise than Windows, which is known to answer as the row expects.
inline Mark WineDiffers(const char* wineAnswer, const char* reason) { return Mark{wineAnswer, reason, false}; }
// Wine shows Windows' answer only when not run as root.
inline Mark Unprivileged(const char* reason) { return Mark{nullptr, reason, true}; }

struct Case {
  const char* name;
  std::function<void(Steps&)> run;
  const char* expected;
  Mark mark = {};
};

}  // namespace nv::tests::conformance
