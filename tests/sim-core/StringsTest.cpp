// The executable's path and string table: Win32's truncation rules, and the table generated from Strings.rc.
#include <gtest/gtest.h>

#include "SimTestSupport.h"

namespace nv::tests {
namespace {

// The call fails while no folder is set. After that the table checks what is copied and returned
// at each capacity.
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
  const std::u16string full = u"\\tmp\\dir\\Norvane.exe";  // 20 characters
  // The capacity counts the terminator: 21 holds all 20 characters and returns 20. With 20, only
  // 19 characters and the terminator fit, and the result equals the capacity, which is how a
  // caller recognises truncation. With 5, "\tmp" is left.
  const Case cases[] = {{21, 20, full}, {64, 20, full}, {20, 20, full.substr(0, 19)}, {5, 5, u"\\tmp"}, {1, 1, u""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    char16_t out[64];
    EXPECT_EQ(sim.GetModuleFileName(out, c.capacity), c.result);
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
  // A capacity of 9 leaves room for 8 characters and the terminator. Unlike GetModuleFileName, a
  // cut string returns the characters copied, not the capacity.
  EXPECT_EQ(sim.LoadString(101, buffer, 9), 8);
  EXPECT_EQ(std::u16string(buffer), u"Firmware");
  EXPECT_EQ(sim.LoadString(101, buffer, 1), 0);
  EXPECT_EQ(buffer[0], u'\0');
  // The marker shows that an id absent from the table leaves the buffer untouched.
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
  ASSERT_EQ(table.size(), 11u);
  // These are 11 ids, so with the size check above the table can hold no others.
  for (std::uint32_t id = 101; id <= 111; ++id) {
    SCOPED_TRACE(id);
    const sim::RcString* entry = table.Find(0x0409, id);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(std::u16string(entry->text).size(), entry->length);
    EXPECT_GT(entry->length, 10u);
  }
  // A lookup with a language does not fall back to another one; the lookup by id alone does find
  // the string.
  EXPECT_EQ(table.Find(0x040C, 101), nullptr);
  EXPECT_NE(table.Find(101), nullptr);
}

}  // namespace

}  // namespace nv::tests
