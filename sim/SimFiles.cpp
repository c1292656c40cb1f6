// SimCore's files: path translation, share rules, CreateFile, mappings and views, C-runtime streams, copy and delete, over its store.
#include <algorithm>
#include <cstring>

#include "AsciiText.h"
#include "SimCore.h"
#include "SimCoreState.h"
#include "SimNames.h"

namespace nv::sim {

namespace fs = std::filesystem;

// ---- Share rules ------------------------------------------------------------------------------

ShareTable::Record::~Record() {
  std::lock_guard<std::mutex> lock(table_.mutex_);
  // The entry lives exactly as long as its Record, so dropping the last pointer to a Record is
  // what closes the file for the share rules. The table must outlive its Records.
  table_.open_.erase(it_);
}

// Expects mutex_ to be held; it is not recursive, so this must not call Allows or IsOpen. The
// check runs both ways: a holder must share what the new open does, and the new open must share
// what the holder does. A holder reading with share read refuses a new writer, whatever that
// writer shares.
bool ShareTable::AllowsLocked(const std::string& key, std::uint32_t access, std::uint32_t share) const {
  const bool reads = access & platform::kGenericRead, writes = access & platform::kGenericWrite;
  // An open without data access (attributes only) takes no part in the share check, either way:
  // it passes any holder and stops no one, whatever its share mode.
  if (!reads && !writes) return true;
  auto range = open_.equal_range(key);
  for (auto it = range.first; it != range.second; ++it) {
    const Open& other = it->second;
    // Holders without data access, such as the record a file mapping keeps, stop no one.
    if (!(other.access & (platform::kGenericRead | platform::kGenericWrite))) continue;
    if (reads && !(other.share & platform::kFileShareRead)) return false;
    if (writes && !(other.share & platform::kFileShareWrite)) return false;
    if ((other.access & platform::kGenericRead) && !(share & platform::kFileShareRead)) return false;
    if ((other.access & platform::kGenericWrite) && !(share & platform::kFileShareWrite)) return false;
  }
  return true;
}

// The answer may be out of date once the lock is released. To open a file use TryOpen, which
// checks and records in one step.
bool ShareTable::Allows(const std::string& key, std::uint32_t access, std::uint32_t share) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return AllowsLocked(key, access, share);
}

std::shared_ptr<ShareTable::Record> ShareTable::TryOpen(const std::string& key, std::uint32_t access,
                                                        std::uint32_t share) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check and the insert below share one lock hold; otherwise two conflicting opens could both
  // pass before either was recorded.
  if (!AllowsLocked(key, access, share)) return nullptr;
  auto it = open_.emplace(key, Open{access, share});
  return std::make_shared<Record>(*this, it);
}

// Counts entries without data access too, so an attributes-only handle or a mapping is enough to
// make a file count as open.
bool ShareTable::IsOpen(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_.count(key) != 0;
}

bool ShareTable::AnyOpenBelow(const std::string& prefix) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string folder = prefix;
  // The separator keeps a sibling from matching: with folder "/a/b", the key "/a/b/x" counts and
  // "/a/bc" does not. An empty prefix matches every open file.
  if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
  for (const auto& [key, _] : open_)
    if (key == prefix || key.compare(0, folder.size(), folder) == 0) return true;
  return false;
}

// Besides the generic right, GENERIC_ALL and the single data right count as reading. Rights such
// as attribute access do not.
bool AccessReads(std::uint32_t access) {
  return access & (platform::kGenericRead | 0x10000000u /* GENERIC_ALL */ | 0x0001u /* FILE_READ_DATA */);
}
bool AccessWrites(std::uint32_t access) {
  return access &
         (platform::kGenericWrite | 0x10000000u | 0x0002u /* FILE_WRITE_DATA */ | 0x0004u /* FILE_APPEND_DATA */);
}

namespace {

// Folds the access bits into the two generic ones, the only ones the share table tests. An open
// with just FILE_READ_DATA is thus recorded as kGenericRead.
std::uint32_t DataAccess(bool reads, bool writes) {
  return (reads ? platform::kGenericRead : 0u) | (writes ? platform::kGenericWrite : 0u);
}

constexpr std::uint32_t kCreateNew = 1, kCreateAlways = 2, kOpenAlways = 4, kTruncateExisting = 5;
constexpr std::uint32_t kPageReadOnly = 0x02, kPageWriteCopy = 0x08;
constexpr std::uint32_t kFileMapCopy = 0x0001, kFileMapRead = 0x0004;
// Windows requires the offset of a view to be a multiple of this.
constexpr std::uint64_t kAllocationGranularity = 65536;

}  // namespace

// ---- Paths ------------------------------------------------------------------------------------

void SimCore::MapDrive(char16_t letter, const fs::path& folder) {
  auto lock = clock_.Lock();
  // Letters are stored in upper case and looked up the same way, so "e" and "E" are one drive. An
  // empty folder leaves the letter counted as unmapped by MappedDrives and ResolveNow.
  state_->drives[nv::UpperAscii(letter)] = folder;
  // The new number makes Resolve drop the paths it kept, which may lead to the old folder.
  ++state_->drivesVersion;
}

void SimCore::UnmapDrive(char16_t letter) {
  auto lock = clock_.Lock();
  // The drive's current folder is kept, so it applies again if the letter is mapped later.
  state_->drives.erase(nv::UpperAscii(letter));
  ++state_->drivesVersion;
}

// Takes the clock's lock, which is a plain mutex. Resolve and HostPath come through here for paths
// with a letter, so they must not be called with that lock held.
fs::path SimCore::DriveFolder(char16_t letter) const {
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  auto it = state_->drives.find(nv::UpperAscii(letter));
  return it == state_->drives.end() ? fs::path() : it->second;
}

std::uint32_t SimCore::MappedDrives() const {
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  std::uint32_t mask = 0;
  // Bit 0 stands for A:, so a mapped E: gives 1 << 4 = 0x10.
  for (const auto& [letter, folder] : state_->drives)
    if (letter >= u'A' && letter <= u'Z' && !folder.empty()) mask |= 1u << (letter - u'A');
  return mask;
}

void SimCore::SetDriveCurrentFolder(char16_t letter, std::u16string folder) {
  auto lock = clock_.Lock();
  state_->driveCurrentFolders[nv::UpperAscii(letter)] = std::move(folder);
  // A kept result for a drive-relative path such as "E:fw.mi4" depends on this folder, so it must
  // be dropped as well.
  ++state_->drivesVersion;
}

std::u16string SimCore::DriveCurrentFolder(char16_t letter) const {
  auto lock = const_cast<VirtualClock&>(clock_).Lock();
  auto it = state_->driveCurrentFolders.find(nv::UpperAscii(letter));
  return it == state_->driveCurrentFolders.end() ? std::u16string() : it->second;
}

// Returns a copy, since the shared result may leave the cache at any time. A null path, or one
// that names no file, gives an empty path.
fs::path SimCore::HostPath(const char16_t* path) const { return Resolve(path)->path; }

fs::path SimCore::HostPath(const std::u16string& path) const { return Resolve(path)->path; }

std::shared_ptr<const ResolvedPath> SimCore::Resolve(const char16_t* path) const {
  // One shared empty result for null; callers recognise it by its empty path, like any other text
  // that names no file.
  static const auto none = std::make_shared<const ResolvedPath>();
  if (path == nullptr) return none;
  std::size_t length = 0;
  while (path[length] != u'\0') ++length;
  return Resolve(std::u16string_view(path, length));
}

// Keeps recent results as long as neither the store's names nor the drive mappings have moved.
// pathsMutex guards the kept list but is not held while a path is worked out, so two threads may
// resolve the same text at once; a duplicate entry does no harm.
std::shared_ptr<const ResolvedPath> SimCore::Resolve(std::u16string_view text) const {
  State& s = *state_;
  // Both numbers are read before the path is worked out. If something changes meanwhile, the
  // result is filed under the old numbers and the next lookup that sees the new ones clears it.
  // Read afterwards, they could vouch for a stale result.
  const std::optional<std::uint64_t> names = store_->NamesVersion();
  const std::uint64_t drives = s.drivesVersion.load();
  // A store that cannot tell when its names change, like the host's, gets no caching: each call
  // resolves afresh.
  if (names) {
    std::lock_guard<std::mutex> lock(s.pathsMutex);
    if (s.pathsNamesVersion == *names && s.pathsDrivesVersion == drives) {
      for (const auto& known : s.paths)
        if (known->text.size() == text.size() &&
            std::memcmp(known->text.data(), text.data(), text.size() * sizeof(char16_t)) == 0)
          return known;
    } else {
      s.paths.clear();
      s.pathsNamesVersion = *names;
      s.pathsDrivesVersion = drives;
    }
  }
  auto resolved = std::make_shared<ResolvedPath>();
  // The result owns its text, because the caller's view may be gone by the next lookup.
  resolved->text = std::u16string(text);
  resolved->path = ResolveNow(resolved->text);
  // The key stays empty when the path is, so callers must test the path before using the key for
  // the share rules.
  if (!resolved->path.empty()) resolved->key = store_->Key(resolved->path);
  // True for a name alone, such as "fw.mi4"; "E:fw.mi4" and "sub\fw.mi4" are not bare.
  resolved->bare = text.find_first_of(u"\\/:") == std::u16string_view::npos;
  if (names) {
    std::lock_guard<std::mutex> lock(s.pathsMutex);
    // Kept only if nothing moved meanwhile; a few paths are all a run asks for over and over.
    if (s.pathsNamesVersion == *names && s.pathsDrivesVersion == drives) {
      // The list holds at most 16 results, and the one added first makes room. Callers still
      // holding it are unaffected, as results are shared and constant.
      if (s.paths.size() >= 16) s.paths.erase(s.paths.begin());
      s.paths.push_back(resolved);
    }
  }
  return resolved;
}

// Does the work for Resolve without any cache. An empty result means that the text names no file:
// it is empty, in a device namespace, or on a letter with no folder.
fs::path SimCore::ResolveNow(const std::u16string& path) const {
  if (path.empty()) return {};
  auto isSeparator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  // Device and long-path namespaces are not files.
  if (path.size() >= 4 && isSeparator(path[0]) && isSeparator(path[1]) && (path[2] == u'.' || path[2] == u'?') &&
      isSeparator(path[3]))
    return {};
  const bool isLetter = (path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z');
#ifdef _WIN32
  // On Windows the host's paths are the machine's own, and so are its unmapped drives.
  const bool machinePaths = store_->kind() == FileStoreKind::Host;
#endif
  if (path.size() >= 2 && isLetter && path[1] == u':') {
    fs::path result = DriveFolder(path[0]);
#ifdef _WIN32
    // With the host store on Windows, a letter without a mapping is a real drive of the machine,
    // so the text is passed on unchanged.
    if (result.empty() && machinePaths) return fs::path(std::wstring(path.begin(), path.end()));
#endif
    if (result.empty()) return {};
    // "E:fw.mi4" is relative to the drive's current folder, "E:\\fw.mi4" to its root.
    std::u16string below = path.substr(2);
    // With the current folder "sub", "E:fw.mi4" becomes "sub\fw.mi4" and "E:" alone becomes
    // "sub\". With none set, the added separator makes the path start at the root.
    if (below.empty() || !isSeparator(below[0])) below = DriveCurrentFolder(path[0]) + u"\\" + below;
    return store_->Resolve(result, PathNames(below));
  }
#ifdef _WIN32
  if (machinePaths) return fs::path(std::wstring(path.begin(), path.end()));
#endif
  // A path of the store: from its root when it starts with a separator.
  const fs::path base = isSeparator(path[0]) ? fs::path("/") : fs::path();
  // On Windows this is reached with the memory store alone, since the host store has returned
  // above.
  return store_->Resolve(base, PathNames(path));
}

// Changes the separators and the encoding and nothing else: "/a/b" becomes "\a\b". A mapped folder
// is not turned back into its drive letter.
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
  // The pointer is held for the whole call because host refers into the result, which another
  // thread may push out of the cache.
  const std::shared_ptr<const ResolvedPath> resolved = Resolve(path);
  const fs::path& host = resolved->path;
  if (host.empty()) return platform::InvalidHandle();
  const StoreEntry entry = store_->Stat(host);
  const bool exists = entry.kind != StoreEntry::Kind::None;
  if (exists && entry.kind != StoreEntry::Kind::File) return platform::InvalidHandle();  // folders need backup semantics

  const bool reads = AccessReads(access);
  bool writes = AccessWrites(access);
  bool truncate = false, create = false;
  switch (creationDisposition) {
    case kCreateNew:
      if (exists) return platform::InvalidHandle();
      create = true;
      break;
    case kCreateAlways:
      // CREATE_ALWAYS makes a missing file and empties one that is there, so exactly one of the
      // two flags is set.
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
      // Emptying through TRUNCATE_EXISTING needs write access as well as an existing file.
      if (!exists || !writes) return platform::InvalidHandle();
      truncate = true;
      break;
    default:
      return platform::InvalidHandle();
  }
  // truncate is tested beside writes because CREATE_ALWAYS with read access alone would still
  // empty a read-only file.
  if (exists && (writes || truncate) && entry.readOnly) return platform::InvalidHandle();

  auto file = std::make_shared<State::File>();
  file->where = resolved;
  file->readable = reads;
  file->writable = writes;
  // The share check must come before the store opens the file, since that step may create or empty
  // it; a refused open leaves the bytes alone. The mask keeps the read and write share bits and
  // drops delete sharing, which the table does not track.
  file->share = state_->shares.TryOpen(resolved->key, DataAccess(reads, writes), shareMode & 3u);
  if (!file->share) return platform::InvalidHandle();

  StoreOpen how;
  how.read = reads;
  how.write = writes;
  how.create = create;
  // The store checks again for CREATE_NEW, so a file that appears after the Stat above still makes
  // the call fail.
  how.exclusive = creationDisposition == kCreateNew;
  how.truncate = truncate;
  file->data = store_->OpenFile(host, how);
  // Dropping file here also drops its share record, so a failed open does not block later ones.
  if (!file->data) return platform::InvalidHandle();
  auto lock = clock_.Lock();
  return state_->AddHandle(file);
}

// ---- Mappings and views -----------------------------------------------------------------------

platform::Handle SimCore::CreateFileMapping(platform::Handle fileHandle, std::uint32_t protect,
                                            std::uint64_t maximumSize) {
  std::shared_ptr<State::File> file;
  {
    auto lock = clock_.Lock();
    // The shared pointer keeps the file alive for the rest of the call, even if another thread
    // closes the handle once the lock is released.
    file = state_->Find<State::File>(fileHandle);
  }
  // Every kind of mapping needs a readable file, a writable one included.
  if (!file || !file->readable) return nullptr;
  const bool writable = protect == platform::kPageReadWrite;
  if (!writable && protect != kPageReadOnly && protect != kPageWriteCopy) return nullptr;
  if (writable && !file->writable) return nullptr;
  const std::optional<std::uint64_t> fileSize = file->data->Size();
  if (!fileSize) return nullptr;
  const std::uint64_t size = *fileSize;
  // Zero means the file's present size, so an empty file can be mapped only with an explicit size.
  std::uint64_t mappingSize = maximumSize == 0 ? size : maximumSize;
  if (mappingSize == 0) return nullptr;
  // For a file of 100 bytes and a maximum of 4096, a read-write mapping grows the file to 4096
  // bytes and a read-only one fails.
  if (mappingSize > size) {
    // Only a writable mapping may grow its file.
    if (!writable) return nullptr;
    if (!file->data->Extend(mappingSize)) return nullptr;
  }
  auto mapping = std::make_shared<State::Mapping>();
  mapping->file = file;
  mapping->size = mappingSize;
  mapping->writable = writable;
  // With no access, this record passes every share check and stops no other open, yet IsOpen and
  // AnyOpenBelow see it. The file therefore cannot be deleted while the mapping exists.
  mapping->inUse = state_->shares.TryOpen(file->where->key, 0, 0);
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
  // An offset at or past the end is refused, which also keeps the subtraction below from wrapping.
  if (offset % kAllocationGranularity != 0 || offset >= mapping->size) return nullptr;
  const std::uint64_t available = mapping->size - offset;
  // Zero bytes means up to the end of the mapping: for a size of 100000 and offset 65536 the view
  // has 34464 bytes. A longer request fails and is not cut short.
  const std::uint64_t length = bytes == 0 ? available : bytes;
  if (length > available) return nullptr;

  State::View view;
  view.mapping = mapping;
  view.length = static_cast<std::size_t>(length);
  void* base = mapping->file->data->MapView(offset, view.length, writes);
  if (base == nullptr) return nullptr;
  if (viewSize) *viewSize = view.length;
  auto lock = clock_.Lock();
  // The view holds its mapping, and through it the file, so it stays usable after both handles are
  // closed. The base address is the key UnmapViewOfFile needs.
  state_->views.emplace(base, std::move(view));
  return base;
}

bool SimCore::UnmapViewOfFile(const void* base) {
  State::View view;
  {
    auto lock = clock_.Lock();
    auto it = state_->views.find(base);
    if (it == state_->views.end()) return false;
    // Taking the entry out under the lock lets one caller alone unmap it; a second call with the
    // same base returns false. The moved view keeps the file's data alive until UnmapView has
    // finished.
    view = std::move(it->second);
    state_->views.erase(it);
  }
  view.mapping->file->data->UnmapView(const_cast<void*>(base), view.length);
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
  // "r" reads, "w" and "a" write, and a plus adds the other direction: "r+" and "a+" do both.
  const bool reads = kind == u'r' || plus;
  const bool writes = kind != u'r' || plus;

  const std::shared_ptr<const ResolvedPath> resolved = Resolve(path);
  const fs::path& host = resolved->path;
  if (host.empty()) return nullptr;
  const StoreEntry entry = store_->Stat(host);
  const bool exists = entry.kind != StoreEntry::Kind::None;
  if (exists && entry.kind != StoreEntry::Kind::File) return nullptr;
  if (kind == u'r' && !exists) return nullptr;
  if (exists && writes && entry.readOnly) return nullptr;

  // _wfopen and _wfsopen(_SH_DENYNO) both let others read and write.
  (void)shareAll;
  auto stream = std::make_unique<State::Stream>();
  stream->text = text;
  // Taken before the store opens the stream, because "w" empties the file there. Although this
  // stream shares everything, a holder that shares nothing still refuses it.
  stream->share = state_->shares.TryOpen(resolved->key, DataAccess(reads, writes),
                                         platform::kFileShareRead | platform::kFileShareWrite);
  if (!stream->share) return nullptr;
  // Translation is done here, as the Windows C runtime does it; the store's stream is binary.
  stream->file = store_->OpenStream(host, static_cast<char>(kind), plus);
  if (stream->file == nullptr) return nullptr;
  // The object's address serves as the stream's handle. Callers pass it back and the table looks
  // it up, so an unknown value is refused without being followed.
  void* key = stream.get();
  auto lock = clock_.Lock();
  state_->streams.emplace(key, std::move(stream));
  return key;
}

namespace {
// The unused lock parameter makes callers show that they hold the clock's lock, which guards the
// table. The pointer stays good until CloseStream takes the stream out.
SimCore::State::Stream* FindStream(SimCore::State& state, std::unique_lock<std::mutex>&, void* key) {
  auto it = state.streams.find(key);
  return it == state.streams.end() ? nullptr : it->second.get();
}

constexpr std::size_t kTextChunk = 4096;
}  // namespace

std::size_t SimCore::ReadStream(void* key, void* buffer, std::size_t bytes) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream || (!buffer && bytes)) return 0;
  // Held for the whole call, so that no other thread moves the position between a read ahead and
  // the seek that gives bytes back.
  std::lock_guard<std::mutex> io(stream->io);
  StoreStream& file = *stream->file;
  if (!stream->text) return file.Read(buffer, bytes);
  // Text mode: CR LF reads as LF, and Ctrl-Z ends the file (the stream stays at it). Bytes read
  // ahead and not taken are given back by seeking over them.
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t n = 0;
  unsigned char chunk[kTextChunk];
  while (n < bytes) {
    // Translation never lengthens the data, so reading no more than is still wanted cannot overrun
    // the buffer. Asked for 4 bytes of "a CR LF b CR LF", the first round reads 4 and yields 3;
    // the second reads the CR, then its LF, and yields the fourth.
    const std::size_t got = file.Read(chunk, std::min(bytes - n, sizeof chunk));
    if (got == 0) break;
    for (std::size_t i = 0; i < got; ++i) {
      unsigned char c = chunk[i];
      if (c == 0x1A) {
        // Goes back over the Ctrl-Z and all after it: with 10 bytes read and Ctrl-Z at index 6, by
        // 4. The next read meets it again and returns 0.
        file.Seek(-static_cast<std::int64_t>(got - i), platform::SeekOrigin::Current);
        return n;
      }
      if (c == '\r') {
        unsigned char next = 0;
        bool more = true;
        // A CR that ends the chunk needs one more byte from the file to tell whether an LF
        // follows. At the end of the file there is none, and the CR is delivered as it is.
        if (i + 1 < got)
          next = chunk[i + 1];
        else
          more = file.Read(&next, 1) == 1;
        if (more && next == '\n') {
          c = '\n';
          // An LF inside the chunk has to be skipped; one fetched by the extra read is already
          // behind the file position.
          if (i + 1 < got) ++i;
        } else if (more && i + 1 >= got) {
          // The extra byte was no LF, so it goes back to be read in the next round, where it may
          // itself be a CR or Ctrl-Z.
          file.Seek(-1, platform::SeekOrigin::Current);
        }
      }
      out[n++] = c;
    }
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
  StoreStream& file = *stream->file;
  if (!stream->text) return file.Write(buffer, bytes);
  // Text mode: every LF byte goes out as CR LF. What counts as written is each byte whose whole
  // translation went out.
  const auto* in = static_cast<const unsigned char*>(buffer);
  std::size_t done = 0;
  unsigned char chunk[2 * kTextChunk];
  while (done < bytes) {
    std::size_t taken = 0, length = 0;
    // Room for two bytes is required before each source byte is taken, so a CR LF pair is never
    // split between chunks.
    while (done + taken < bytes && length + 2 <= sizeof chunk) {
      const unsigned char c = in[done + taken++];
      // An LF already preceded by CR gets another one: CR LF in the buffer goes out as CR CR LF.
      if (c == '\n') chunk[length++] = '\r';
      chunk[length++] = c;
    }
    const std::size_t put = file.Write(chunk, length);
    if (put == length) {
      done += taken;
      continue;
    }
    // After a short write, walks the source again to count the bytes that fit whole. If "a LF b"
    // goes out as 4 bytes and 2 are written, "a" fits, but the LF would need 3, so the result is 1
    // although its CR is in the file.
    for (std::size_t out = 0; done < bytes; ++done) {
      out += in[done] == '\n' ? 2 : 1;
      if (out > put) break;
    }
    break;
  }
  return done;
}

// Offsets count bytes of the file in text mode too, so a line end stored as CR LF counts as two.
// TellStream reports positions on the same scale.
bool SimCore::SeekStream(void* key, std::int64_t offset, platform::SeekOrigin origin) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream) return false;
  std::lock_guard<std::mutex> io(stream->io);
  return stream->file->Seek(offset, origin);
}

std::int64_t SimCore::TellStream(void* key) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream) return -1;
  std::lock_guard<std::mutex> io(stream->io);
  return stream->file->Tell();
}

bool SimCore::FlushStream(void* key) {
  State::Stream* stream;
  {
    auto lock = clock_.Lock();
    stream = FindStream(*state_, lock, key);
  }
  if (!stream) return false;
  std::lock_guard<std::mutex> io(stream->io);
  return stream->file->Flush();
}

bool SimCore::CloseStream(void* key) {
  std::unique_ptr<State::Stream> stream;
  {
    auto lock = clock_.Lock();
    auto it = state_->streams.find(key);
    if (it == state_->streams.end()) return false;
    // Out of the table first, so a second close finds nothing and returns false. The share record
    // goes with the stream object, after Close has run, so a conflicting open gets through only
    // once the stream is closed.
    stream = std::move(it->second);
    state_->streams.erase(it);
  }
  return stream->file->Close();
}

// ---- Copy and delete --------------------------------------------------------------------------

bool SimCore::CopyHostFile(const std::u16string& existing, const std::u16string& target, bool failIfExists) {
  // Both results are held to the end, as the path references below point into them.
  const std::shared_ptr<const ResolvedPath> source = Resolve(existing), destination = Resolve(target);
  const fs::path &from = source->path, &to = destination->path;
  if (from.empty() || to.empty()) return false;
  if (store_->Stat(from).kind != StoreEntry::Kind::File) return false;
  const StoreEntry targetEntry = store_->Stat(to);
  const bool targetExists = targetEntry.kind != StoreEntry::Kind::None;
  if (targetExists && (failIfExists || targetEntry.kind != StoreEntry::Kind::File || targetEntry.readOnly))
    return false;
  // Both files are opened sharing reading and writing, as CopyFileW opens them: a holder that
  // shares what the copy needs lets it through.
  const std::uint32_t shareAll = platform::kFileShareRead | platform::kFileShareWrite;
  // Both records last until the function returns and so cover the copy itself. A holder writing
  // the source with read sharing lets the copy through; one that does not share reading stops it.
  auto reading = state_->shares.TryOpen(source->key, platform::kGenericRead, shareAll);
  if (!reading) return false;
  auto writing = state_->shares.TryOpen(destination->key, platform::kGenericWrite, shareAll);
  if (!writing) return false;
  return store_->Copy(from, to);
}

// Deletes files alone: folders, missing names and read-only files are refused.
bool SimCore::DeleteHostFile(const std::u16string& path) {
  const std::shared_ptr<const ResolvedPath> resolved = Resolve(path);
  const fs::path& host = resolved->path;
  if (host.empty()) return false;
  const StoreEntry entry = store_->Stat(host);
  if (entry.kind != StoreEntry::Kind::File || entry.readOnly) return false;
  // No open here shares delete access.
  if (state_->shares.IsOpen(resolved->key)) return false;
  return store_->Remove(host);
}

bool SimCore::HasOpenFiles(const fs::path& hostFolder) const {
  // Works because a folder's key is a prefix of the keys below it. Open streams and mappings count
  // as well as file handles, as all of them keep records in the share table.
  return state_->shares.AnyOpenBelow(store_->Key(hostFolder));
}

}  // namespace nv::sim
