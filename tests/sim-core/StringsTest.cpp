// The executable's path and string table (Win32's truncation rules, the table generated from Strings.rc), and the sim's text conversions.
#include <gtest/gtest.h>

#include "SimTestSupport.h"

namespace nv::tests {
namespace {

TEST(SimProcess, ModuleFileNameAndItsTruncation) {
  sim::SimCore sim;
  char16_t buffer[16];
  EXPECT_EQ(sim.GetModuleFileName(buffer, 16), 0u);  // not set: failure
  sim.SetExecutableFolder("/tmp/dir");
  struct Case {
    std::uint32_t capacity;
    std::uint32_t result;
    std::u16string text;
  };
  // Its 20 characters need a capacity of 21 once the terminating NUL is counted, which is why the
  // cases sit on both sides of that number.
  const std::u16string full = u"\\tmp\\dir\\Norvane.exe";  // 20 characters
  // A result equal to the capacity means truncation: 20 of 21 is the whole name, while 20 of 20
  // has lost its last character to the terminator.
  const Case cases[] = {{21, 20, full}, {64, 20, full}, {20, 20, full.substr(0, 19)}, {5, 5, u"\\tmp"}, {1, 1, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    char16_t out[64];
    EXPECT_EQ(sim.GetModuleFileName(out, c.capacity), c.result);
    // The buffer starts uninitialised and this constructor reads up to a NUL, so the comparison
    // also depends on truncated output being terminated.
    EXPECT_EQ(std::u16string(out), c.text);
  }
}

TEST(SimProcess, LoadStringFromTheHostTable) {
  sim::SimCore sim;
  char16_t buffer[1024];
  const std::u16string first = u"Firmware upgrade completed successfully ";  // the trailing space is the table's
  EXPECT_EQ(sim.LoadString(101, buffer, 1024), static_cast<int>(first.size()));
  EXPECT_EQ(std::u16string(buffer), first);
  EXPECT_EQ(sim.LoadString(109, buffer, 1024), 42);
  EXPECT_EQ(std::u16string(buffer), u"Failed to read new firlware image version.");
  // Unlike the module name, a cut string returns the characters copied without the terminator:
  // capacity 9 gives 8.
  EXPECT_EQ(sim.LoadString(101, buffer, 9), 8);
  EXPECT_EQ(std::u16string(buffer), u"Firmware");
  EXPECT_EQ(sim.LoadString(101, buffer, 1), 0);
  EXPECT_EQ(buffer[0], u'\0');
  // The marker tells two zero results apart: capacity 1 wrote a terminator, an unknown id must
  // leave the buffer untouched.
  buffer[0] = u'#';
  EXPECT_EQ(sim.LoadString(112, buffer, 1024), 0);
  EXPECT_EQ(buffer[0], u'#');
  sim.SetStringTable(nullptr);
  EXPECT_EQ(sim.LoadString(101, buffer, 1024), 0);
}

TEST(RcStringTable, EveryHostStringIsEnglishAndNonEmpty) {
  const sim::RcStringTable& table = sim::kHostStringTable;
  EXPECT_EQ(table.DefaultLanguage(), sim::MakeLangId(0x09, 0x01));
  EXPECT_EQ(table.Languages(), std::vector<std::uint16_t>{0x0409});
  // Eleven entries and eleven ids found below leave no room for an entry outside 101 to 111.
  ASSERT_EQ(table.size(), 11u);
  for (std::uint32_t id = 101; id <= 111; ++id) {
    SCOPED_TRACE(id);
    const sim::RcString* entry = table.Find(0x0409, id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::u16string(entry->text).size(), entry->length);
    EXPECT_GT(entry->length, 10u);
  }
  // A lookup that names a language does not fall back to the default one.
  EXPECT_EQ(table.Find(0x040C, 101), nullptr);
  EXPECT_NE(table.Find(101), nullptr);
}

TEST(SimText, BytesToUtf16) {
  struct Row {
    const char* name;
    bool utf8;  // else the ANSI code page
    std::string bytes;
    std::u16string text;
  };
  // Malformed UTF-8 gives one U+FFFD for each rejected byte, and decoding resumes at the next: C3
  // 41 keeps the A, and the cut E2 82 gives two.
  const Row rows[] = {
      {"empty", true, "", u""},
      {"ASCII", true, "a=1", u"a=1"},
      {"two bytes", true, "\xC3\xA9", u"\u00E9"},
      {"three bytes", true, "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes, a surrogate pair", true, "\xF0\x9F\x98\x80x", u"\xD83D\xDE00x"},
      {"a lone continuation byte", true, "\x80", u"\uFFFD"},
      {"a bad continuation byte", true, "\xC3\x41", u"\uFFFDA"},
      {"cut at the end", true, "a\xE2\x82", u"a\uFFFD\uFFFD"},
      {"no lead byte of five", true, "\xF8z", u"\uFFFDz"},
      {"Windows-1252 0x80", false, "\x80", u"\u20AC"},
      {"an unassigned byte", false, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
      {"0x9F and above", false, "\x9F\xA0\xFF", u"\u0178\u00A0\u00FF"},
      {"NUL kept", false, std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.utf8 ? sim::FromUtf8(row.bytes) : sim::FromAnsi(row.bytes), row.text);
  }
}

}  // namespace

}  // namespace nv::tests
