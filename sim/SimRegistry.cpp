// The simulated registry: keys and values under HKEY_LOCAL_MACHINE, with RegQueryValueEx's size rules.
#include "LittleEndian.h"
#include "SimRegistry.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

#include "SimDeviceText.h"

namespace nv::sim {

using namespace platform;

namespace {
constexpr std::uintptr_t kKeyBase = 0x4E000000;
constexpr std::int32_t kErrorBadPathname = 161;

// A key path as the registry reads it, in lower case: a backslash separates names and empty
// names are dropped. A path that starts with a backslash is not a relative key path.
bool KeyPath(std::u16string_view text, std::u16string& path) {
  // A refused path leaves the output as it was; an empty text passes and gives an empty path.
  if (!text.empty() && text[0] == u'\\') return false;
  // Written through the text's own pointer into room for the whole text, then cut to what was
  // kept: no call of the string's for each unit.
  path.resize(text.size());
  char16_t* const out = path.data();
  std::size_t n = 0;
  for (char16_t c : text) {
    // A backslash is kept only after a name, so runs shrink to one and none can lead: "A\\\\B\\"
    // with its doubled and trailing separators becomes "a\\b\\" here, and the cut after the loop
    // leaves "a\\b".
    if (c != u'\\')
      out[n++] = nv::LowerAscii(c);
    else if (n != 0 && out[n - 1] != u'\\')
      out[n++] = u'\\';
  }
  if (n != 0 && out[n - 1] == u'\\') --n;
  path.resize(n);
  return true;
}

// Drops the verdict: a path with a leading backslash comes back empty, just like an empty one.
// Callers that must tell the two apart use the two-argument form.
std::u16string KeyPath(std::u16string_view text) {
  std::u16string path;
  KeyPath(text, path);
  return path;
}

// The key below prefix, or prefix itself.
bool AtOrBelow(const std::u16string& key, const std::u16string& prefix) {
  // The unit after the prefix must be a separator, so "system\\mounted" does not take in
  // "system\\mounteddevices". A key shorter than the prefix already fails the compare, so the
  // index stays in range.
  return key.compare(0, prefix.size(), prefix) == 0 && (key.size() == prefix.size() || key[prefix.size()] == u'\\');
}
}  // namespace

SimRegistry::SimRegistry(SideLock& lock) : lock_(lock) { AddKey(kMountedDevicesKey); }
SimRegistry::~SimRegistry() = default;

void SimRegistry::AddKey(const std::u16string& key) {
  SideLock::Guard guard(lock_);
  const std::u16string path = KeyPath(key);
  // The key's parents are keys too.
  for (std::size_t slash = path.find(u'\\'); slash != std::u16string::npos; slash = path.find(u'\\', slash + 1))
    keys_[path.substr(0, slash)];
  // operator[] makes a missing key with no values and leaves the values of an existing one alone,
  // so adding a key twice is harmless.
  if (!path.empty()) keys_[path];
}

void SimRegistry::RemoveKey(const std::u16string& key) {
  SideLock::Guard guard(lock_);
  const std::u16string path = KeyPath(key);
  // The map is unordered, so keys below the path may sit anywhere and the whole map is scanned.
  // Handles in open_ stay: they hold the path as text, so they fail to query until the key is
  // added again.
  for (auto it = keys_.begin(); it != keys_.end();) it = AtOrBelow(it->first, path) ? keys_.erase(it) : std::next(it);
}

void SimRegistry::SetValue(const std::u16string& key, const std::u16string& name, std::uint32_t type,
                           std::vector<std::uint8_t> data) {
  // AddKey takes and releases the lock itself before the guard below, so the two guards do not
  // nest.
  AddKey(key);
  SideLock::Guard guard(lock_);
  // An existing value is replaced whole, type and data together.
  keys_[KeyPath(key)][nv::LowerAscii(name)] = Value{type, std::move(data)};
}

void SimRegistry::RemoveValue(const std::u16string& key, const std::u16string& name) {
  SideLock::Guard guard(lock_);
  auto it = keys_.find(KeyPath(key));
  if (it != keys_.end()) it->second.erase(nv::LowerAscii(name));
}

void SimRegistry::SetOpenError(std::int32_t error) {
  SideLock::Guard guard(lock_);
  openError_ = error;
}

std::u16string SimRegistry::MountValueName(char16_t letter) {
  return std::u16string(u"\\DosDevices\\") + nv::UpperAscii(letter) + u":";
}

std::u16string SimRegistry::MountRecordText(const std::u16string& instanceId, const std::u16string& interfaceText,
                                            bool underscoreForm) {
  std::u16string path = instanceId;
  std::replace(path.begin(), path.end(), u'\\', u'#');
  return (underscoreForm ? u"_??_" : u"\\??\\") + path + u"#" + interfaceText;
}

void SimRegistry::SetMountRecord(char16_t letter, const std::u16string& text) {
  SetValue(kMountedDevicesKey, MountValueName(letter), kRegBinary, nv::Utf16LeBytes(text));
}

void SimRegistry::SetDiskSignatureRecord(char16_t letter, std::uint32_t signature, std::uint64_t offset) {
  // Signature in bytes 0 to 3, offset in bytes 4 to 11, both little-endian: signature 0x12345678
  // is stored as 78 56 34 12.
  std::vector<std::uint8_t> data(12);
  nv::WriteLe32(&data[0], signature);
  nv::WriteLe64(&data[4], offset);
  SetValue(kMountedDevicesKey, MountValueName(letter), kRegBinary, std::move(data));
}

void SimRegistry::RemoveMountRecord(char16_t letter) { RemoveValue(kMountedDevicesKey, MountValueName(letter)); }

std::u16string SimRegistry::MountRecord(char16_t letter) const {
  SideLock::Guard guard(lock_);
  auto key = keys_.find(KeyPath(kMountedDevicesKey));
  if (key == keys_.end()) return {};
  auto it = key->second.find(nv::LowerAscii(MountValueName(letter)));
  // Only the type is checked. A disk signature record is REG_BINARY too, so its 12 bytes go
  // through the same text conversion.
  if (it == key->second.end() || it->second.type != kRegBinary) return {};
  return nv::FromUtf16LeBytes(it->second.data.data(), it->second.data.size());
}

std::int32_t SimRegistry::RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access, RegKey* key) {
  SideLock::Guard guard(lock_);
  if (!key) return kErrorInvalidParameter;
  *key = nullptr;
  // Comes before the path checks, so a set error wins even over a bad or missing path; the
  // caller's handle is null by then.
  if (openError_) return openError_;
  std::u16string path;
  if (!KeyPath(subKey ? std::u16string_view(subKey) : std::u16string_view(), path)) return kErrorBadPathname;
  if (!keys_.count(path)) return kErrorFileNotFound;
  // The counter is raised first and never lowered: handles run 0x4E000008, 0x4E000010 and so on,
  // and a closed one is not given out again.
  auto handle = reinterpret_cast<RegKey>(kKeyBase + (++nextKey_) * 8);
  open_[handle] = std::move(path);
  *key = handle;
  return kErrorSuccess;
}

std::int32_t SimRegistry::RegQueryValueEx(RegKey key, const char16_t* valueName, std::uint32_t* type,
                                          std::uint8_t* data, std::uint32_t* dataSize) {
  SideLock::Guard guard(lock_);
  auto open = open_.find(key);
  if (open == open_.end()) return kErrorInvalidHandle;
  if (data && !dataSize) return kErrorInvalidParameter;
  auto k = keys_.find(open->second);
  if (k == keys_.end()) return kErrorFileNotFound;  // the key went away while open
  // Lowered into a buffer kept for the purpose: a lookup need not allocate.
  queryName_.assign(valueName ? valueName : u"");
  for (char16_t& c : queryName_) c = nv::LowerAscii(c);
  auto it = k->second.find(queryName_);
  if (it == k->second.end()) return kErrorFileNotFound;
  const Value& value = it->second;
  const auto size = static_cast<std::uint32_t>(value.data.size());
  // Written before the size checks, so the caller learns the type even from a size query or when
  // the buffer is too small.
  if (type) *type = value.type;
  // With no size pointer the data pointer is null as well, as checked above, so this call only
  // asks for existence and type.
  if (!dataSize) return kErrorSuccess;
  if (!data) {
    *dataSize = size;
    return kErrorSuccess;
  }
  // Nothing is copied in part: 12 bytes asked for with room for 8 leave the buffer untouched and
  // set the size to 12.
  if (*dataSize < size) {
    *dataSize = size;
    return kErrorMoreData;
  }
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (size) std::memcpy(data, value.data.data(), size);
  *dataSize = size;
  return kErrorSuccess;
}

std::int32_t SimRegistry::RegCloseKey(RegKey key) {
  SideLock::Guard guard(lock_);
  // erase returns the number removed, so closing a handle twice gives the invalid-handle error the
  // second time.
  return open_.erase(key) ? kErrorSuccess : kErrorInvalidHandle;
}

int SimRegistry::OpenKeyCount() const {
  SideLock::Guard guard(lock_);
  // Counts handles, not distinct keys: one key opened twice counts as two, and handles to removed
  // keys count until closed.
  return static_cast<int>(open_.size());
}

}  // namespace nv::sim
