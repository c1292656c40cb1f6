// SimCore's files: path translation, share rules, CreateFile, mappings and views, C-runtime streams, copy and delete.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "AsciiText.h"
#include "SimCore.h"
#include "SimCoreState.h"
#include "SimNames.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace nv::sim {

namespace fs = std::filesystem;

// ---- Share rules ------------------------------------------------------------------------------

ShareTable::Record::~Record() {
  std::lock_guard<std::mutex> lock(table_.mutex_);
  table_.open_.erase(it_);
}

std::shared_ptr<ShareTable::Record> ShareTable::TryOpen(const std::string& key, std::uint32_t access,
                                                        std::uint32_t share) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool reads = access & platform::kGenericRead, writes = access & platform::kGenericWrite;
  // An open without data access (attributes only) takes no part in the share check, either way:
  // it passes any holder and stops no one, whatever its share mode.
  if (reads || writes) {
    auto range = open_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) {
      const Open& other = it->second;
      if (!(other.access & (platform::kGenericRead | platform::kGenericWrite))) continue;
      if (reads && !(other.share & platform::kFileShareRead)) return nullptr;
      if (writes && !(other.share & platform::kFileShareWrite)) return nullptr;
      if ((other.access & platform::kGenericRead) && !(share & platform::kFileShareRead)) return nullptr;
      if ((other.access & platform::kGenericWrite) && !(share & platform::kFileShareWrite)) return nullptr;
    }
  }
  auto it = open_.emplace(key, Open{access, share});
  return std::make_shared<Record>(*this, it);
}

bool ShareTable::IsOpen(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.count(key) != 0;
}

bool ShareTable::AnyOpenBelow(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string folder = prefix;
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  for (const auto& [key, _] : open_)
    if (key == prefix || key.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

std::string ShareKey(const fs::path& hostPath) {
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(fs::absolute(hostPath, ec), ec);
  if (ec) canonical = hostPath.lexically_normal();
  return canonical.generic_string();
}

bool AccessReads(std::uint32_t access) {
  return access & (platform::kGenericRead | 0x10000000u /* GENERIC_ALL */ | 0x0001u /* FILE_READ_DATA */);
}
bool AccessWrites(std::uint32_t access) {
  return access &
         (platform::kGenericWrite | 0x10000000u | 0x0002u /* FILE_WRITE_DATA */ | 0x0004u /* FILE_APPEND_DATA */);
}

namespace {

std::uint32_t DataAccess(bool reads, bool writes) {
  return (reads ? platform::kGenericRead : 0u) | (writes ? platform::kGenericWrite : 0u);
}

bool IsReadOnlyFile(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  // The owner's write bit stands for the read-only attribute (tests may run as root, where the
  // host itself would allow the write).
  return !ec && fs::exists(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none;
}

#ifndef _WIN32
std::uint64_t FileSize(int fd) {
  struct stat st {};
  return fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}
#endif

constexpr std::uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenAlways = 4, kTruncateExisting = 5;
constexpr std::uint32_t kPageReadOnly = 0x02, kPageWriteCopy = 0x08;
constexpr std::uint32_t kFileMapCopy = 0x0001, kFileMapRead = 0x0004;
constexpr std::uint64_t kAllocationGranularity = 65536;

}  // namespace

SimCore::State::File::~File() {
#ifndef _WIN32
  if (fd >= 0) ::close(fd);
#endif
}

// ---- Paths ------------------------------------------------------------------------------------

void SimCore::MapDrive(char16_t letter, const fs::path& folder) {
  auto lock = clock_.Lock();
  state_->drives[nv::UpperAscii(letter)] = folder;
}

void SimCore::UnmapDrive(char16_t letter) {
  auto lock = clock_.Lock();
  state_->drives.erase(nv::UpperAscii(letter));
}

fs::path SimCore::DriveFolder(char16_t letter) const {
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  auto it = state_->drives.find(nv::UpperAscii(letter));
  return it == state_->drives.end() ? fs::path() : it->second;
}

void SimCore::SetDriveCurrentFolder(char16_t letter, std::u16string folder) {
  auto lock = clock_.Lock();
  state_->driveCurrentFolders[nv::UpperAscii(letter)] = std::move(folder);
}

std::u16string SimCore::DriveCurrentFolder(char16_t letter) const {
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  auto it = state_->driveCurrentFolders.find(nv::UpperAscii(letter));
  return it == state_->driveCurrentFolders.end() ? std::u16string() : it->second;
}

fs::path SimCore::HostPath(const char16_t* path) const {
  return path ? HostPath(std::u16string(path)) : fs::path();
}

fs::path SimCore::HostPath(const std::u16string& path) const {
  if (path.empty()) return {};
  auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  // Device and long-path namespaces are not files.
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
      isSeparator(path[3]))
    return {};
  const bool isLetter = (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
  if (path.size() >= 2 && isLetter && path[1] == u':') {
    fs::path result = DriveFolder(path[0]);
#ifdef _WIN32
    // On Windows the unmapped drives are the machine's own.
    if (result.empty()) return fs::path(std::wstring(path.begin(), path.end()));
#endif
    if (result.empty()) return {};
    // "E:fw.mi4" is relative to the drive's current folder, "E:\\fw.mi4" to its root.
    std::u16string below = path.substr(2);
    if (below.empty() || !isSeparator(below[0])) below = DriveCurrentFolder(path[0]) + u"\\" + below;
    return ResolveNames(result, PathNames(below));
  }
#ifdef _WIN32
  return fs::path(std::wstring(path.begin(), path.end()));
#else
  // A host path: from the host's root when it starts with a separator.
  const fs::path base = isSeparator(path[0]) ? fs::path("/") : fs::path();
  return ResolveNames(base, PathNames(path));
#endif
}

std::u16string SimCore::ToSimPath(const fs::path& hostPath) {
#ifdef _WIN32
  const std::wstring wide = hostPath.wstring();
  std::u16string text(wide.begin(), wide.end());
#else
  std::u16string text = FromUtf8(hostPath.string());
#endif
  std::replace(text.begin(), text.end(), u'/', u'\\');
  return text;
}

// ---- CreateFile -------------------------------------------------------------------------------

platform::Handle SimCore::CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                               std::uint32_t creationDisposition, std::uint32_t flags) {
  const fs::path host = HostPath(path);
  if (host.empty()) return platform::InvalidHandle();
  std::error_code ec;
  const auto status = fs::status(host, ec);
  const bool exists = !ec && fs::exists(status);
  if (exists && !fs::is_regular_file(status)) return platform::InvalidHandle();  // folders need backup semantics

  const bool reads = AccessReads(access);
  bool writes = AccessWrites(access);
  bool truncate = false, create = false;
  switch (creationDisposition) {
    case kCreateNew:
      if (exists) return platform::InvalidHandle();
      create = true;
      break;
    case kCreateAlways:
      create = !exists;
      truncate = exists;
      break;
    case platform::kOpenExisting:
      if (!exists) return platform::InvalidHandle();
      break;
    case kOpenAlways:
      create = !exists;
      break;
    case kTruncateExisting:
      if (!exists || !writes) return platform::InvalidHandle();
      truncate = true;
      break;
    default:
      return platform::InvalidHandle();
  }
  if (exists && (writes || truncate) && IsReadOnlyFile(host)) return platform::InvalidHandle();

  auto file = std::make_shared<State::File>();
  file->path = host;
  file->readable = reads;
  file->writable = writes;
  file->share = state_->shares.TryOpen(ShareKey(host), DataAccess(reads, writes), shareMode & 3u);
  if (!file->share) return platform::InvalidHandle();

#ifndef _WIN32
  int oflags = writes ? (reads ? O_RDWR : O_WRONLY) : O_RDONLY;
  if (create) oflags |= O_CREAT | (creationDisposition == kCreateNew ? O_EXCL : 0);
  if (truncate) oflags |= O_TRUNC;
  // A handle without data access still needs a descriptor; it never reads through it.
  if (truncate && !writes) oflags = (oflags & ~O_ACCMODE) | O_RDWR;
  file->fd = ::open(host.c_str(), oflags | O_CLOEXEC, 0666);
  if (file->fd < 0) return platform::InvalidHandle();
#else
  if (create || truncate) {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    if (!out) return platform::InvalidHandle();
  }
#endif
  auto lock = clock_.Lock();
  return state_->AddHandle(file);
}

// ---- Mappings and views -----------------------------------------------------------------------

platform::Handle SimCore::CreateFileMapping(platform::Handle fileHandle, std::uint32_t protect,
                                            std::uint64_t maximumSize) {
  std::shared_ptr<State::File> file;
  {
    auto lock = clock_.Lock();
    file = state_->Find<State::File>(fileHandle);
  }
  if (!file || !file->readable) return nullptr;
  const bool writable = protect == platform::kPageReadWrite;
  if (!writable && protect != kPageReadOnly && protect != kPageWriteCopy) return nullptr;
  if (writable && !file->writable) return nullptr;
#ifndef _WIN32
  const std::uint64_t size = FileSize(file->fd);
#else
  std::error_code ec;
  const std::uint64_t size = fs::file_size(file->path, ec);
  if (ec) return nullptr;
#endif
  std::uint64_t mappingSize = maximumSize == 0 ? size : maximumSize;
  if (mappingSize == 0) return nullptr;
  if (mappingSize > size) {
    // Only a writable mapping may grow its file.
    if (!writable) return nullptr;
#ifndef _WIN32
    if (::ftruncate(file->fd, static_cast<off_t>(mappingSize)) != 0) return nullptr;
#else
    fs::resize_file(file->path, mappingSize, ec);
    if (ec) return nullptr;
#endif
  }
  auto mapping = std::make_shared<State::Mapping>();
  mapping->file = file;
  mapping->size = mappingSize;
  mapping->writable = writable;
  mapping->inUse = state_->shares.TryOpen(ShareKey(file->path), 0, 0);
  auto lock = clock_.Lock();
  return state_->AddHandle(mapping);
}

void* SimCore::MapViewOfFile(platform::Handle mappingHandle, std::uint32_t access, std::uint64_t offset,
                             std::size_t bytes, std::size_t* viewSize) {
  std::shared_ptr<State::Mapping> mapping;
  {
    auto lock = clock_.Lock();
    mapping = state_->Find<State::Mapping>(mappingHandle);
  }
  if (!mapping) return nullptr;
  const bool writes = (access & platform::kFileMapWrite) != 0;
  if (!writes && !(access & (kFileMapRead | kFileMapCopy))) return nullptr;
  if (writes && !mapping->writable) return nullptr;
  if (offset % kAllocationGranularity != 0 || offset >= mapping->size) return nullptr;
  const std::uint64_t available = mapping->size - offset;
  const std::uint64_t length = bytes == 0 ? available : bytes;
  if (length > available) return nullptr;

  State::View view;
  view.mapping = mapping;
  view.length = static_cast<std::size_t>(length);
  view.writable = writes;
  view.offset = offset;
  void* base = nullptr;
#ifndef _WIN32
  base = ::mmap(nullptr, view.length, PROT_READ | (writes ? PROT_WRITE : 0), MAP_SHARED, mapping->file->fd,
                static_cast<off_t>(offset));
  if (base == MAP_FAILED) return nullptr;
#else
  // Without the platform's own mapping call the view is a copy of the bytes.
  std::ifstream in(mapping->file->path, std::ios::binary);
  view.copy.resize(view.length);
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(view.copy.data()), static_cast<std::streamsize>(view.length));
  base = view.copy.data();
#endif
  if (viewSize) *viewSize = view.length;
  auto lock = clock_.Lock();
  state_->views.emplace(base, std::move(view));
  return base;
}

bool SimCore::UnmapViewOfFile(const void* base) {
  State::View view;
  {
    auto lock = clock_.Lock();
    auto it = state_->views.find(base);
    if (it == state_->views.end()) return false;
    view = std::move(it->second);
    state_->views.erase(it);
  }
#ifndef _WIN32
  ::munmap(const_cast<void*>(base), view.length);
#else
  if (view.writable) {
    std::fstream out(view.mapping->file->path, std::ios::binary | std::ios::in | std::ios::out);
    out.seekp(static_cast<std::streamoff>(view.offset));
    out.write(reinterpret_cast<const char*>(view.copy.data()), static_cast<std::streamsize>(view.length));
  }
#endif
  return true;
}

// ---- Streams ----------------------------------------------------------------------------------

void* SimCore::OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) {
  if (mode == nullptr) return nullptr;
  const std::u16string m(mode);
  if (m.empty()) return nullptr;
  const char16_t kind = m[0];
  if (kind != u'r' && kind != u'w' && kind != u'a') return nullptr;
  const bool plus = m.find(u'+') != std::u16string::npos;
  // The C runtime's default translation mode is text.
  const bool text = m.find(u'b') == std::u16string::npos;
  const bool reads = kind == u'r' || plus;
  const bool writes = kind != u'r' || plus;

  const fs::path host = HostPath(path);
  if (host.empty()) return nullptr;
  std::error_code ec;
  const auto status = fs::status(host, ec);
  const bool exists = !ec && fs::exists(status);
  if (exists && !fs::is_regular_file(status)) return nullptr;
  if (kind == u'r' && !exists) return nullptr;
  if (exists && writes && IsReadOnlyFile(host)) return nullptr;

  // _wfopen and _wfsopen(_SH_DENYNO) both let others read and write.
  (void)shareAll;
  auto stream = std::make_unique<State::Stream>();
  stream->text = text;
  stream->share = state_->shares.TryOpen(ShareKey(host), DataAccess(reads, writes),
                                         platform::kFileShareRead | platform::kFileShareWrite);
  if (!stream->share) return nullptr;
  std::string hostMode(1, static_cast<char>(kind));
  if (plus) hostMode += '+';
  hostMode += 'b';  // translation is done here, as the Windows C runtime does it
#ifdef _WIN32
  stream->file = _wfopen(host.c_str(), std::wstring(hostMode.begin(), hostMode.end()).c_str());
#else
  stream->file = std::fopen(host.c_str(), hostMode.c_str());
#endif
  if (stream->file == nullptr) return nullptr;
  void* key = stream.get();
  auto lock = clock_.Lock();
  state_->streams.emplace(key, std::move(stream));
  return key;
}

namespace {
SimCore::State::Stream* FindStream(SimCore::State& state, std::unique_lock<std::mutex>&, void* key) {
  auto it = state.streams.find(key);
  return it == state.streams.end() ? nullptr : it->second.get();
}
}  // namespace

std::size_t SimCore::ReadStream(void* key, void* buffer, std::size_t bytes) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream || (!buffer && bytes)) return 0;
  std::lock_guard<std::mutex> io(stream->io);
  if (!stream->text) return std::fread(buffer, 1, bytes, stream->file);
  // Text mode: CR LF reads as LF, and Ctrl-Z ends the file.
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t n = 0;
  while (n < bytes) {
    int c = std::fgetc(stream->file);
    if (c == EOF) break;
    if (c == 0x1A) {
      std::ungetc(c, stream->file);
      break;
    }
    if (c == '\r') {
      const int next = std::fgetc(stream->file);
      if (next == '\n')
        c = '\n';
      else if (next != EOF)
        std::ungetc(next, stream->file);
    }
    out[n++] = static_cast<unsigned char>(c);
  }
  return n;
}

std::size_t SimCore::WriteStream(void* key, const void* buffer, std::size_t bytes) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream || (!buffer && bytes)) return 0;
  std::lock_guard<std::mutex> io(stream->io);
  if (!stream->text) return std::fwrite(buffer, 1, bytes, stream->file);
  // Text mode: every LF byte goes out as CR LF.
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  for (; done < bytes; ++done) {
    if (in[done] == '\n' && std::fputc('\r', stream->file) == EOF) break;
    if (std::fputc(in[done], stream->file) == EOF) break;
  }
  return done;
}

bool SimCore::SeekStream(void* key, std::int64_t offset, platform::SeekOrigin origin) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream) return false;
  std::lock_guard<std::mutex> io(stream->io);
  const int whence = origin == platform::SeekOrigin::Begin     ? SEEK_SET
                     : origin == platform::SeekOrigin::Current ? SEEK_CUR
                                                               : SEEK_END;
#ifdef _WIN32
  return _fseeki64(stream->file, offset, whence) == 0;
#else
  return ::fseeko(stream->file, static_cast<off_t>(offset), whence) == 0;
#endif
}

std::int64_t SimCore::TellStream(void* key) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream) return -1;
  std::lock_guard<std::mutex> io(stream->io);
#ifdef _WIN32
  return _ftelli64(stream->file);
#else
  return static_cast<std::int64_t>(::ftello(stream->file));
#endif
}

bool SimCore::FlushStream(void* key) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream) return false;
  std::lock_guard<std::mutex> io(stream->io);
  return std::fflush(stream->file) == 0;
}

bool SimCore::CloseStream(void* key) {
  std::unique_ptr<State::Stream> stream;
  {
    auto lock = clock_.Lock();
    auto it = state_->streams.find(key);
    if (it == state_->streams.end()) return false;
    stream = std::move(it->second);
    state_->streams.erase(it);
  }
  return std::fclose(stream->file) == 0;
}

// ---- Copy and delete --------------------------------------------------------------------------

bool SimCore::CopyHostFile(const std::u16string& existing, const std::u16string& target, bool failIfExists) {
  const fs::path from = HostPath(existing), to = HostPath(target);
  if (from.empty() || to.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(from, ec)) return false;
  const bool targetExists = fs::exists(to, ec);
  if (targetExists && (failIfExists || !fs::is_regular_file(to, ec) || IsReadOnlyFile(to))) return false;
  // Both files are opened sharing reading and writing, as CopyFileW opens them: a holder that
  // shares what the copy needs lets it through.
  const std::uint32_t shareAll = platform::kFileShareRead | platform::kFileShareWrite;
  auto source = state_->shares.TryOpen(ShareKey(from), platform::kGenericRead, shareAll);
  if (!source) return false;
  auto destination = state_->shares.TryOpen(ShareKey(to), platform::kGenericWrite, shareAll);
  if (!destination) return false;
  // mingw's copy_file fails with EEXIST on an existing target even with overwrite_existing.
  if (targetExists && !fs::remove(to, ec)) return false;
  return fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec) && !ec;
}

bool SimCore::DeleteHostFile(const std::u16string& path) {
  const fs::path host = HostPath(path);
  if (host.empty()) return false;
  std::error_code ec;
  if (!fs::is_regular_file(host, ec) || IsReadOnlyFile(host)) return false;
  // No open here shares delete access.
  if (state_->shares.IsOpen(ShareKey(host))) return false;
  return fs::remove(host, ec) && !ec;
}

bool SimCore::HasOpenFiles(const fs::path& hostFolder) const {
  return state_->shares.AnyOpenBelow(ShareKey(hostFolder));
}

}  // namespace nv::sim
