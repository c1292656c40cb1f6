// String tables compiled from .rc sources at build time (see cmake/RcStrings.cmake), with LoadString's rules.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace nv::sim {

// LANGID as MAKELANGID builds it: sub-language << 10 | primary language.
constexpr std::uint16_t MakeLangId(std::uint16_t primary, std::uint16_t sub) {
  return static_cast<std::uint16_t>((sub << 10) | primary);
}

struct RcString {
  std::uint16_t language;  // LANGID of the LANGUAGE statement in force
  std::uint32_t id;
  const char16_t* text;  // NUL-terminated
  std::size_t length;    // in code units, without the NUL
};

class RcStringTable {
 public:
  constexpr RcStringTable(const RcString* entries, std::size_t count, std::uint16_t defaultLanguage)
      : entries_(entries), count_(count), defaultLanguage_(defaultLanguage) {}

  // Exact match, or nullptr.
  const RcString* Find(std::uint16_t language, std::uint32_t id) const;
  // The default language's entry, else the first entry with that id in any language.
  const RcString* Find(std::uint32_t id) const;
  std::uint16_t DefaultLanguage() const { return defaultLanguage_; }
  std::vector<std::uint16_t> Languages() const;  // in order of first appearance
  const RcString* begin() const { return entries_; }
  const RcString* end() const { return entries_ + count_; }
  std::size_t size() const { return count_; }

  // LoadStringW's rules: characters copied without the NUL; 0 when absent (buffer untouched), empty or no room;
  // at most capacity - 1 characters and a NUL.
  static int Copy(const RcString* entry, char16_t* buffer, int capacity);
  int Load(std::uint32_t id, char16_t* buffer, int capacity) const { return Copy(Find(id), buffer, capacity); }
  int Load(std::uint16_t language, std::uint32_t id, char16_t* buffer, int capacity) const {
    return Copy(Find(language, id), buffer, capacity);
  }

 private:
  const RcString* entries_;
  std::size_t count_;
  std::uint16_t defaultLanguage_;
};

}  // namespace nv::sim
