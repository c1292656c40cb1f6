// What a table of conformance cases runs in: the seam's calls, a fresh folder per case, and set-up the seam cannot make.
//
// The native tests give a world on the simulated PC, the Windows build's tests one on the real
// backend under Wine; the tables (tests/conformance/*Cases.h) and their runner see only this.
// Portable: no Windows header.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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
};

inline constexpr char16_t kRegistryRoot[] = u"Software\\NorvaneConformance";

}  // namespace nv::tests::conformance
