// The conformance tables' world natively: a simulated PC with its drive C: on a fresh folder, in each of its two stores.
#include <memory>
#include <string>

#include "ConformanceWorld.h"
#include "SimFileStore.h"
#include "SimPC.h"
#include "SimRegistry.h"
#include "StoreFolder.h"

namespace nv::tests::conformance {

namespace {

namespace fs = std::filesystem;

// Provides the world in which the cases run against a simulated PC, whose files live in either of
// two stores. MakeWorld picks the store from the form's name, and the constructor puts drive C: on
// a root folder inside it. NewFolder then gives a case its own folder, known by a host path for
// setup and by a C: path for the calls under test. Setup and inspection use the same store the
// simulated PC uses, so both sides see the same files.
sim::SimPC::Options InStore(sim::FileStoreKind kind) {
  sim::SimPC::Options options;
  options.files = kind;
  return options;
}

class SimWorld final : public World {
 public:
  explicit SimWorld(sim::FileStoreKind kind) : pc_(InStore(kind)), store_(pc_.core().store()), root_(store_) {
    pc_.AddFixedDrive(u'C', root_.path());
    // ModuleCases expects a drive letter, a colon, a backslash and an .exe ending here.
    pc_.core().SetModuleFileName(u"C:\\Program Files\\Norvane\\Norvane.exe");
  }

  WorldKind kind() const override { return WorldKind::Simulated; }
  platform::Platform& platform() override { return platform_; }

  void NewFolder() override {
    // The counter keeps folders apart: the first call gives root/case1 on the host side and
    // C:\case1 on the simulated one. The name is plain ASCII, so widening it character by
    // character is enough.
    const std::string name = "case" + std::to_string(++cases_);
    host_ = root_.path() / name;
    store_.MakeFolders(host_);
    folder_ = u"C:\\" + std::u16string(name.begin(), name.end());
  }
  fs::path hostFolder() const override { return host_; }
  std::u16string folder() const override { return folder_; }

  void AddRegistryKey(const std::u16string& key) override { pc_.registry().AddKey(key); }
  void SetRegistryValue(const std::u16string& key, const std::u16string& name, std::uint32_t type,
                        const std::vector<std::uint8_t>& data) override {
    pc_.registry().SetValue(key, name, type, data);
  }
  void ClearRegistry() override { pc_.registry().RemoveKey(kRegistryRoot); }

  bool HonoursReadOnly() const override { return true; }

  // Through the PC's store, which is the host's folders or its memory.
  void MakeFile(const fs::path& path, const std::string& bytes) override {
    store_.MakeFolders(path.parent_path());
    store_.WriteAll(path, bytes);
  }
  void MakeFolder(const fs::path& path) override { store_.MakeFolders(path); }
  void MakeReadOnly(const fs::path& path) override { store_.SetReadOnly(path, true); }
  std::optional<std::string> FileBytes(const fs::path& path) override {
    // A folder or a missing path gives nullopt, which keeps it distinct from an empty file's empty
    // string.
    if (store_.Stat(path).kind != sim::StoreEntry::Kind::File) return std::nullopt;
    return store_.ReadAll(path);
  }
  std::vector<std::string> NamesBelow(const fs::path& root) override {
    std::vector<std::string> names;
    AddNames(root, "", names);
    // Sorting makes the result independent of the order in which a store lists its entries.
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  void AddNames(const fs::path& folder, const std::string& prefix, std::vector<std::string>& names) {
    for (const fs::path& entry : store_.List(folder)) {
      const std::string name = prefix + entry.generic_string();
      if (store_.Stat(folder / entry).kind == sim::StoreEntry::Kind::Folder) {
        // A folder is listed itself, with a closing backslash, so an empty one is visible too. A
        // folder sub holding a.bin gives "sub\" and "sub\a.bin".
        names.push_back(name + '\\');
        AddNames(folder / entry, name + '\\', names);
      } else {
        names.push_back(name);
      }
    }
  }

  // Declaration order matters: store_ refers into pc_, root_ is built on store_, and platform_ is
  // taken from pc_. Destruction runs backwards, so root_ goes while its store still exists.
  sim::SimPC pc_;
  sim::FileStore& store_;
  StoreFolder root_;
  platform::Platform platform_ = pc_.platform();
  int cases_ = 0;
  fs::path host_;
  std::u16string folder_;
};

}  // namespace

std::vector<std::string> WorldForms() { return {StoreName(sim::FileStoreKind::Host), StoreName(sim::FileStoreKind::Memory)}; }

std::unique_ptr<World> MakeWorld(const std::string& form) {
  // Any form other than the memory store's name gets the host store.
  return std::make_unique<SimWorld>(form == StoreName(sim::FileStoreKind::Memory) ? sim::FileStoreKind::Memory
                                                                                  : sim::FileStoreKind::Host);
}

}  // namespace nv::tests::conformance
