// A test's folder in a simulated PC's store: a temporary host folder on the host store, a folder of the tree in memory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "SimCore.h"
#include "SimFileStore.h"
#include "TestFolder.h"

namespace nv::tests {

// Both forms of the simulated PC's files, for tests whose rows must read the same in each.
inline const std::vector<sim::FileStoreKind>& BothStores() {
  static const std::vector<sim::FileStoreKind> kinds = {sim::FileStoreKind::Host, sim::FileStoreKind::Memory};
  return kinds;
}

inline std::string StoreName(sim::FileStoreKind kind) {
  return kind == sim::FileStoreKind::Host ? "HostFolders" : "Memory";
}

// For INSTANTIATE_TEST_SUITE_P: the store's name as the test's suffix.
struct StoreParamName {
  std::string operator()(const ::testing::TestParamInfo<sim::FileStoreKind>& info) const {
    return StoreName(info.param);
  }
};

class StoreFolder {
 public:
  explicit StoreFolder(sim::FileStore& store) : store_(store) {
    if (store.kind() == sim::FileStoreKind::Host) {
      host_.emplace();
      path_ = host_->path();
    } else {
      path_ = store.NewScratchFolder();
    }
  }
  ~StoreFolder() {
    if (!host_) store_.RemoveAll(path_);
  }
  StoreFolder(const StoreFolder&) = delete;
  StoreFolder& operator=(const StoreFolder&) = delete;

  sim::FileStore& store() const { return store_; }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  // Name may hold folders ("vol/a.bin"); they must be there.
  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    store_.WriteAll(file, bytes);
    return file;
  }
  std::string Read(const std::string& name) const { return store_.ReadAll(path_ / name).value_or(""); }
  bool IsFile(const std::string& name) const {
    return store_.Stat(path_ / name).kind == sim::StoreEntry::Kind::File;
  }
  std::uint64_t Size(const std::string& name) const { return store_.Stat(path_ / name).size; }
  void MakeFolders(const std::string& name) const { store_.MakeFolders(path_ / name); }
  void MakeReadOnly(const std::string& name) const { store_.SetReadOnly(path_ / name, true); }
  // The file as a path of the simulated PC.
  std::u16string SimPath(const std::string& name) const { return sim::SimCore::ToSimPath(path_ / name); }

 private:
  sim::FileStore& store_;
  std::optional<TestFolder> host_;
  std::filesystem::path path_;
};

}  // namespace nv::tests
