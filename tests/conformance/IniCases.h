// Cases for the INI reader: file bytes, the lookup and what GetPrivateProfileStringW answers (measured under Wine).
//
// One table for both worlds: the native test runs it against the simulated PC, the Windows build
// against the real call. Portable: no platform header.
#pragma once

#include <cstdint>
#include <string>

namespace nv::tests {

// None and Bytes with empty content are different cases: with the first there is no file, with the
// second there is one of zero length. Both must lead to the default value.
enum class IniEncoding {
  None,        // no file at all
  Bytes,       // content written as it is (read in the ANSI code page, Windows-1252)
  Utf8Bom,     // EF BB BF, then content
  Utf16LeBom,  // FF FE, then content (UTF-8 in the table) as UTF-16LE
};

// One lookup: the file to make, the arguments of the call and its answer. The capacity counts
// UTF-16 units with the terminating null, so capacity 5 turns "abcdefgh" into "abcd" and capacity
// 1 leaves only an empty string. A null defaultValue acts as an empty one.
struct IniCase {
  const char* name;
  IniEncoding encoding;
  const char* content;
  const char16_t* section;
  const char16_t* key;
  const char16_t* defaultValue;
  std::uint32_t capacity;
  const char16_t* expected;  // the call returns its length
};

// The bytes of the case's file.
inline std::string IniFileBytes(const IniCase& c) {
  // The missing-file case has null content, and a std::string must not be built from a null
  // pointer.
  const std::string text = c.content ? c.content : "";
  switch (c.encoding) {
    // None gives an empty string, just as an empty file does, so the caller has to look at the
    // encoding itself to know that no file should be written.
    case IniEncoding::None:
    case IniEncoding::Bytes:
      return text;
    case IniEncoding::Utf8Bom:
      return "\xEF\xBB\xBF" + text;
    case IniEncoding::Utf16LeBom: {
      std::string out = "\xFF\xFE";
      // Appends one UTF-16 unit, low byte first: 0x4E2D becomes 2D 4E. The value must be below
      // 0x10000; larger code points are split before they get here.
      auto unit = [&out](std::uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
      };
      // The step is the length of the sequence just read, so i is advanced in the body.
      for (std::size_t i = 0; i < text.size();) {
        // Where char is signed, a byte such as 0xC3 would be negative and would fail the range
        // tests below.
        const auto b = static_cast<unsigned char>(text[i]);
        std::uint32_t cp = b;
        std::size_t n = 1;
        // The lead byte tells the length of the sequence and holds the top bits. The tests have no
        // upper bound, so they must run from the highest down. A byte below 0xC0 stays as it is,
        // with length 1.
        if (b >= 0xF0) { cp = b & 0x07; n = 4; }
        else if (b >= 0xE0) { cp = b & 0x0F; n = 3; }
        else if (b >= 0xC0) { cp = b & 0x1F; n = 2; }
        // Each following byte adds six bits: E4 B8 AD starts as 0x4, becomes 0x138 and then
        // 0x4E2D. The second condition keeps a sequence cut off at the end of the text from being
        // read past it.
        for (std::size_t k = 1; k < n && i + k < text.size(); ++k)
          cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += n;
        // Code points beyond 16 bits need a surrogate pair. U+1F600 less 0x10000 is 0xF600; its
        // upper bits 0x3D give D83D and its lower ten bits 0x200 give DE00.
        if (cp >= 0x10000) {
          cp -= 0x10000;
          unit(0xD800 + (cp >> 10));
          unit(0xDC00 + (cp & 0x3FF));
        } else {
          unit(cp);
        }
      }
      return out;
    }
  }
  // No enumerator leads here; it gives the function a return value after the switch.
  return text;
}

// A 300-character value for the cut at 259.
#define NV_INI_X10 "xxxxxxxxxx"
// Macros, because only literals can be joined with the text around them at compile time. Three of
// these make the 300-character value.
#define NV_INI_X100 \
  NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10 NV_INI_X10
#define NV_INI_U10 u"xxxxxxxxxx"
// The char16_t counterpart for the expected side. Five of these and nine more characters make 259,
// which is capacity 260 less the terminating null.
#define NV_INI_U50 NV_INI_U10 NV_INI_U10 NV_INI_U10 NV_INI_U10 NV_INI_U10

using E = IniEncoding;
// Cases that may end up with an empty value pass "dflt" as the default, so that an empty value
// found can be told from a lookup that failed. Quotes go only when the same quote opens and closes
// the trimmed value, which is why a quoted value followed by a comment keeps them. When adding
// bytes as \x escapes, mind that such an escape takes in as many hex digits as follow it: the
// space in "\x80 5" ends it before the 5.
inline const IniCase kIniCases[] = {
    {"plain", E::Bytes, "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n", u"DeviceNodes", u"DeviceId1", u"", 260,
     u"VID_1234&PID_5678"},
    {"names ignore case", E::Bytes, "[DeviceNodes]\r\nDeviceId1=abc\r\n", u"DEVICEnodes", u"deviceid1", u"", 260,
     u"abc"},
    {"line feeds only", E::Bytes, "[S]\nA=1\nB=2\n", u"S", u"B", u"", 260, u"2"},
    {"no final line end", E::Bytes, "[S]\r\nA=last", u"S", u"A", u"", 260, u"last"},
    {"spaces around name and value", E::Bytes, "[S]\r\n  A   =   abc def   \r\n", u"S", u"A", u"", 260,
     u"abc def"},
    {"tabs around name and value", E::Bytes, "[S]\r\n\tA\t=\tv\t\r\n", u"S", u"A", u"", 260, u"v"},
    {"spaces inside brackets", E::Bytes, "[ S ]\r\nA=1\r\n", u"S", u"A", u"", 260, u"1"},
    {"spaces around looked-up names", E::Bytes, "[S]\r\nA=1\r\n", u" S ", u" A ", u"", 260, u"1"},
    {"equals sign in value", E::Bytes, "[S]\r\nA=b=c\r\n", u"S", u"A", u"", 260, u"b=c"},
    {"double quotes stripped", E::Bytes, "[S]\r\nA=\"quoted value\"\r\n", u"S", u"A", u"", 260, u"quoted value"},
    {"spaces inside quotes kept", E::Bytes, "[S]\r\nA=\" padded \"\r\n", u"S", u"A", u"", 260, u" padded "},
    {"single quotes stripped", E::Bytes, "[S]\r\nA='x y'\r\n", u"S", u"A", u"", 260, u"x y"},
    {"unmatched quote kept", E::Bytes, "[S]\r\nA=\"abc\r\n", u"S", u"A", u"", 260, u"\"abc"},
    {"mixed quotes kept", E::Bytes, "[S]\r\nA=\"abc'\r\n", u"S", u"A", u"", 260, u"\"abc'"},
    {"empty quotes", E::Bytes, "[S]\r\nA=\"\"\r\n", u"S", u"A", u"dflt", 260, u""},
    {"quoted value cut", E::Bytes, "[S]\r\nA=\"abcdef\"\r\n", u"S", u"A", u"", 4, u"abc"},
    {"inline comment kept", E::Bytes, "[S]\r\nA=value ; comment\r\n", u"S", u"A", u"", 260, u"value ; comment"},
    {"quotes before a comment kept", E::Bytes, "[S]\r\nA=\"v\" ; c\r\n", u"S", u"A", u"", 260, u"\"v\" ; c"},
    {"comment line", E::Bytes, "[S]\r\n;A=hidden\r\n", u"S", u"A", u"dflt", 260, u"dflt"},
    {"key after a comment line", E::Bytes, "[S]\r\n; note\r\nA=shown\r\n", u"S", u"A", u"", 260, u"shown"},
    {"empty value is not the default", E::Bytes, "[S]\r\nA=\r\n", u"S", u"A", u"dflt", 260, u""},
    {"key without equals sign", E::Bytes, "[S]\r\nA\r\nB=2\r\n", u"S", u"A", u"dflt", 260, u"dflt"},
    {"first of duplicate keys", E::Bytes, "[S]\r\nA=first\r\nA=second\r\n", u"S", u"A", u"", 260, u"first"},
    {"first of duplicate sections", E::Bytes, "[S]\r\nA=1\r\n[T]\r\nB=2\r\n[s]\r\nA=3\r\n", u"S", u"A", u"", 260,
     u"1"},
    {"key of a later duplicate section unseen", E::Bytes, "[S]\r\nA=1\r\n[T]\r\nB=2\r\n[S]\r\nC=3\r\n", u"S",
     u"C", u"dflt", 260, u"dflt"},
    {"key present in another section", E::Bytes, "[S]\r\nA=1\r\n[T]\r\nB=2\r\n", u"S", u"B", u"dflt", 260,
     u"dflt"},
    {"missing section", E::Bytes, "[S]\r\nA=1\r\n", u"Other", u"A", u"dflt", 260, u"dflt"},
    {"missing key", E::Bytes, "[S]\r\nA=1\r\n", u"S", u"Z", u"dflt", 260, u"dflt"},
    {"missing file", E::None, nullptr, u"S", u"A", u"dflt", 260, u"dflt"},
    {"empty file", E::Bytes, "", u"S", u"A", u"dflt", 260, u"dflt"},
    {"null default", E::Bytes, "[S]\r\n", u"S", u"A", nullptr, 260, u""},
    {"default cut", E::Bytes, "[S]\r\n", u"S", u"A", u"xyz1", 3, u"xy"},
    {"default trailing spaces", E::Bytes, "[S]\r\n", u"S", u"A", u"dflt  ", 260, u"dflt"},
    {"value cut to capacity - 1", E::Bytes, "[S]\r\nA=abcdefgh\r\n", u"S", u"A", u"", 5, u"abcd"},
    {"capacity 1", E::Bytes, "[S]\r\nA=abc\r\n", u"S", u"A", u"", 1, u""},
    {"long value cut at 259", E::Bytes, "[S]\r\nA=" NV_INI_X100 NV_INI_X100 NV_INI_X100 "\r\n", u"S", u"A", u"",
     260, NV_INI_U50 NV_INI_U50 NV_INI_U50 NV_INI_U50 NV_INI_U50 u"xxxxxxxxx"},
    {"UTF-16LE with BOM", E::Utf16LeBom, "[S]\r\nA=caf\xC3\xA9 \xE4\xB8\xAD\xE6\x96\x87\r\n", u"S", u"A", u"", 260,
     u"caf\u00E9 \u4E2D\u6587"},
    {"UTF-16LE section names ignore case", E::Utf16LeBom, "[Device\xC3\x89]\r\nA=1\r\n", u"DEVICE\u00C9", u"a", u"",
     260, u"1"},
    {"UTF-8 with BOM", E::Utf8Bom, "[S]\r\nA=caf\xC3\xA9\r\n", u"S", u"A", u"", 260, u"caf\u00E9"},
    {"UTF-8 without BOM read as ANSI", E::Bytes, "[S]\r\nA=caf\xC3\xA9\r\n", u"S", u"A", u"", 260,
     u"caf\u00C3\u00A9"},
    {"ANSI euro sign", E::Bytes, "[S]\r\nA=\x80 5\r\n", u"S", u"A", u"", 260, u"\u20AC 5"},
};

#undef NV_INI_X10
#undef NV_INI_X100
#undef NV_INI_U10
#undef NV_INI_U50

}  // namespace nv::tests
