// Version text parsing (dash fields, first decimal number, build number in parentheses) and ordering.
#include "image/VersionInfo.h"

#include <charconv>
#include <limits>
#include <string>

namespace nv::host::image {

// Turns a version text and a build text into a VersionInfo and orders two such records.
// MakeVersionRecord drives the parsing: ParseVersionText reads the numbers from alternate dash
// fields, DashField picks the tags between them, and ParseBuildNumber reads the number in
// parentheses; ExtractNumber converts the digits for both numeric parsers. Text that does not
// parse gives 0.0 or an empty tag, so a caller cannot tell a missing number from a zero.
double ExtractNumber(const std::u16string& text) {
  std::string number;  // only digits and at most one '.'
  bool digitSeen = false;
  bool dotTaken = false;
  bool dotPending = false;
  for (char16_t c : text) {
    if (c >= u'0' && c <= u'9') {
      number.push_back(static_cast<char>(c));
      digitSeen = true;
      dotPending = false;
    } else if (c == u'.') {
      if (dotTaken) break;
      number.push_back('.');
      dotTaken = true;
      dotPending = true;
    } else {
      if (digitSeen) break;
      // A point counts only if a digit follows it or came before it: in "v. 2.5" the space drops
      // the first point, and the result is 2.5.
      if (dotPending) {
        number.pop_back();
        dotTaken = false;
        dotPending = false;
      }
    }
  }
  if (number.empty() || number == ".") return 0.0;
  // from_chars reads '.' whatever the process locale says; it also takes ".5" and "5.".
  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) {
    // Only digits and a point reach here: too large a number rounds to infinity, too small to 0.
    const auto point = number.find('.');
    const auto integral = number.substr(0, point);
    // from_chars leaves value unchanged on a range error, so the digits decide: a nonzero one
    // before the point means overflow, otherwise the number was too small.
    return integral.find_first_not_of('0') != std::string::npos
               ? std::numeric_limits<double>::infinity()
               : 0.0;
  }
  return result.ec == std::errc() ? value : 0.0;
}

void ParseVersionText(const std::u16string& text, VersionInfo& record) {
  double numbers[3] = {0.0, 0.0, 0.0};
  std::size_t pos = 0;
  int i = 0;
  for (;;) {
    const std::size_t first = text.find(u'-', pos);
    if (first == std::u16string::npos) break;
    const std::size_t second = text.find(u'-', first + 1);
    if (second == std::u16string::npos) break;
    // Resuming after the second dash skips a field each time: "FW-1.2-A-3-B-4-C" gives 1.2, 3 and
    // 4. A number needs a dash on both sides, so "FW-1.2" leaves 0. Later pairs are scanned but
    // dropped.
    if (i < 3) numbers[i++] = ExtractNumber(text.substr(first + 1, second - first - 1));
    pos = second + 1;
  }
  record.major = numbers[0];
  record.minor = numbers[1];
  record.revision = numbers[2];
}

double ParseBuildNumber(const std::u16string& text) {
  const std::size_t open = text.rfind(u'(');
  const std::size_t close = text.rfind(u')');
  if (open == std::u16string::npos || close == std::u16string::npos) return 0.0;
  // If the last ")" stands before the last "(", the text from "(" to the end is searched.
  const std::u16string inner =
      close > open ? text.substr(open + 1, close - open - 1) : text.substr(open + 1);
  return inner.empty() ? 0.0 : ExtractNumber(inner);
}

std::u16string DashField(const std::u16string& text, int n) {
  if (n < 0) return {};
  std::size_t pos = 0;
  for (int k = 0;; ++k) {
    const std::size_t dash = text.find(u'-', pos);
    if (dash == std::u16string::npos) return {};
    if (k == n) return text.substr(pos, dash - pos);
    pos = dash + 1;
  }
}

// Fields compare as decimal numbers, so 1.10 equals 1.1 and comes before 1.9. The tags take no
// part.
bool VersionLessOrEqual(const VersionInfo& a, const VersionInfo& b) {
  if (a.major < b.major) return true;
  if (a.major != b.major) return false;
  if (a.minor < b.minor) return true;
  if (a.minor != b.minor) return false;
  if (a.revision < b.revision) return true;
  if (a.revision != b.revision) return false;
  return a.build <= b.build;
}

VersionInfo MakeVersionRecord(const std::u16string& versionText, const std::u16string& buildText) {
  VersionInfo record;
  ParseVersionText(versionText, record);
  record.build = ParseBuildNumber(buildText);
  record.tag1 = DashField(versionText, 2);
  record.tag2 = DashField(versionText, 4);
  return record;
}

}  // namespace nv::host::image
