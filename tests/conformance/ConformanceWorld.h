// What a table of conformance cases runs in: the seam's calls, a fresh folder per case, and set-up the seam cannot make.
//
// The native tests give a world on the simulated PC, the Windows build's tests one on the real
// backend under Wine; the tables (tests/conformance/*Cases.h) and their runner see only this.
// Portable: no Windows header.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "Platform.h"

namespace nv::tests::conformance {

enum class WorldKind { Simulated, Wine };

class World {
 public:
  virtual ~World() = default;
  virtual WorldKind kind() const = 0;
  virtual platform::Platform& platform() = 0;

  // A fresh, empty folder for the next case, on a fixed drive. hostFolder() is where the test
  // arranges and inspects files; folder() is the same folder as the seam's calls name it ("C:\..."
  // without a trailing backslash).
  virtual void NewFolder() = 0;
  virtual std::filesystem::path hostFolder() const = 0;
  virtual std::u16string folder() const = 0;

  // HKEY_LOCAL_MACHINE below kRegistryRoot, which the seam only reads: the key made (with its
  // parents), a value set in it; ClearRegistry removes everything below kRegistryRoot.
  virtual void AddRegistryKey(const std::u16string& key) = 0;
  virtual void SetRegistryValue(const std::u16string& key, const std::u16string& name, std::uint32_t type,
                                const std::vector<std::uint8_t>& data) = 0;
  virtual void ClearRegistry() = 0;

  // True where a read-only file refuses to open for writing (not so under Wine run as root).
  virtual bool HonoursReadOnly() const = 0;

  // Set-up and inspection beside the seam, on paths below hostFolder(). The host's folders unless
  // a world keeps its files elsewhere (the simulated PC's memory store).
  virtual void MakeFile(const std::filesystem::path& path, const std::string& bytes) {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  }
  virtual void MakeFolder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
  }
  // The read-only attribute (under Wine, the owner's write bit; the simulated PC reads that bit).
  virtual void MakeReadOnly(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove, ec);
  }
  // A file's bytes; nothing when no file is there.
  virtual std::optional<std::string> FileBytes(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every name below a folder, relative to it, sorted, with backslashes, folders ending in one.
  virtual std::vector<std::string> NamesBelow(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::string name = it->path().lexically_relative(root).generic_string();
      std::replace(name.begin(), name.end(), '/', '\\');
      if (it->is_directory()) name += '\\';
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
  }
};

inline constexpr char16_t kRegistryRoot[] = u"Software\\NorvaneConformance";

}  // namespace nv::tests::conformance
