// The memory store: the simulated PC's folders and files as a tree of nodes and byte vectors in this process.
//
// Every path is a name of the one tree, relative ones from its root. A node outlives its name the
// way a host file outlives its unlinking: handles, streams and views that reach it keep it, a copy
// over it or a removal gives the name to a new node or to none.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "SimFileStore.h"
#include "SimNames.h"

namespace nv::sim {

namespace fs = std::filesystem;

namespace {

using Name = fs::path::string_type;

// What a copy of a file made outside any volume finds free, and the size of that file system.
constexpr std::uint64_t kAvailableBytes = 64ull << 30;
constexpr std::uint64_t kCapacityBytes = 128ull << 30;

struct Node {
  bool folder = false;
  bool readOnly = false;
  std::vector<std::uint8_t> bytes;
  std::map<Name, std::shared_ptr<Node>, std::less<>> children;  // in name order
  // Views point into bytes: while there are any, a growth that needs new room leaves the old
  // buffer here, so a view never points at freed memory (it sees the bytes as they were; Windows
  // would have refused to change the size of a mapped file).
  int views = 0;
  std::vector<std::vector<std::uint8_t>> retired;

  void SetSize(std::size_t size) {
    if (views > 0 && size > bytes.capacity()) {
      std::vector<std::uint8_t> grown;
      grown.reserve(size);
      grown.assign(bytes.begin(), bytes.end());
      retired.push_back(std::move(bytes));
      bytes = std::move(grown);
    }
    bytes.resize(size);
  }
};

// The elements below the root, with "." and ".." taken as Win32 takes them.
std::vector<Name> Elements(const fs::path& path) {
  static const fs::path dot("."), dotDot("..");
  std::vector<Name> out;
  for (const fs::path& element : path.relative_path()) {
    if (element.empty() || element == dot) continue;
    if (element == dotDot) {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(element.native());
  }
  return out;
}

using NameView = std::basic_string_view<Name::value_type>;

// What the store shares with its open files and streams: the lock over every node, and what
// ContentVersion reports.
struct Shared {
  std::mutex mutex;
  std::uint64_t changes = 0;  // moves with every change of a file's bytes or of a name
  int views = 0;              // mapped now, of all the store's files
};

// Calls each(element) for the elements of a path written as Resolve writes one ("/a/b", single
// separators, no "." or ".."); false, having called nothing, for any other text.
template <class Each>
bool ForEachPlainElement(const fs::path& path, Each&& each) {
  const NameView text(path.native());
  auto isSeparator = [](Name::value_type c) { return c == '/' || c == fs::path::preferred_separator; };
  if (text.empty() || !isSeparator(text[0])) return false;
  for (std::size_t start = 1; start < text.size();) {
    std::size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    const NameView element = text.substr(start, end - start);
    if (element.empty() || (element[0] == '.' && (element.size() == 1 || (element.size() == 2 && element[1] == '.'))))
      return false;
    start = end + 1;
  }
  for (std::size_t start = 1; start < text.size();) {
    std::size_t end = start;
    while (end < text.size() && !isSeparator(text[end])) ++end;
    each(text.substr(start, end - start));
    start = end + 1;
  }
  return true;
}

class MemoryFile final : public StoreFile {
 public:
  MemoryFile(Shared& shared, std::shared_ptr<Node> node) : shared_(shared), node_(std::move(node)) {}
  std::optional<std::uint64_t> Size() override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return node_->bytes.size();
  }
  bool Extend(std::uint64_t size) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (size > node_->bytes.max_size()) return false;
    if (size > node_->bytes.size()) {
      node_->SetSize(static_cast<std::size_t>(size));
      ++shared_.changes;
    }
    return true;
  }
  void* MapView(std::uint64_t offset, std::size_t length, bool) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (offset > node_->bytes.size() || length > node_->bytes.size() - offset) return nullptr;
    ++node_->views;
    ++shared_.views;
    return node_->bytes.data() + offset;
  }
  void UnmapView(void*, std::size_t) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (--node_->views == 0) node_->retired.clear();
    --shared_.views;
    ++shared_.changes;  // whatever was written through the view
  }

 private:
  Shared& shared_;
  std::shared_ptr<Node> node_;
};

class MemoryStream final : public StoreStream {
 public:
  MemoryStream(Shared& shared, std::shared_ptr<Node> node, bool reads, bool writes, bool append)
      : shared_(shared), node_(std::move(node)), reads_(reads), writes_(writes), append_(append) {}

  std::size_t Read(void* buffer, std::size_t bytes) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (!node_ || !reads_) return 0;
    const std::size_t size = node_->bytes.size();
    if (position_ >= size) return 0;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, size - position_));
    std::memcpy(buffer, node_->bytes.data() + position_, n);
    position_ += n;
    return n;
  }
  std::size_t Write(const void* buffer, std::size_t bytes) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (!node_ || !writes_) return 0;
    if (append_) position_ = node_->bytes.size();
    if (bytes > node_->bytes.max_size() - position_) return 0;
    const std::size_t end = static_cast<std::size_t>(position_) + bytes;
    if (end > node_->bytes.size()) node_->SetSize(end);
    if (bytes) std::memcpy(node_->bytes.data() + position_, buffer, bytes);
    ++shared_.changes;
    position_ = end;
    return bytes;
  }
  bool Seek(std::int64_t offset, platform::SeekOrigin origin) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (!node_) return false;
    const std::int64_t base = origin == platform::SeekOrigin::Begin     ? 0
                              : origin == platform::SeekOrigin::Current ? static_cast<std::int64_t>(position_)
                                                                        : static_cast<std::int64_t>(node_->bytes.size());
    if ((offset < 0 && base + offset < 0) || (offset > 0 && base > INT64_MAX - offset)) return false;
    position_ = static_cast<std::uint64_t>(base + offset);
    return true;
  }
  std::int64_t Tell() override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return node_ ? static_cast<std::int64_t>(position_) : -1;
  }
  bool Flush() override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return node_ != nullptr;
  }
  bool Close() override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const bool open = node_ != nullptr;
    node_.reset();
    return open;
  }

 private:
  Shared& shared_;
  std::shared_ptr<Node> node_;
  const bool reads_, writes_, append_;
  std::uint64_t position_ = 0;
};

class MemoryStore final : public FileStore {
 public:
  MemoryStore() : root_(std::make_shared<Node>()) { root_->folder = true; }

  FileStoreKind kind() const override { return FileStoreKind::Memory; }

  StoreEntry Stat(const fs::path& path) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    StoreEntry entry;
    const std::shared_ptr<Node> node = Find(path);
    if (!node) return entry;
    entry.kind = node->folder ? StoreEntry::Kind::Folder : StoreEntry::Kind::File;
    entry.size = node->folder ? 0 : node->bytes.size();
    entry.readOnly = node->readOnly;
    return entry;
  }

  fs::path Resolve(const fs::path& base, const std::vector<std::u16string>& names) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    fs::path resolved = base;
    std::shared_ptr<Node> folder = Find(base);
    bool present = true;  // below a name that matched nothing, nothing can match
    for (const std::u16string& name : names) {
      const fs::path exact = NameAsPath(name);
      if (!present) {
        resolved /= exact;
        continue;
      }
      std::shared_ptr<Node> next;
      const Name* spelling = &exact.native();
      if (folder && folder->folder) {
        auto it = folder->children.find(exact.native());
        if (it == folder->children.end()) {
          // The first match in name order, as the host store picks among two spellings.
          for (it = folder->children.begin(); it != folder->children.end(); ++it)
            if (SameName(PathAsName(fs::path(it->first)), name)) break;
        }
        if (it != folder->children.end()) {
          next = it->second;
          spelling = &it->first;
        }
      }
      present = next != nullptr;
      resolved /= fs::path(*spelling);
      folder = std::move(next);
    }
    return resolved;
  }

  std::string Key(const fs::path& path) override {
    if (ForEachPlainElement(path, [](NameView) {})) return path.generic_string();
    fs::path key("/");
    for (const Name& element : Elements(path)) key /= element;
    return key.generic_string();
  }

  std::optional<std::uint64_t> NamesVersion() override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    return namesVersion_;
  }

  std::optional<std::uint64_t> ContentVersion() override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (shared_.views > 0) return std::nullopt;
    return shared_.changes;
  }

  std::shared_ptr<StoreFile> OpenFile(const fs::path& path, const StoreOpen& how) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> node = Place(path, how.create, how.create && how.exclusive);
    if (!node) return nullptr;
    if (how.truncate) {
      node->SetSize(0);
      ++shared_.changes;
    }
    return std::make_shared<MemoryFile>(shared_, node);
  }

  std::unique_ptr<StoreStream> OpenStream(const fs::path& path, char kind, bool plus) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> node = Place(path, kind != 'r', false);
    if (!node) return nullptr;
    if (kind == 'w') {
      node->SetSize(0);
      ++shared_.changes;
    }
    return std::make_unique<MemoryStream>(shared_, node, kind == 'r' || plus, kind != 'r' || plus, kind == 'a');
  }

  bool Copy(const fs::path& from, const fs::path& to) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> source = Find(from);
    if (!source || source->folder) return false;
    const Spot target = Parent(to);
    if (!target.folder) return false;
    auto it = target.folder->children.find(target.leaf);
    if (it != target.folder->children.end() && it->second->folder) return false;
    auto copy = std::make_shared<Node>();
    copy->bytes = source->bytes;
    copy->readOnly = source->readOnly;
    target.folder->children[target.leaf] = std::move(copy);
    NameChanged();
    return true;
  }

  bool Remove(const fs::path& path) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const Spot spot = Parent(path);
    if (!spot.folder) return false;
    auto it = spot.folder->children.find(spot.leaf);
    if (it == spot.folder->children.end() || (it->second->folder && !it->second->children.empty())) return false;
    spot.folder->children.erase(it);
    NameChanged();
    return true;
  }

  void RemoveAll(const fs::path& path) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (const Spot spot = Parent(path); spot.folder)
      spot.folder->children.erase(spot.leaf);
    else if (Elements(path).empty())
      root_->children.clear();
    NameChanged();
  }

  bool MakeFolders(const fs::path& path) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    std::shared_ptr<Node> node = root_;
    for (const Name& element : Elements(path)) {
      std::shared_ptr<Node>& child = node->children[element];
      if (!child) {
        child = std::make_shared<Node>();
        child->folder = true;
        NameChanged();
      }
      if (!child->folder) return false;
      node = child;
    }
    return true;
  }

  bool SetReadOnly(const fs::path& path, bool readOnly) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> node = Find(path);
    if (!node) return false;
    node->readOnly = readOnly;
    return true;
  }

  std::vector<fs::path> List(const fs::path& folder) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    std::vector<fs::path> names;
    const std::shared_ptr<Node> node = Find(folder);
    if (node && node->folder)
      for (const auto& [name, _] : node->children) names.emplace_back(name);
    return names;
  }

  std::optional<std::string> ReadAll(const fs::path& path) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> node = Find(path);
    if (!node || node->folder) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(node->bytes.data()), node->bytes.size());
  }

  bool Holds(const fs::path& path, std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> node = Find(path);
    return node && !node->folder && node->bytes.size() == bytes.size() &&
           (bytes.empty() || std::memcmp(node->bytes.data(), bytes.data(), bytes.size()) == 0);
  }

  bool WriteAll(const fs::path& path, std::string_view bytes) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    const std::shared_ptr<Node> node = Place(path, true, false);
    if (!node) return false;
    const auto* begin = reinterpret_cast<const std::uint8_t*>(bytes.data());
    ++shared_.changes;
    if (node->views == 0) {
      // Room for these bytes and no more, so that a sanitizer sees a read past the file's end.
      node->bytes = std::vector<std::uint8_t>(begin, begin + bytes.size());
      return true;
    }
    node->SetSize(bytes.size());
    if (!bytes.empty()) std::memcpy(node->bytes.data(), begin, bytes.size());
    return true;
  }

  std::optional<StoreSpace> Space(const fs::path& folder) override {
    std::lock_guard<std::mutex> lock(shared_.mutex);
    if (!Find(folder)) return std::nullopt;
    return StoreSpace{kAvailableBytes, kCapacityBytes};
  }

  fs::path NewScratchFolder() override {
    fs::path folder;
    {
      std::lock_guard<std::mutex> lock(shared_.mutex);
      folder = fs::path("/") / ("norvane-sim-" + std::to_string(++scratchFolders_));
    }
    MakeFolders(folder);
    return folder;
  }

 private:
  // Where a path's last element lies: the folder (nullptr when there is none) and the name.
  struct Spot {
    std::shared_ptr<Node> folder;
    Name leaf;
  };
  // A walk's end: the node a path names, or (toParent) the folder its last element lies in.
  struct Walked {
    const std::shared_ptr<Node>* node = nullptr;
    Name leaf;  // toParent: the last element
  };

  // Lock held. A name made, removed or given to another node: what Resolve and Key gave may no
  // longer hold, nor may the bytes a path names.
  void NameChanged() {
    ++namesVersion_;
    ++shared_.changes;
  }
  // Lock held.
  std::shared_ptr<Node> Find(const fs::path& path) const {
    // A file is mostly asked for by the same path many times in a row.
    if (lastFound_.version == namesVersion_ && lastFound_.text == path.native()) return lastFound_.node.lock();
    const std::shared_ptr<Node>* node = Walk(path, false).node;
    lastFound_ = {path.native(), namesVersion_, node ? *node : nullptr};
    return node ? *node : nullptr;
  }
  Spot Parent(const fs::path& path) const {
    Walked walked = Walk(path, true);
    if (walked.node == nullptr) return {};
    return {*walked.node, std::move(walked.leaf)};
  }
  const std::shared_ptr<Node>* Step(const std::shared_ptr<Node>* at, NameView element) const {
    if (at == nullptr || !(*at)->folder) return nullptr;
    auto it = (*at)->children.find(element);
    return it == (*at)->children.end() ? nullptr : &it->second;
  }
  Walked Walk(const fs::path& path, bool toParent) const {
    const std::shared_ptr<Node>* at = &root_;
    std::optional<NameView> last;
    auto each = [&](NameView element) {
      if (last) at = Step(at, *last);
      last = element;
    };
    // The paths SimCore hands over are written plainly and walked without a name made of each.
    if (ForEachPlainElement(path, each)) return Finish(at, last, toParent);
    at = &root_;
    last.reset();
    const std::vector<Name> elements = Elements(path);
    for (const Name& element : elements) each(element);
    return Finish(at, last, toParent);
  }
  Walked Finish(const std::shared_ptr<Node>* at, std::optional<NameView> last, bool toParent) const {
    if (!toParent) return {last ? Step(at, *last) : at, {}};
    if (!last || at == nullptr || !(*at)->folder) return {};
    return {at, Name(*last)};
  }
  // The file a path names, made when missing and create is set; nullptr for a folder, a missing
  // folder, a missing file without create, or a present one with exclusive.
  std::shared_ptr<Node> Place(const fs::path& path, bool create, bool exclusive) {
    if (const std::shared_ptr<Node> present = Find(path))
      return present->folder || exclusive ? nullptr : present;
    const Spot spot = Parent(path);
    if (!spot.folder || !create) return nullptr;
    std::shared_ptr<Node>& child = spot.folder->children[spot.leaf];
    if (child) return child->folder || exclusive ? nullptr : child;
    child = std::make_shared<Node>();
    NameChanged();
    return child;
  }

  Shared shared_;
  std::shared_ptr<Node> root_;
  std::uint64_t namesVersion_ = 0;
  struct Found {
    Name text;
    std::uint64_t version = ~std::uint64_t{0};
    std::weak_ptr<Node> node;
  };
  mutable Found lastFound_;  // what Find answered last, while no name has changed since
  int scratchFolders_ = 0;
};

}  // namespace

std::shared_ptr<FileStore> MakeFileStore(FileStoreKind kind) {
  if (kind == FileStoreKind::Memory) return std::make_shared<MemoryStore>();
  return std::shared_ptr<FileStore>(&HostFileStore(), [](FileStore*) {});
}

}  // namespace nv::sim
