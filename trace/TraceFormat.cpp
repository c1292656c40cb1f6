// Seam values as JSON values and back, names for opaque values, and the list of the seam's calls.
#include "TraceFormat.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "DeviceBroadcast.h"
#include "LittleEndian.h"

namespace nv::trace {

namespace {

// Turns values that pass through the platform seam into JSON and back, so that they keep a meaning
// outside the process that had them. Hex, Text and GuidText write what FromHex, FromText and
// FromGuid read; these readers, like Unsigned, Signed and Boolean, are given a label for the value
// and throw a TraceError that begins with it. ValueNames holds, for each kind, two maps that
// mirror each other and a counter for fresh names; it has no lock, so threads that share one must
// take turns. MessageJson calls ReadRecord only after CarriesRecord has said that lParam points at
// a record. The set of call names is built on first use and only read afterwards.
const std::set<std::string_view>& KnownCalls() {
  static const std::set<std::string_view> calls = {
      "process.GetModuleFileName", "process.LoadString", "process.GetCurrentThreadId", "process.BeginThread",
      "sync.CreateEvent", "sync.SetEvent", "sync.ResetEvent", "sync.WaitForSingleObject", "sync.CloseHandle",
      "sync.Sleep",
      "messages.PostThreadMessage", "messages.PostQuitMessage", "messages.GetMessage", "messages.DispatchMessage",
      "messages.CreateHiddenWindow", "messages.DestroyWindow",
      "files.CreateFile", "files.CreateFileMapping", "files.MapViewOfFile", "files.UnmapViewOfFile",
      "files.CloseHandle", "files.OpenStream", "files.ReadStream", "files.WriteStream", "files.SeekStream",
      "files.TellStream", "files.FlushStream", "files.CloseStream", "files.GetPrivateProfileString",
      "devices.SetupDiGetClassDevs", "devices.SetupDiEnumDeviceInfo", "devices.SetupDiGetDeviceRegistryProperty",
      "devices.SetupDiDestroyDeviceInfoList", "devices.CM_Get_Parent", "devices.CM_Get_Child",
      "devices.CM_Get_Device_ID", "devices.CreateFile", "devices.DeviceIoControl", "devices.FlushFileBuffers",
      "devices.CloseHandle",
      "registry.RegOpenLocalMachineKey", "registry.RegQueryValueEx", "registry.RegCloseKey",
      "volumes.GetLogicalDrives", "volumes.GetDriveType", "volumes.GetDiskFreeSpaceEx", "volumes.CopyFile",
      "volumes.DeleteFile",
  };
  return calls;
}

constexpr char kDigits[] = "0123456789abcdef";

// Takes both cases because Hex writes small letters and GuidText capitals. The -1 for any other
// character must be tested before the digit is shifted into a byte.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Valid UTF-16 becomes UTF-8; false for an unpaired surrogate.
bool Utf16ToUtf8(std::u16string_view text, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    std::uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      // Each half of the pair gives ten bits above 0x10000. For D83D DE00: 0x3D << 10 is 0xF400,
      // plus 0x200 is 0xF600, plus 0x10000 is U+1F600. The second unit is used up here, hence the
      // extra step of i.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      // The lead byte takes the bits above the low six: for U+00E9, 0xE9 >> 6 is 3, giving C3, and
      // the low bits 0x29 give A9. The longer forms below split the value the same way, six bits
      // at a time.
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// The JSON reader has checked the UTF-8 already; this only decodes it.
std::u16string Utf8ToUtf16(const std::string& text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::uint32_t c = b;
    std::size_t extra = 0;
    // The lead bytes are tested from the largest down, so each branch needs only a lower bound.
    // The mask keeps the lead byte's share of the value, and extra counts the bytes that still
    // follow; plain ASCII passes with extra 0.
    if (b >= 0xF0) {
      c = b & 0x07;
      extra = 3;
    } else if (b >= 0xE0) {
      c = b & 0x0F;
      extra = 2;
    } else if (b >= 0xC0) {
      c = b & 0x1F;
      extra = 1;
    }
    ++i;
    for (std::size_t k = 0; k < extra && i < text.size(); ++k, ++i)
      c = (c << 6) | (static_cast<unsigned char>(text[i]) & 0x3F);
    if (c >= 0x10000) {
      // The reverse of the pairing in Utf16ToUtf8: U+1F600 less 0x10000 is 0xF600, whose upper
      // bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// Does not return, which is why readers with a result can end in a call to it without a return
// statement.
[[noreturn]] void Bad(const std::string& what, const char* expected) {
  throw TraceError(what + " must be " + expected);
}

}  // namespace

bool IsKnownCall(std::string_view name) { return KnownCalls().count(name) != 0; }

bool IsBlockingCall(std::string_view name) {
  return name == "sync.WaitForSingleObject" || name == "sync.Sleep" || name == "messages.GetMessage";
}

// ---- Bytes and texts ------------------------------------------------------------------------

std::string Hex(const void* data, std::size_t size) {
  std::string text;
  text.reserve(size * 2);
  const auto* p = static_cast<const std::uint8_t*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[p[i] >> 4]);
    text.push_back(kDigits[p[i] & 0xF]);
  }
  return text;
}

// The bytes 01 00 02 00 00 become "010002": zeros in the middle stay, and a buffer of zeros only
// becomes an empty string. The length is lost, so whoever reads the text back has to fill up to
// the known size.
std::string HexTrimmed(const void* data, std::size_t size) {
  const auto* p = static_cast<const std::uint8_t*>(data);
  while (size > 0 && p[size - 1] == 0) --size;
  return Hex(data, size);
}

// An empty string gives an empty vector and no error. Anything else must be whole pairs of digits:
// "a5" gives 10 << 4 | 5, which is 165.
std::vector<std::uint8_t> FromHex(const Json& value, const std::string& what) {
  if (!value.is_string()) Bad(what, "a string of hexadecimal digits");
  const std::string& text = value.get_ref<const std::string&>();
  if (text.size() % 2 != 0) Bad(what, "an even number of hexadecimal digits");
  std::vector<std::uint8_t> bytes(text.size() / 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const int high = HexDigit(text[2 * i]);
    const int low = HexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) Bad(what, "hexadecimal digits only");
    bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return bytes;
}

// The fallback keeps texts that UTF-8 cannot express: a lone unit D800 becomes {"utf16": "00d8"},
// low byte first, so FromText gets the same code units back. The size is doubled because each unit
// is two bytes.
Json Text(std::u16string_view text) {
  std::string utf8;
  if (Utf16ToUtf8(text, utf8)) return Json(utf8);
  return Json{{"utf16", Hex(Utf16LeBytes(text).data(), text.size() * 2)}};
}

// Null has to be caught before the view is made, since making a view from a pointer reads on to
// the terminating NUL.
Json Text(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return Text(std::u16string_view(text));
}

// The buffer need not hold a NUL: the capacity is tested before each unit is read, so a completely
// filled buffer gives a text of capacity units and nothing behind it is touched.
Json BoundedText(const char16_t* buffer, std::size_t capacity) {
  if (buffer == nullptr) return nullptr;
  std::size_t n = 0;
  while (n < capacity && buffer[n] != u'\0') ++n;
  return Text(std::u16string_view(buffer, n));
}

std::u16string FromText(const Json& value, const std::string& what) {
  if (value.is_string()) return Utf8ToUtf16(value.get_ref<const std::string&>());
  // Exactly one key is accepted, so an object with "utf16" and something else beside it is refused
  // rather than read in part.
  if (value.is_object() && value.size() == 1 && value.contains("utf16")) {
    const std::vector<std::uint8_t> bytes = FromHex(value["utf16"], what + ".utf16");
    // FromHex only makes sure of whole bytes. "00d8ff" passes it as three bytes, yet that is one
    // and a half code units.
    if (bytes.size() % 2 != 0) Bad(what + ".utf16", "whole UTF-16 code units");
    return FromUtf16LeBytes(bytes.data(), bytes.size());
  }
  Bad(what, "a text");
}

std::string GuidText(const platform::Guid& g) {
  // The braced form has 38 characters: 32 digits, four hyphens and two braces. With the
  // terminating NUL it needs 39.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2, g.data3,
                g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6], g.data4[7]);
  return text;
}

Json GuidJson(const platform::Guid* guid) {
  if (guid == nullptr) return nullptr;
  return GuidText(*guid);
}

platform::Guid FromGuid(const Json& value, const std::string& what) {
  if (!value.is_string()) Bad(what, "a GUID such as {A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  const std::string& text = value.get_ref<const std::string&>();
  // Positions of the 32 digits in the braced form.
  static constexpr int kAt[32] = {1,  2,  3,  4,  5,  6,  7,  8,  10, 11, 12, 13, 15, 16, 17, 18,
                                  20, 21, 22, 23, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36};
  // The length is tested first, so that the fixed positions used here and in kAt lie inside the
  // text.
  if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' || text[14] != '-' ||
      text[19] != '-' || text[24] != '-')
    Bad(what, "a GUID such as {A5DCBF10-6530-11D2-901F-00C04FB951ED}");
  std::uint8_t digits[32];
  for (int i = 0; i < 32; ++i) {
    const int d = HexDigit(text[static_cast<std::size_t>(kAt[i])]);
    if (d < 0) Bad(what, "a GUID such as {A5DCBF10-6530-11D2-901F-00C04FB951ED}");
    digits[i] = static_cast<std::uint8_t>(d);
  }
  // Joins digits with the most significant first, whatever the machine's byte order: in the GUID
  // of the messages, digits 8 to 11 are 6, 5, 3, 0 and number(8, 4) gives 0x6530.
  auto number = [&](int from, int count) {
    std::uint32_t n = 0;
    for (int i = from; i < from + count; ++i) n = n << 4 | digits[i];
    return n;
  };
  platform::Guid g{};
  g.data1 = number(0, 8);
  g.data2 = static_cast<std::uint16_t>(number(8, 4));
  g.data3 = static_cast<std::uint16_t>(number(12, 4));
  // The last eight bytes start at digit 16 and run across the fourth hyphen, which kAt has already
  // skipped: i = 1 takes digits 18 and 19.
  for (int i = 0; i < 8; ++i) g.data4[i] = static_cast<std::uint8_t>(number(16 + 2 * i, 2));
  return g;
}

std::uint64_t Unsigned(const Json& value, const std::string& what, std::uint64_t max) {
  // A whole number may be held as unsigned, as the parser does for one without a minus sign, or as
  // signed when it was built from a signed C++ value; both are accepted here. A number above max,
  // a negative one or a fraction falls through to Bad.
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= max) return n;
  } else if (value.is_number_integer() && value.get<std::int64_t>() >= 0) {
    const auto n = static_cast<std::uint64_t>(value.get<std::int64_t>());
    if (n <= max) return n;
  }
  Bad(what, ("a whole number from 0 to " + std::to_string(max)).c_str());
}

std::int64_t Signed(const Json& value, const std::string& what) {
  // is_number_integer is also true for unsigned values, so those are excluded here and checked
  // separately: one above INT64_MAX must be refused, not turned into a negative number.
  if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<std::int64_t>();
  if (value.is_number_unsigned() && value.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX))
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  Bad(what, "a whole number");
}

bool Boolean(const Json& value, const std::string& what) {
  if (!value.is_boolean()) Bad(what, "true or false");
  return value.get<bool>();
}

// The == of ordered_json compares an object's keys in their written order, so {"a":1,"b":2} would
// differ from {"b":2,"a":1}. Equal sizes and every key of a found in b are enough, since keys do
// not repeat. The order inside arrays still counts.
bool SameValue(const Json& a, const Json& b) {
  if (a.is_object() && b.is_object()) {
    if (a.size() != b.size()) return false;
    for (auto it = a.begin(); it != a.end(); ++it) {
      const auto other = b.find(it.key());
      if (other == b.end() || !SameValue(it.value(), *other)) return false;
    }
    return true;
  }
  if (a.is_array() && b.is_array()) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (!SameValue(a[i], b[i])) return false;
    return true;
  }
  return a == b;
}

// Lists a's keys in a's order, then the keys that only b has. An empty list does not prove
// equality: two values that are not both objects also give one.
std::vector<std::string> DifferingKeys(const Json& a, const Json& b) {
  std::vector<std::string> keys;
  if (!a.is_object() || !b.is_object()) return keys;
  for (auto it = a.begin(); it != a.end(); ++it) {
    const auto other = b.find(it.key());
    if (other == b.end() || !SameValue(it.value(), *other)) keys.push_back(it.key());
  }
  for (auto it = b.begin(); it != b.end(); ++it)
    if (a.find(it.key()) == a.end()) keys.push_back(it.key());
  return keys;
}

// Writes everything on one line. Invalid UTF-8 is replaced instead of making dump throw, so the
// function can be used while an error message is being put together.
std::string Dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// ---- Names ---------------------------------------------------------------------------------

const char* NamePrefix(ValueKind kind) {
  // Bind compares recorded names with these prefixes. Changing one would leave the names in
  // existing traces uncounted, and Name could then give out a number already in use.
  switch (kind) {
    case ValueKind::Handle: return "h";
    case ValueKind::Stream: return "s";
    case ValueKind::View: return "v";
    case ValueKind::DevInfoSet: return "set";
    case ValueKind::RegKey: return "key";
    case ValueKind::Window: return "w";
    case ValueKind::ThreadId: return "tid";
  }
  return "?";
}

Json ValueNames::Name(ValueKind kind, std::uintptr_t value) {
  if (kind == ValueKind::ThreadId) {
    if (value == 0) return 0;
  } else if (value == 0) {
    return nullptr;
  }
  // Only these two kinds treat this value specially. Like null, it is answered before the maps are
  // touched, so it uses up no number.
  if ((kind == ValueKind::Handle || kind == ValueKind::DevInfoSet) &&
      value == reinterpret_cast<std::uintptr_t>(platform::InvalidHandle()))
    return "invalid";
  Names& names = Of(kind);
  const auto known = names.byValue.find(value);
  if (known != names.byValue.end()) return known->second;
  // The counter is raised first, so the first handle is "h1". Forget does not lower it: once "h1"
  // is closed, the next new handle is "h2", even if the platform returns the same value again.
  std::string name = NamePrefix(kind) + std::to_string(++names.last);
  names.byValue[value] = name;
  names.byName[name] = value;
  return name;
}

void ValueNames::Bind(ValueKind kind, std::uintptr_t value, const std::string& name) {
  Names& names = Of(kind);
  const auto old = names.byName.find(name);
  // When the name moves to another value, the old value must lose it; otherwise Lookup would still
  // find the name under a value that no longer has it.
  if (old != names.byName.end()) names.byValue.erase(old->second);
  names.byValue[value] = name;
  names.byName[name] = value;
  // A name of the usual form counts towards the next fresh one, as it did for the recorder.
  const std::string prefix = NamePrefix(kind);
  // With last at 3, binding "h12" raises it to 12, and the next fresh name is "h13". Names such as
  // "invalid" do not count. At most 18 digits are accepted, so stoull cannot overflow 64 bits.
  if (name.size() > prefix.size() && name.compare(0, prefix.size(), prefix) == 0 &&
      name.size() - prefix.size() <= 18 &&
      name.find_first_not_of("0123456789", prefix.size()) == std::string::npos)
    names.last = std::max<std::uint64_t>(names.last, std::stoull(name.substr(prefix.size())));
}

void ValueNames::Forget(ValueKind kind, std::uintptr_t value) {
  Names& names = Of(kind);
  const auto known = names.byValue.find(value);
  if (known == names.byValue.end()) return;
  // The name is erased first because it is read through the iterator that the next line makes
  // invalid.
  names.byName.erase(known->second);
  names.byValue.erase(known);
}

// A null pointer asks only whether the name is bound. When it is not, *value is left as it was.
bool ValueNames::Find(ValueKind kind, const std::string& name, std::uintptr_t* value) const {
  const Names& names = Of(kind);
  const auto known = names.byName.find(name);
  if (known == names.byName.end()) return false;
  if (value != nullptr) *value = known->second;
  return true;
}

bool ValueNames::Lookup(ValueKind kind, std::uintptr_t value, std::string* name) const {
  const Names& names = Of(kind);
  const auto known = names.byValue.find(value);
  if (known == names.byValue.end()) return false;
  if (name != nullptr) *name = known->second;
  return true;
}

// ---- Messages --------------------------------------------------------------------------------

bool CarriesRecord(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  // An event code of 0x8004 has the bit and 0x0007 does not. The test for zero matters because
  // ReadRecord follows lParam as a pointer.
  return message == platform::kWmDeviceChange && (wParam & 0x8000) != 0 && lParam != 0;
}

std::vector<std::uint8_t> ReadRecord(std::intptr_t lParam) {
  const auto* record = reinterpret_cast<const std::uint8_t*>(lParam);
  const std::uint32_t claimed = ReadLe32(record + platform::DevBroadcastVolume::kSizeField);
  // The record's own size is limited at both ends: a claim of 0 gives 4 bytes, 12 gives 12, and
  // 500 gives the volume record's 20, so a wrong size field cannot make the copy run on.
  const std::size_t size =
      std::max<std::size_t>(4, std::min<std::size_t>(claimed, platform::DevBroadcastVolume::kSize));
  return std::vector<std::uint8_t>(record, record + size);
}

Json MessageJson(const Json& window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 MessageSource source) {
  Json json{{"window", window}, {"message", message}, {"wParam", wParam}};
  if (CarriesRecord(message, wParam, lParam)) {
    const std::vector<std::uint8_t> record = ReadRecord(lParam);
    // The bytes take the place of lParam, which here is an address and would mean nothing to a
    // later process.
    json["record"] = Hex(record.data(), record.size());
  } else if (source == MessageSource::Queue || message == platform::kWmDeviceChange) {
    // WM_DEVICECHANGE without a record keeps its number from either source, as do all messages
    // from a queue. For the rest the key is left out, so a reader has to expect neither "record"
    // nor "lParam".
    json["lParam"] = lParam;
  }
  return json;
}

}  // namespace nv::trace
