// The bytes behind the simulated PC's files: the host's folders, or a store held in memory.
//
// SimCore decides what Win32 answers (dispositions, share rules, read-only refusals, text-mode
// translation, INI parsing); a store only holds the names and bytes those rules work on. A store
// path is what SimCore::HostPath gives: a host path for the host store, the same text as a name
// of the memory store's own tree, where no host folder is ever touched. Paths with drive letters
// therefore read the same in both; a letter maps to a folder of the store. Both stores are safe to
// call from several threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform.h"

namespace nv::sim {

enum class FileStoreKind {
  Host,    // the host's folders, as they are
  Memory,  // a tree of folders and byte vectors in this process, gone with the store
};

// What a path names.
struct StoreEntry {
  enum class Kind { None, File, Folder, Other };  // Other: there, but neither (a device, a pipe)
  Kind kind = Kind::None;
  std::uint64_t size = 0;  // a file's
  bool readOnly = false;   // the read-only attribute (on the host: the owner's write bit is off)
};

// An open file's bytes, as CreateFile's handle and its mappings reach them.
class StoreFile {
 public:
  virtual ~StoreFile() = default;
  virtual std::optional<std::uint64_t> Size() = 0;
  // Grows the file to size bytes, the new ones zero.
  virtual bool Extend(std::uint64_t size) = 0;
  // Bytes [offset, offset + length) as memory; a writable view writes the file. nullptr on failure.
  virtual void* MapView(std::uint64_t offset, std::size_t length, bool writable) = 0;
  virtual void UnmapView(void* base, std::size_t length) = 0;
};

// A C-runtime stream in binary mode; text translation is the caller's.
class StoreStream {
 public:
  virtual ~StoreStream() = default;
  virtual std::size_t Read(void* buffer, std::size_t bytes) = 0;
  virtual std::size_t Write(const void* buffer, std::size_t bytes) = 0;
  virtual bool Seek(std::int64_t offset, platform::SeekOrigin origin) = 0;  // fseek == 0
  virtual std::int64_t Tell() = 0;
  virtual bool Flush() = 0;
  virtual bool Close() = 0;  // once; the stream does nothing more after it
};

// How CreateFile opens the bytes once its rules have let it through.
struct StoreOpen {
  bool read = false;
  bool write = false;
  bool create = false;     // make the file when it is missing
  bool exclusive = false;  // with create: fail when it is there
  bool truncate = false;   // empty it
};

struct StoreSpace {
  std::uint64_t available = 0;
  std::uint64_t capacity = 0;
};

class FileStore {
 public:
  virtual ~FileStore() = default;
  virtual FileStoreKind kind() const = 0;

  virtual StoreEntry Stat(const std::filesystem::path& path) = 0;
  // base joined with names, each one the entry of its folder that it matches without regard to
  // case (the exact one first, then the first in name order), or as written when none does.
  virtual std::filesystem::path Resolve(const std::filesystem::path& base,
                                        const std::vector<std::u16string>& names) = 0;
  // One text per file whatever way its path is written, for the share rules. A folder's key is a
  // prefix of the keys below it, up to a separator.
  virtual std::string Key(const std::filesystem::path& path) = 0;
  // A number that moves whenever a name anywhere in the store is made, removed or given to another
  // file, so that what Resolve and Key gave can be kept while it stands; nothing when the store
  // cannot tell (the host's folders change under every process on the host).
  virtual std::optional<std::uint64_t> NamesVersion() = 0;
  // A number that moves whenever a file's bytes change anywhere in the store, or a name does, so
  // that what a reader made of a file can be kept while it stands; nothing when the store cannot
  // tell: the host's folders, and the memory store while a view is mapped (a write through a view
  // is no call of the store).
  virtual std::optional<std::uint64_t> ContentVersion() = 0;

  // nullptr when the file cannot be opened so (missing, or missing folder, or there with exclusive).
  virtual std::shared_ptr<StoreFile> OpenFile(const std::filesystem::path& path, const StoreOpen& how) = 0;
  // fopen's kinds 'r', 'w', 'a' with or without '+', always binary. nullptr on failure.
  virtual std::unique_ptr<StoreStream> OpenStream(const std::filesystem::path& path, char kind, bool plus) = 0;

  // The file's bytes put at to, in place of any file there; the read-only attribute goes with them.
  virtual bool Copy(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
  // Removes a file or an empty folder.
  virtual bool Remove(const std::filesystem::path& path) = 0;
  // Removes a folder with everything below it.
  virtual void RemoveAll(const std::filesystem::path& path) = 0;
  // The folder and its missing parents.
  virtual bool MakeFolders(const std::filesystem::path& path) = 0;
  virtual bool SetReadOnly(const std::filesystem::path& path, bool readOnly) = 0;
  // The names in a folder, in no particular order; empty when it is no folder.
  virtual std::vector<std::filesystem::path> List(const std::filesystem::path& folder) = 0;

  // A whole file, for the sim's own readers, its device and the tests' set-up.
  virtual std::optional<std::string> ReadAll(const std::filesystem::path& path) = 0;
  // Whether the path names a file whose bytes are these, for a reader that keeps what it made of
  // a file's bytes; the same answer as comparing ReadAll's, without the copy where a store can.
  virtual bool Holds(const std::filesystem::path& path, std::string_view bytes) {
    const std::optional<std::string> file = ReadAll(path);
    return file && *file == bytes;
  }
  // Makes or replaces the file's bytes; its folder must be there.
  virtual bool WriteAll(const std::filesystem::path& path, std::string_view bytes) = 0;

  // Space of the file system a folder lies on, for folders on none of the sim's volumes.
  virtual std::optional<StoreSpace> Space(const std::filesystem::path& folder) = 0;
  // A fresh, empty folder for volumes given none.
  virtual std::filesystem::path NewScratchFolder() = 0;
};

// The host store is shared (it holds nothing); each memory store is a world of its own.
std::shared_ptr<FileStore> MakeFileStore(FileStoreKind kind);
FileStore& HostFileStore();

}  // namespace nv::sim
