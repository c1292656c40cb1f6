// Fuzzes the dialog library's window-free logic: the string-block walk over a raw resource block, and the text, language and centring rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "DialogLogic.h"
#include "LittleEndian.h"

namespace {

// Entry index of the block as a plain reference walk, for comparison; a block has 16 entries.
std::optional<std::u16string> ReferenceEntry(const std::uint8_t* data, std::size_t size, unsigned index) {
  if (index >= 16) return std::nullopt;
  std::size_t offset = 0;
  for (unsigned entry = 0; entry <= index; ++entry) {
    if (offset + 2 > size) return std::nullopt;
    const std::size_t length = nv::ReadLe16(data + offset);
    offset += 2;
    if (offset + 2 * length > size) return std::nullopt;
    if (entry == index) {
      if (length == 0) return std::nullopt;
      return nv::FromUtf16LeBytes(data + offset, 2 * length);
    }
    offset += 2 * length;
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ui = nv::ui;
  for (unsigned index = 0; index <= 16; ++index) {
    const std::optional<std::u16string> found = ui::FindStringInBlock(data, size, index);
    if (found != ReferenceEntry(data, size, index)) std::abort();
  }

  // The same bytes as UTF-16 texts, as the dialog gets them from the engine.
  std::u16string text(size / 2, u'\0');
  if (!text.empty()) std::memcpy(text.data(), data, text.size() * 2);
  const char16_t* rest = ui::SkipLeadingSpaces(text.c_str());
  if (rest < text.c_str() || rest > text.c_str() + text.size()) std::abort();
  ui::IsNoInformationText(text);

  if (size >= 24) {
    std::uint32_t words[6];
    std::memcpy(words, data, sizeof words);
    ui::StatusStringId(words[0]);
    ui::MapUiLanguage(static_cast<std::uint16_t>(words[0]));
    const ui::StringSlot slot = ui::StringSlotOf(words[1]);
    if (slot.index >= 16) std::abort();
    ui::CentredOrigin(static_cast<int>(words[0]), static_cast<int>(words[1]), static_cast<int>(words[2]),
                      static_cast<int>(words[3]), static_cast<int>(words[4]), static_cast<int>(words[5]));
  }
  return 0;
}
