// The dialog's window-free decisions: status to string id, version-text rules, language mapping, block walk, centring.
#include "DialogLogic.h"

#include "AsciiText.h"
#include "DialogIds.h"
#include "LittleEndian.h"
#include "UpgradeInterfaces.h"

namespace nv::ui {

// Stateless rules behind the dialog, so the functions can be called in any order. For a string,
// StringSlotOf splits the id: its block selects the resource, and its index tells
// FindStringInBlock which entry to reach by walking the raw bytes. MapUiLanguage gives the
// language to request for that block. A status code without a case of its own still yields a
// displayable string id.
int StatusStringId(std::uint32_t code) {
  switch (code) {
    case UpgradeSucceeded: return IDS_UPGRADE_SUCCEEDED;
    case DeviceNotFound: return IDS_DEVICE_NOT_FOUND;
    case ImageVersionLower: return IDS_IMAGE_VERSION_LOWER;
    case ImageInvalid: return IDS_IMAGE_INVALID;
    case ImageCopyFailed: return IDS_IMAGE_COPY_FAILED;
    case ImageNotFound: return IDS_IMAGE_NOT_FOUND;
    case DeviceVersionReadFailed: return IDS_DEVICE_VERSION_READ_FAILED;
    case ImageVersionReadFailed: return IDS_IMAGE_VERSION_READ_FAILED;
    case RecoveryModeFailed: return IDS_RECOVERY_MODE_FAILED;
    case EjectFailed: return IDS_EJECT_FAILED;
    case DeviceVersionChecked: return IDS_DEVICE_VERSION_CHECKED;
    case ImageVersionChecked: return IDS_IMAGE_VERSION_CHECKED;
    default: return IDS_GENERAL_FAILURE;
  }
}

// Needs a non-null, terminated string: the terminator ends the loop, so all-space text gives an
// empty string. The result points into the caller's buffer.
const char16_t* SkipLeadingSpaces(const char16_t* text) {
  while (*text == u' ') ++text;
  return text;
}

bool IsNoInformationText(std::u16string_view text) { return nv::EqualsNoCaseAscii(text, NoInformationText); }

std::uint16_t MapUiLanguage(std::uint16_t languageId) {
  constexpr std::uint16_t kPrimaryMask = 0x03FF;
  constexpr std::uint16_t kChinese = 0x04;
  // The low ten bits hold the primary language: 0x0C04 & 0x03FF is 0x04, so Hong Kong counts as
  // Chinese.
  if ((languageId & kPrimaryMask) != kChinese) return languageId;
  switch (languageId) {
    case 0x0404:  // Taiwan
    case 0x0C04:  // Hong Kong SAR
    case 0x1404:  // Macao SAR
      return 0x0404;
    case 0x0804:  // People's Republic of China
    case 0x1004:  // Singapore
      return 0x0804;
    default:
      return languageId;
  }
}

// Id 100 gives block 100 / 16 + 1 = 7 and index 100 % 16 = 4.
StringSlot StringSlotOf(unsigned id) { return {id / 16 + 1, id % 16}; }

std::optional<std::u16string> FindStringInBlock(const void* block, std::size_t size, unsigned index) {
  if (block == nullptr || index >= 16) return std::nullopt;
  const auto* bytes = static_cast<const unsigned char*>(block);
  auto unitAt = [bytes](std::size_t offset) { return static_cast<char16_t>(nv::ReadLe16(bytes + offset)); };
  std::size_t offset = 0;
  for (unsigned entry = 0;; ++entry) {
    // Testing offset > size first keeps the unsigned subtraction from wrapping; the length itself
    // needs two bytes.
    if (offset > size || size - offset < 2) return std::nullopt;
    const std::size_t length = unitAt(offset);
    offset += 2;
    // The length counts UTF-16 units, so the remaining bytes are halved before comparing. A
    // truncated entry ends the walk even when it comes before the wanted one.
    if ((size - offset) / 2 < length) return std::nullopt;
    if (entry == index) {
      if (length == 0) return std::nullopt;
      std::u16string text(length, u'\0');
      for (std::size_t i = 0; i < length; ++i) text[i] = unitAt(offset + 2 * i);
      return text;
    }
    // Entries have no fixed size, so each one is skipped by its own length; an empty one takes
    // only its two length bytes.
    offset += 2 * length;
  }
}

Point CentredOrigin(int left, int top, int right, int bottom, int cx, int cy) {
  // Widened before subtracting, so extreme int coordinates cannot overflow.
  const long long width = static_cast<long long>(right) - left;
  const long long height = static_cast<long long>(bottom) - top;
  return {static_cast<int>((cx - width) / 2), static_cast<int>((cy - height) / 2)};
}

}  // namespace nv::ui
