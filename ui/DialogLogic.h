// The dialog's decisions that need no window: status texts, version-text rules, language, string blocks, centring.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nv::ui {

// String id shown in the status line for an UpgradeStatus value; unknown values get the
// general-failure text.
int StatusStringId(std::uint32_t code);

// The text after its leading U+0020 characters (tabs and trailing spaces stay).
const char16_t* SkipLeadingSpaces(const char16_t* text);

// True when text is the engine's no-information marker, letters A-Z compared without case and
// every other character exactly.
bool IsNoInformationText(std::u16string_view text);

// The UI language the string lookup asks for: Chinese variants map to the two tables that
// Chinese can have (Taiwan 0x0404, PRC 0x0804); everything else is unchanged.
std::uint16_t MapUiLanguage(std::uint16_t languageId);

// Where a string id lives in an RT_STRING table: blocks of 16 entries numbered from 1.
struct StringSlot {
  unsigned block;
  unsigned index;
};
StringSlot StringSlotOf(unsigned id);

// Entry `index` (0..15) of a raw RT_STRING block: 16 entries of a little-endian 16-bit length n
// followed by n UTF-16 units. Nothing when the entry is empty or does not lie wholly inside the
// `size` bytes at `block`.
std::optional<std::u16string> FindStringInBlock(const void* block, std::size_t size, unsigned index);

// Top-left corner that centres a window rectangle in a cx by cy area; the size is kept. Signed
// division rounds toward zero, so a window wider than the area goes to a negative x.
struct Point {
  int x;
  int y;
};
Point CentredOrigin(int left, int top, int right, int bottom, int cx, int cy);

}  // namespace nv::ui
