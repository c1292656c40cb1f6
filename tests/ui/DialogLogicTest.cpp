// Tests of the dialog's window-free decisions: status texts, version-text rules, language, string blocks, centring.
#include "DialogIds.h"
#include "DialogLogic.h"
#include "LittleEndian.h"
#include "UpgradeInterfaces.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace nv::tests {
namespace {

// Codes 0 to 10 map to the code plus 7, so 10 gives 17. Codes 11 and 12 jump to 21 and 22, because
// the ids between are not status texts in this mapping. The codes from 13 up tried here fall back
// to 8, the id that code 1 has too.
TEST(StatusStringId, EveryCodeAndUnknownOnes) {
  const struct {
    std::uint32_t code;
    int id;
  } rows[] = {
      {0, 7},   {1, 8},   {2, 9},   {3, 10},  {4, 11},  {5, 12},          {6, 13},          {7, 14},
      {8, 15},  {9, 16},  {10, 17}, {11, 21}, {12, 22}, {13, 8},          {0x7FFFFFFF, 8},  {0xFFFFFFFF, 8},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::StatusStringId(row.code), row.id) << "code " << row.code;
  }
}

// Skipping stops at the first unit that is not U+0020. A tab or a no-break space therefore stays
// and also shields the spaces behind it: "\t 1.0" comes back unchanged. Spaces inside or at the
// end are kept.
TEST(SkipLeadingSpaces, OnlyLeadingU0020) {
  const struct {
    const char16_t* text;
    std::u16string expected;
  } rows[] = {
      {u"   1.2.3", u"1.2.3"}, {u"", u""},         {u"   ", u""},        {u"\t 1.0", u"\t 1.0"},
      {u" 1.0  ", u"1.0  "},  {u"1 2", u"1 2"},    {u"\u00A01", u"\u00A01"},
  };
  for (const auto& row : rows) {
    // Made into a string so that the comparison is by text.
    EXPECT_EQ(std::u16string(ui::SkipLeadingSpaces(row.text)), row.expected);
  }
}

// Case is ignored for the letters A to Z only. Setting bit 0x20 on every unit would be a tempting
// way to fold, but it turns NUL into a space and would accept the row with the NUL.
TEST(IsNoInformationText, LettersAToZWithoutCaseOthersExactly) {
  using namespace std::string_view_literals;
  const struct {
    const char* name;
    // The view carries its own length, taken from the sv literal. Built from a plain pointer, the
    // row with the NUL would end after "No" and no longer test what it names.
    std::u16string_view text;
    bool expected;
  } rows[] = {
      {"as sent", u"No Information"sv, true},
      {"lower case", u"no information"sv, true},
      {"upper case", u"NO INFORMATION"sv, true},
      {"mixed case", u"nO iNfOrMaTiOn"sv, true},
      {"trailing space counts", u"No Information "sv, false},
      {"leading space counts", u" No Information"sv, false},
      {"shorter", u"No Informatio"sv, false},
      {"the localized text", u"No Information!!!"sv, false},
      {"NUL is not a folded space", u"No\0Information"sv, false},
      {"no-break space", u"No\u00A0Information"sv, false},
      {"dotless i is no letter A-Z", u"No Informat\u0131on"sv, false},
      {"empty", u""sv, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::IsNoInformationText(row.text), row.expected) << row.name;
  }
}

// A language id holds the primary language in its low ten bits and the sub-language above them.
// 0x0C04 and 0x0C05 both have sub-language 3, but the primary languages are 4 (Chinese) and 5, so
// the mapping must look at both parts.
TEST(MapUiLanguage, ChineseVariantsToTheirTables) {
  const struct {
    std::uint16_t in, out;
  } rows[] = {
      {0x0404, 0x0404}, {0x0C04, 0x0404}, {0x1404, 0x0404},  // Taiwan, Hong Kong, Macao
      {0x0804, 0x0804}, {0x1004, 0x0804},                    // PRC, Singapore
      {0x7C04, 0x7C04}, {0x0004, 0x0004},                    // other Chinese ids stay
      {0x0409, 0x0409}, {0x040C, 0x040C}, {0x0C0C, 0x0C0C}, {0x0809, 0x0809}, {0x0000, 0x0000},
      {0x0C05, 0x0C05},  // not Chinese although its sub-language matches Hong Kong's
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::MapUiLanguage(row.in), row.out) << std::hex << "language 0x" << row.in;
  }
}

// The block is id / 16 + 1 and the index is id % 16. For id 23 that is block 2, index 7; id 16 is
// the first to leave block 1.
TEST(StringSlotOf, SixteenPerBlockFromOne) {
  const struct {
    unsigned id, block, index;
  } rows[] = {{0, 1, 0}, {1, 1, 1}, {15, 1, 15}, {16, 2, 0}, {23, 2, 7}, {31, 2, 15}, {32, 3, 0}};
  for (const auto& row : rows) {
    const ui::StringSlot slot = ui::StringSlotOf(row.id);
    EXPECT_EQ(slot.block, row.block) << "id " << row.id;
    EXPECT_EQ(slot.index, row.index) << "id " << row.id;
  }
}

// A raw RT_STRING block: each entry a little-endian length and its units; missing entries empty.
std::vector<unsigned char> Block(const std::vector<std::u16string>& entries) {
  std::vector<unsigned char> bytes;
  // Grows the buffer by two bytes and writes the unit into the new end, low byte first.
  auto put = [&bytes](char16_t unit) {
    bytes.resize(bytes.size() + 2);
    nv::WriteLe16(&bytes[bytes.size() - 2], unit);
  };
  // Writes 16 entries however few are given, since the walk finds an entry by stepping over those
  // before it. A missing text becomes a bare zero length, so a block without texts is 32 bytes.
  for (std::size_t i = 0; i < 16; ++i) {
    const std::u16string text = i < entries.size() ? entries[i] : std::u16string();
    // The length counts UTF-16 units, not bytes, and no terminator follows the text.
    put(static_cast<char16_t>(text.size()));
    for (const char16_t unit : text) put(unit);
  }
  return bytes;
}

TEST(FindStringInBlock, WalksEntriesAndLengths) {
  // As long as the longest text in the dialog's own tables. Index 5 behind it can only be found if
  // the whole length is stepped over.
  const std::u16string longest(132, u'x');
  const auto block = Block({u"", u"Firmware Upgrade Utility", u"\u97CC\u9AD4", u"", longest, u"a"});
  const struct {
    const char* name;
    unsigned index;
    // An empty entry and an index outside the block give the same result, nullopt, so a caller
    // cannot tell them apart.
    std::optional<std::u16string> expected;
  } rows[] = {
      {"first entry empty, second found", 1, u"Firmware Upgrade Utility"},
      {"units read little-endian", 2, u"\u97CC\u9AD4"},
      {"empty entry", 3, std::nullopt},
      {"empty entry 0", 0, std::nullopt},
      {"longest entry whole", 4, longest},
      {"after the long one", 5, u"a"},
      {"last entry empty", 15, std::nullopt},
      {"index past the block", 16, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ui::FindStringInBlock(block.data(), block.size(), row.index), row.expected) << row.name;
  }
}

// The sizes sit on each side of a boundary. "abc" fills bytes 4 to 9, so 10 bytes hold it and 9 do
// not; at 11 bytes only half of the next length is there. A text that does not fit whole is
// refused, not shortened.
TEST(FindStringInBlock, NeverReadsPastTheResource) {
  auto block = Block({u"", u"abc", u"de"});
  // bytes: [0..1] len 0, [2..3] len 3, [4..9] "abc", [10..11] len 2, [12..15] "de", ...
  const struct {
    const char* name;
    std::size_t size;
    unsigned index;
    std::optional<std::u16string> expected;
  } rows[] = {
      {"nothing", 0, 0, std::nullopt},
      {"half a length", 1, 1, std::nullopt},
      {"length only", 4, 1, std::nullopt},
      {"text cut short", 9, 1, std::nullopt},
      {"text just fits", 10, 1, u"abc"},
      {"odd byte after the text", 11, 2, std::nullopt},
      {"second text cut", 15, 2, std::nullopt},
      {"second text fits", 16, 2, u"de"},
      {"later entry beyond the end", 16, 3, std::nullopt},
  };
  for (const auto& row : rows) {
    // A copy of exactly `size` bytes, so that sanitizers see any read past it.
    const std::vector<unsigned char> cut(block.begin(), block.begin() + static_cast<long>(row.size));
    EXPECT_EQ(ui::FindStringInBlock(cut.data(), cut.size(), row.index), row.expected) << row.name;
  }
  // The length reads as 0xFFFF, which is 65535 units or 131070 bytes, while two bytes follow it.
  const unsigned char huge[] = {0xFF, 0xFF, 'a', 0};
  EXPECT_EQ(ui::FindStringInBlock(huge, sizeof huge, 0), std::nullopt) << "a length far past the end";
  // The size claims 64 bytes, so only a check of the pointer itself can give this result.
  EXPECT_EQ(ui::FindStringInBlock(nullptr, 64, 0), std::nullopt) << "no data";
}

// Each coordinate is (area - window) / 2. A width of 101 in 1000 leaves 899 and gives 449. A width
// of 1001 leaves -1, which division turns into 0, where an arithmetic right shift would give -1.
TEST(CentredOrigin, SignedDivisionTowardZero) {
  const struct {
    const char* name;
    // The first four are the window's edges, of which only the differences count; cx and cy are
    // the size of the area. The result is relative to the area's corner, so a window at 200, -30
    // gets the same origin as one at 0, 0.
    int left, top, right, bottom, cx, cy;
    ui::Point expected;
  } rows[] = {
      {"fits", 0, 0, 100, 50, 1000, 600, {450, 275}},
      {"odd remainder drops", 0, 0, 101, 51, 1000, 600, {449, 274}},
      {"position does not matter", 200, -30, 300, 20, 1000, 600, {450, 275}},
      {"three wider than the area", 0, 0, 1003, 50, 1000, 600, {-1, 275}},
      {"one wider rounds to zero", 0, 0, 1001, 50, 1000, 600, {0, 275}},
      {"taller than the area", 0, 0, 100, 605, 1000, 600, {450, -2}},
      {"same size", 10, 10, 1010, 610, 1000, 600, {0, 0}},
  };
  for (const auto& row : rows) {
    const ui::Point p = ui::CentredOrigin(row.left, row.top, row.right, row.bottom, row.cx, row.cy);
    EXPECT_EQ(p.x, row.expected.x) << row.name;
    EXPECT_EQ(p.y, row.expected.y) << row.name;
  }
}

}  // namespace
}  // namespace nv::tests
