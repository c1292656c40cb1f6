// The host store: the simulated PC's files are the host's, opened, mapped and streamed by the host's own calls.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <system_error>

#include "SimFileStore.h"
#include "SimNames.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nv::sim {

namespace fs = std::filesystem;

namespace {

// On POSIX one descriptor is held from Open to destruction and every operation goes through it, so
// Open must have succeeded first. On Windows nothing stays open: each operation goes back to the
// path.
class HostFile final : public StoreFile {
 public:
  explicit HostFile(fs::path path) : path_(std::move(path)) {}
  ~HostFile() override {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }

  bool Open(const StoreOpen& how) {
#ifndef _WIN32
    int oflags = how.write ? (how.read ? O_RDWR : O_WRONLY) : O_RDONLY;
    // O_EXCL only has a defined meaning together with O_CREAT, so it is added only there; an
    // existing file then makes the open fail.
    if (how.create) oflags |= O_CREAT | (how.exclusive ? O_EXCL : 0);
    if (how.truncate) oflags |= O_TRUNC;
    // A handle without data access still needs a descriptor; it never reads through it.
    if (how.truncate && !how.write) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode counts only when
    // the file is created, and the umask still cuts it: 0666 under umask 022 gives 0644.
    fd_ = ::open(path_.c_str(), oflags | O_CLOEXEC, 0666);
    return fd_ >= 0;
#else
    if (how.create || how.truncate) {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      if (!out) return false;
    }
    return true;
#endif
  }

  std::optional<std::uint64_t> Size() override {
#ifndef _WIN32
    struct stat st {};
    // Asked of the descriptor, not the path, so the answer holds even after the file is renamed or
    // unlinked.
    if (fstat(fd_, &st) != 0) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
#else
    std::error_code ec;
    const std::uint64_t size = fs::file_size(path_, ec);
    if (ec) return std::nullopt;
    return size;
#endif
  }

  // Sets the length exactly: a size below the present one cuts the file, and bytes gained by
  // growing read as zero.
  bool Extend(std::uint64_t size) override {
#ifndef _WIN32
    return ::ftruncate(fd_, static_cast<off_t>(size)) == 0;
#else
    std::error_code ec;
    fs::resize_file(path_, size, ec);
    return !ec;
#endif
  }

  void* MapView(std::uint64_t offset, std::size_t length, bool writable) override {
#ifndef _WIN32
    // MAP_SHARED carries writes through to the file. PROT_READ is always asked for, so a
    // descriptor opened for writing only cannot be mapped. The offset must be a multiple of the
    // page size and the length above zero, or the call fails.
    void* base = ::mmap(nullptr, length, PROT_READ | (writable ? PROT_WRITE : 0), MAP_SHARED, fd_,
                        static_cast<off_t>(offset));
    // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
    // test for null.
    return base == MAP_FAILED ? nullptr : base;
#else
    // Without the platform's own mapping call the view is a copy of the bytes, written back on unmap.
    std::ifstream in(path_, std::ios::binary);
    Copy copy;
    // Starts as zeros, so a view reaching past the end of the file reads zero there: 16 bytes
    // mapped over a 10-byte file end in six zeros.
    copy.bytes.resize(length);
    copy.offset = offset;
    copy.writable = writable;
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(copy.bytes.data()), static_cast<std::streamsize>(length));
    std::lock_guard<std::mutex> lock(mutex_);
    // Moving the vector into the map keeps its buffer, so this address stays good both as the view
    // and as its key.
    void* base = copy.bytes.data();
    copies_.emplace(base, std::move(copy));
    return base;
#endif
  }

  // Expects the base that MapView returned and no more than the length mapped then, since the
  // copying branch writes that many bytes out of its buffer.
  void UnmapView(void* base, std::size_t length) override {
#ifndef _WIN32
    ::munmap(base, length);
#else
    Copy copy;
    {
      // The lock covers the map alone. The entry is moved out before the slower write, so a second
      // unmap of the same base finds nothing and returns.
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = copies_.find(base);
      if (it == copies_.end()) return;
      copy = std::move(it->second);
      copies_.erase(it);
    }
    if (copy.writable) {
      // Opening with in as well as out keeps the present contents; out alone would empty the file
      // before the view's bytes went in.
      std::fstream out(path_, std::ios::binary | std::ios::in | std::ios::out);
      out.seekp(static_cast<std::streamoff>(copy.offset));
      out.write(reinterpret_cast<const char*>(copy.bytes.data()), static_cast<std::streamsize>(length));
    }
#endif
  }

 private:
  fs::path path_;
#ifndef _WIN32
  int fd_ = -1;
#else
  struct Copy {
    std::vector<std::uint8_t> bytes;
    std::uint64_t offset = 0;
    bool writable = false;
  };
  std::mutex mutex_;
  // Live views by the address handed out. One that is never unmapped is freed with this object and
  // its changes are not written back.
  std::map<void*, Copy> copies_;
#endif
};

// Owns the FILE. After Close the pointer is null and the other operations pass it on unchecked, so
// only destruction may follow.
class HostStream final : public StoreStream {
 public:
  explicit HostStream(std::FILE* file) : file_(file) {}
  ~HostStream() override {
    if (file_) std::fclose(file_);
  }
  // An item size of 1 makes the result a byte count, short at the end of the file or on an error.
  std::size_t Read(void* buffer, std::size_t bytes) override { return std::fread(buffer, 1, bytes, file_); }
  std::size_t Write(const void* buffer, std::size_t bytes) override { return std::fwrite(buffer, 1, bytes, file_); }
  bool Seek(std::int64_t offset, platform::SeekOrigin origin) override {
    const int whence = origin == platform::SeekOrigin::Begin     ? SEEK_SET
                       : origin == platform::SeekOrigin::Current ? SEEK_CUR
                                                                 : SEEK_END;
#ifdef _WIN32
    return _fseeki64(file_, offset, whence) == 0;
#else
    return ::fseeko(file_, static_cast<off_t>(offset), whence) == 0;
#endif
  }
  std::int64_t Tell() override {
#ifdef _WIN32
    return _ftelli64(file_);
#else
    return static_cast<std::int64_t>(::ftello(file_));
#endif
  }
  bool Flush() override { return std::fflush(file_) == 0; }
  bool Close() override {
    std::FILE* file = file_;
    // Cleared first because the FILE is gone even when fclose fails; the destructor then does not
    // close it twice. A false result can mean that buffered bytes were not written.
    file_ = nullptr;
    return std::fclose(file) == 0;
  }

 private:
  std::FILE* file_;
};

class HostStore final : public FileStore {
 public:
  FileStoreKind kind() const override { return FileStoreKind::Host; }

  StoreEntry Stat(const fs::path& path) override {
    StoreEntry entry;
    std::error_code ec;
    // Follows links, so a link to a file counts as a file, and one whose target is missing returns
    // the untouched entry.
    const auto status = fs::status(path, ec);
    if (ec || !fs::exists(status)) return entry;
    if (fs::is_directory(status)) {
      entry.kind = StoreEntry::Kind::Folder;
    } else if (fs::is_regular_file(status)) {
      entry.kind = StoreEntry::Kind::File;
      const auto size = fs::file_size(path, ec);
      // On failure file_size gives the largest value of its type, so a file that vanished since
      // the status call is given size 0 instead.
      entry.size = ec ? 0 : size;
    } else {
      entry.kind = StoreEntry::Kind::Other;  // devices, pipes and the like
      return entry;
    }
    // The owner's write bit stands for the read-only attribute (tests may run as root, where the
    // host itself would allow the write).
    entry.readOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    return entry;
  }

  fs::path Resolve(const fs::path& base, const std::vector<std::u16string>& names) override {
    return ResolveNames(base, names);
  }

  std::string Key(const fs::path& path) override {
    std::error_code ec;
    // weakly_canonical resolves links in the part of the path that exists and only normalizes the
    // rest, so a file not yet created has a key too.
    fs::path canonical = fs::weakly_canonical(fs::absolute(path, ec), ec);
    if (ec) canonical = path.lexically_normal();
    return canonical.generic_string();
  }

  std::optional<std::uint64_t> NamesVersion() override { return std::nullopt; }
  // Without a version, GetPrivateProfileString cannot serve its last parse unread and compares the
  // file's bytes on each call.
  std::optional<std::uint64_t> ContentVersion() override { return std::nullopt; }

  std::shared_ptr<StoreFile> OpenFile(const fs::path& path, const StoreOpen& how) override {
    auto file = std::make_shared<HostFile>(path);
    if (!file->Open(how)) return nullptr;
    return file;
  }

  std::unique_ptr<StoreStream> OpenStream(const fs::path& path, char kind, bool plus) override {
    // For example, kind 'r' with plus gives "r+b"; the b stops newline translation on Windows.
    std::string mode(1, kind);
    if (plus) mode += '+';
    mode += 'b';
#ifdef _WIN32
    std::FILE* file = _wfopen(path.c_str(), std::wstring(mode.begin(), mode.end()).c_str());
#else
    std::FILE* file = std::fopen(path.c_str(), mode.c_str());
#endif
    if (file == nullptr) return nullptr;
    return std::make_unique<HostStream>(file);
  }

  bool Copy(const fs::path& from, const fs::path& to) override {
    std::error_code ec;
    // mingw's copy_file fails with EEXIST on an existing target even with overwrite_existing.
    if (fs::exists(to, ec) && !fs::remove(to, ec)) return false;
    return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
  }

  bool Remove(const fs::path& path) override {
    std::error_code ec;
    // Removing a path that does not exist sets no error but returns false, so it counts as a
    // failure here.
    return fs::remove(path, ec) && !ec;
  }

  void RemoveAll(const fs::path& path) override {
    std::error_code ec;
    fs::remove_all(path, ec);
  }

  bool MakeFolders(const fs::path& path) override {
    std::error_code ec;
    fs::create_directories(path, ec);
    // create_directories returns false for a folder that was already there, so success is judged
    // by whether a folder stands at the path afterwards.
    return fs::is_directory(path, ec);
  }

  bool SetReadOnly(const fs::path& path, bool readOnly) override {
    std::error_code ec;
    const auto writeBits = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
    // Setting clears all three write bits, while clearing gives back the owner's only: 0666
    // becomes 0444, then 0644. Stat looks at the owner's bit, so it agrees with both.
    fs::permissions(path, readOnly ? writeBits : fs::perms::owner_write,
                    readOnly ? fs::perm_options::remove : fs::perm_options::add, ec);
    return !ec;
  }

  std::vector<fs::path> List(const fs::path& folder) override {
    std::vector<fs::path> names;
    std::error_code ec;
    // A failed open or step ends the loop, so a missing folder gives an empty list and a later
    // error a partial one. The order is the host's.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
      names.push_back(it->path().filename());
    return names;
  }

  std::optional<std::string> ReadAll(const fs::path& path) override {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // An empty file gives an empty string, distinct from the nullopt of one that cannot be opened.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool WriteAll(const fs::path& path, std::string_view bytes) override {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A failed open leaves the stream in a failed state and the write does nothing, so this one
    // test covers both.
    return static_cast<bool>(out);
  }

  std::optional<StoreSpace> Space(const fs::path& folder) override {
    std::error_code ec;
    const fs::space_info space = fs::space(folder, ec);
    if (ec) return std::nullopt;
    return StoreSpace{space.available, space.capacity};
  }

  fs::path NewScratchFolder() override {
    std::random_device random;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    for (int attempt = 0; attempt < 100; ++attempt) {
      char name[40];
      std::snprintf(name, sizeof name, "norvane-sim-%08x%04x", random(), attempt);
      const fs::path path = base / name;
      // create_directory returns false for a name already taken, so testing and claiming are one
      // step and the next attempt tries another name.
      if (fs::create_directory(path, ec)) return path;
    }
    return base / "norvane-sim";
  }
};

}  // namespace

FileStore& HostFileStore() {
  // Built on the first call, which the language makes safe between threads, and shared by all
  // callers until the program ends.
  static HostStore store;
  return store;
}

}  // namespace nv::sim
