// The dialog's string tables as compiled from its resource script, read back through the block walk.
#include "DialogLogic.h"
#include "LittleEndian.h"
#include "SimCoreStrings.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace nv::tests {
// Declared outside the unnamed namespace, so that it refers to the table defined in another
// source. Inside, it would name a different object with internal linkage, and linking would fail.
extern const sim::RcStringTable kDialogStrings;

namespace {

constexpr std::uint16_t kEnglish = 0x0409, kFrench = 0x040C, kChineseTaiwan = 0x0404;

// Takes the first entry that matches and copies exactly its stored length. An absent entry and an
// empty one both come back as an empty string, which fits the block walk, where both are nullopt.
std::u16string TextOf(std::uint16_t language, unsigned id) {
  for (const auto& s : kDialogStrings) {
    if (s.language == language && s.id == id) return std::u16string(s.text, s.length);
  }
  return {};
}

// RT_STRING blocks as the resource compiler lays them out: 16 entries each, numbered from 1.
std::map<unsigned, std::vector<unsigned char>> BlocksOf(std::uint16_t language) {
  std::map<unsigned, std::vector<std::u16string>> entries;
  for (const auto& s : kDialogStrings) {
    if (s.language != language) continue;
    const ui::StringSlot slot = ui::StringSlotOf(s.id);
    auto& block = entries[slot.block];
    // Has to come before the slot is written, as the index may be up to 15. For a block already
    // begun it changes nothing, so earlier texts stay, and slots never filled remain empty
    // strings.
    block.resize(16);
    block[slot.index].assign(s.text, s.length);
  }
  std::map<unsigned, std::vector<unsigned char>> blocks;
  // The bytes are written only after all texts are in their slots, because the table need not list
  // its ids in order while the block must.
  for (const auto& [number, texts] : entries) {
    auto& bytes = blocks[number];
    for (const auto& text : texts) {
      bytes.resize(bytes.size() + 2);
      // The length is in UTF-16 units; the text's bytes that follow are twice as many.
      nv::WriteLe16(&bytes[bytes.size() - 2], static_cast<std::uint16_t>(text.size()));
      const std::vector<std::uint8_t> units = nv::Utf16LeBytes(text);
      bytes.insert(bytes.end(), units.begin(), units.end());
    }
  }
  return blocks;
}

TEST(DialogStrings, ThreeLanguagesWithIdsOneToTwentyThree) {
  std::map<std::uint16_t, std::set<std::uint32_t>> ids;
  for (const auto& s : kDialogStrings) {
    // Entries without text are left out, so the ids gathered here are those with something to
    // show.
    if (s.length > 0) ids[s.language].insert(s.id);
  }
  std::set<std::uint32_t> expected;
  for (std::uint32_t id = 1; id <= 23; ++id) expected.insert(id);
  // Checked before the loop below, whose ids[language] would add an empty set for a missing
  // language and so change the count.
  EXPECT_EQ(ids.size(), 3u);
  for (const std::uint16_t language : {kEnglish, kFrench, kChineseTaiwan}) {
    // Comparing whole sets catches a missing id as well as one outside 1 to 23.
    EXPECT_EQ(ids[language], expected) << std::hex << "language 0x" << language;
  }
}

TEST(DialogStrings, FrenchMarksIdsTwoToSeventeen) {
  for (unsigned id = 1; id <= 23; ++id) {
    const std::u16string english = TextOf(kEnglish, id);
    // Derived from the English text, so the two tables must change together. Ids 1 and 18 to 23
    // are the same in both.
    const std::u16string expected = (id >= 2 && id <= 17) ? english + u" (Fr)" : english;
    EXPECT_EQ(TextOf(kFrench, id), expected) << "id " << id;
  }
  // The English text already ends in a space and the suffix begins with one.
  EXPECT_EQ(TextOf(kFrench, 7), u"Firmware upgrade completed successfully  (Fr)") << "two spaces";
  // 127 units of English text and 5 of suffix.
  EXPECT_EQ(TextOf(kFrench, 10).size(), 132u) << "the longest entry";
}

// Compared unit for unit, with spelling, punctuation and the trailing space of id 7 included. Any
// change to one of these texts in the resource script has to be made here too.
TEST(DialogStrings, TextsAsTheUserSeesThem) {
  const struct {
    std::uint16_t language;
    unsigned id;
    std::u16string text;
  } rows[] = {
      {kEnglish, 2, u"Firmware Upgrade Utility"},
      {kEnglish, 7, u"Firmware upgrade completed successfully "},
      {kEnglish, 9, u"Firmware upgrade failed. No Auxillary device found. Please connect the device and restart."},
      {kEnglish, 15, u"Failed to read new firlware image version."},
      {kEnglish, 23, u"No Information!!!"},
      {kChineseTaiwan, 2, u"韌體更新程式"},
      {kChineseTaiwan, 12, u"韌體更新失敗. 複製任體到裝置失敗. 請重新再試ㄧ次"},
      {kChineseTaiwan, 18, u"PMD版本"},
      {kChineseTaiwan, 23, u"無資訊!!!"},
  };
  for (const auto& row : rows) {
    // std::hex stays in force on the stream, so std::dec is needed before the id.
    EXPECT_EQ(TextOf(row.language, row.id), row.text) << std::hex << "language 0x" << row.language << std::dec
                                                      << " id " << row.id;
  }
}

TEST(DialogStrings, BlockWalkFindsEveryEntryOfTheRealTables) {
  for (const std::uint16_t language : {kEnglish, kFrench, kChineseTaiwan}) {
    const auto blocks = BlocksOf(language);
    // Ids 0 to 31 are exactly blocks 1 and 2. That takes in id 0 and ids 24 to 31, which have no
    // text and must give nullopt instead of a neighbour's text.
    for (unsigned id = 0; id <= 31; ++id) {
      const ui::StringSlot slot = ui::StringSlotOf(id);
      const auto block = blocks.find(slot.block);
      // Asserted, because the iterator is dereferenced below.
      ASSERT_NE(block, blocks.end()) << "block " << slot.block;
      const std::u16string text = TextOf(language, id);
      const auto found = ui::FindStringInBlock(block->second.data(), block->second.size(), slot.index);
      if (text.empty()) {
        EXPECT_EQ(found, std::nullopt) << std::hex << "language 0x" << language << std::dec << " id " << id;
      } else {
        EXPECT_EQ(found, text) << std::hex << "language 0x" << language << std::dec << " id " << id;
      }
    }
  }
}

}  // namespace
}  // namespace nv::tests
