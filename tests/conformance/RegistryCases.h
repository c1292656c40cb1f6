// Cases for reading HKEY_LOCAL_MACHINE: opening keys by name, and RegQueryValueExW's size rules.
#pragma once

#include <string>
#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

// Builds a table of registry cases, each pairing a name and a function with the notes that
// function should leave, joined by commas. A case prepares keys and values through the world, then
// makes the calls under test through the platform's registry, so setup does not depend on the code
// being checked. Open and query helpers turn each outcome into one note made of the numeric result
// code and whatever the call reported. The keys the cases create lie below kRegistryRoot, which
// each world's ClearRegistry removes.
inline std::u16string Key(const std::u16string& below = u"") {
  return below.empty() ? std::u16string(kRegistryRoot) : kRegistryRoot + (u"\\" + below);
}

// RegOpenLocalMachineKey; notes the result code and closes the key.
inline void OpenKey(Steps& s, const std::u16string& key) {
  platform::RegKey opened = nullptr;
  const std::int32_t result = s.p.registry.RegOpenLocalMachineKey(key.c_str(), platform::kKeyQueryValue, &opened);
  s.Note("open " + std::to_string(result));
  // Only a successful open yields a handle, so a failed one has nothing to close.
  if (result == platform::kErrorSuccess) s.p.registry.RegCloseKey(opened);
}

// The key "Records" with a 6-byte binary value "\DosDevices\E:" and a string value "Name".
inline void MakeValues(Steps& s) {
  // Callers do not add the key beforehand, so setting a value must also bring its key into being.
  // The value's name starts with a backslash, which is legal in a value name although it separates
  // levels in a key name.
  s.world().SetRegistryValue(Key(u"Records"), u"\\DosDevices\\E:", platform::kRegBinary, {1, 2, 3, 4, 5, 6});
  // The bytes are "ab" in UTF-16, low byte first, with a two-byte terminator: 2 + 2 + 2 = 6. The
  // size a query reports therefore counts bytes and includes the terminator.
  s.world().SetRegistryValue(Key(u"Records"), u"Name", platform::kRegSz, {'a', 0, 'b', 0, 0, 0});
}

// RegQueryValueEx of one value of Key("Records"), with a buffer of bufferSize bytes (none when
// negative) and the size pointer given or not; notes the code, the type and the size it reports.
inline void Query(Steps& s, const char16_t* name, int bufferSize, bool withSize = true) {
  platform::RegKey key = nullptr;
  if (s.p.registry.RegOpenLocalMachineKey(Key(u"Records").c_str(), platform::kKeyQueryValue, &key) != 0)
    return s.Note("no key");
  // At least one byte is allocated, so a bufferSize of 0 still passes a real pointer and only a
  // negative one passes null. The 0xEE fill makes a byte the call failed to write show up as 238
  // in the note.
  std::vector<std::uint8_t> buffer(bufferSize > 0 ? bufferSize : 1, 0xEE);
  // A type the call never writes would be noted as 65535 instead of passing for a real one.
  std::uint32_t type = 0xFFFF, size = bufferSize > 0 ? static_cast<std::uint32_t>(bufferSize) : 0;
  const std::int32_t result = s.p.registry.RegQueryValueEx(key, name, &type, bufferSize >= 0 ? buffer.data() : nullptr,
                                                           withSize ? &size : nullptr);
  std::string line = "query " + std::to_string(result);
  // A short buffer still gets the type and the needed size: 5 bytes offered for 6 gives "query 234
  // type 3 size 6". After other errors these outputs mean nothing and stay out of the note.
  if (result == platform::kErrorSuccess || result == platform::kErrorMoreData)
    line += " type " + std::to_string(type) + (withSize ? " size " + std::to_string(size) : "");
  if (result == platform::kErrorSuccess && bufferSize > 0 && withSize) {
    line += " data";
    // The second bound keeps the loop inside the buffer if the reported size were larger than what
    // was offered.
    for (std::uint32_t i = 0; i < size && i < buffer.size(); ++i) line += " " + std::to_string(buffer[i]);
  }
  s.Note(line);
  s.p.registry.RegCloseKey(key);
}

inline const std::vector<Case>& RegistryCases() {
  static const std::vector<Case> cases = {
      {"open a key", [](Steps& s) {
         s.world().AddRegistryKey(Key(u"Records"));
         OpenKey(s, Key(u"Records"));
       }, "open 0"},
      {"open a missing key", [](Steps& s) { OpenKey(s, Key(u"None")); }, "open 2"},
      {"open a key's parent", [](Steps& s) {
         // Only the inner key is added; its parent has to come into being with it.
         s.world().AddRegistryKey(Key(u"Records\\Inner"));
         OpenKey(s, Key(u"Records"));
       }, "open 0"},
      {"open a key named in another case", [](Steps& s) {
         s.world().AddRegistryKey(Key(u"Records"));
         // This literal repeats kRegistryRoot in different letter case, so it must be changed
         // along with that constant.
         OpenKey(s, u"SOFTWARE\\norvaneconformance\\RECORDS");
       }, "open 0"},
      {"open a key with a trailing backslash", [](Steps& s) {
         s.world().AddRegistryKey(Key(u"Records"));
         OpenKey(s, Key(u"Records\\"));
       }, "open 0"},
      {"open a key with a leading backslash", [](Steps& s) {
         s.world().AddRegistryKey(Key(u"Records"));
         // The answer is 161, ERROR_BAD_PATHNAME, and not the 2 that a missing key gives; trailing
         // and doubled backslashes are accepted.
         OpenKey(s, u"\\" + Key(u"Records"));
       }, "open 161"},
      {"open a key with a doubled backslash", [](Steps& s) {
         s.world().AddRegistryKey(Key(u"Records"));
         OpenKey(s, std::u16string(kRegistryRoot) + u"\\\\Records");
       }, "open 0"},
      {"the mount manager's key is there", [](Steps& s) { OpenKey(s, u"SYSTEM\\MountedDevices"); }, "open 0"},
      {"a value that fits", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\DosDevices\\E:", 64);
       }, "query 0 type 3 size 6 data 1 2 3 4 5 6"},
      {"a value that fits exactly", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\DosDevices\\E:", 6);
       }, "query 0 type 3 size 6 data 1 2 3 4 5 6"},
      {"a value one byte too long", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\DosDevices\\E:", 5);
       }, "query 234 type 3 size 6"},
      {"no buffer: the size", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\DosDevices\\E:", -1);
       }, "query 0 type 3 size 6"},
      {"no buffer and no size: the type", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\DosDevices\\E:", -1, false);
       }, "query 0 type 3"},
      {"a buffer without a size", [](Steps& s) {
         MakeValues(s);
         // A buffer whose size is not given is refused with 87, ERROR_INVALID_PARAMETER. Leaving
         // out the size is allowed only when the buffer is left out too, as in the case above.
         Query(s, u"\\DosDevices\\E:", 8, false);
       }, "query 87"},
      {"a value named in another case", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\dosdevices\\e:", 64);
       }, "query 0 type 3 size 6 data 1 2 3 4 5 6"},
      {"a string value with its terminator", [](Steps& s) {
         MakeValues(s);
         Query(s, u"Name", 64);
       }, "query 0 type 1 size 6 data 97 0 98 0 0 0"},
      {"a missing value", [](Steps& s) {
         MakeValues(s);
         Query(s, u"\\DosDevices\\F:", 64);
       }, "query 2"},
      {"a missing default value", [](Steps& s) {
         MakeValues(s);
         Query(s, u"", 64);
       }, "query 2"},
      {"a key closed twice", [](Steps& s) {
         s.world().AddRegistryKey(Key(u"Records"));
         platform::RegKey key = nullptr;
         s.Note(std::to_string(s.p.registry.RegOpenLocalMachineKey(Key(u"Records").c_str(), platform::kKeyQueryValue,
                                                                   &key)));
         s.Note(std::to_string(s.p.registry.RegCloseKey(key)));
         // The variable still holds the old handle after the first close, so this call passes a
         // stale one and expects 6, ERROR_INVALID_HANDLE.
         s.Note(std::to_string(s.p.registry.RegCloseKey(key)));
       }, "0, 0, 6"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
