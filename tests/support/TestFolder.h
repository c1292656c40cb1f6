// A temporary host folder per test, removed at the end, and small host-file helpers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "SimCore.h"

namespace nv::tests {

// Gives a test a host folder of its own under the gtest temporary directory, with helpers that
// read and write whole files as raw bytes. The folder lives exactly as long as the object, and
// copying is disabled because two owners would remove the same folder. The helpers report no
// failure: a missing file reads as empty, so a test that must tell the two apart has to check for
// the file itself.
class TestFolder {
 public:
  TestFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::random_device random;
    // The random number keeps runs of the same test apart; outside a running test there is no
    // info, and a fixed name stands in.
    path_ = std::filesystem::path(::testing::TempDir()) /
            ("nv_" + std::string(info ? info->name() : "test") + "_" + std::to_string(random()));
    // A parameterised test's name holds a slash, as in Case/0, so the parent folder may have to be
    // made too.
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    // Errors are collected here and dropped, since an exception leaving a destructor would end the
    // program.
    std::error_code ignored;
    // Read-only entries a test left behind must not stop the clean-up.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    // The iteration above does not visit the top folder itself.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

  std::filesystem::path Write(const std::string& name, const std::string& bytes) const {
    const auto file = path_ / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(file, std::ios::binary) << bytes;
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The file as a path of the simulated PC.
  std::u16string SimPath(const std::string& name) const { return sim::SimCore::ToSimPath(path_ / name); }

 private:
  std::filesystem::path path_;
};

inline void WriteBytes(const std::filesystem::path& path, const std::vector<unsigned char>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void WriteText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::vector<unsigned char> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators keep whitespace bytes, which formatted reading would skip.
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace nv::tests
