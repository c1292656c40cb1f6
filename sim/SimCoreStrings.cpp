// String-table lookup and LoadString's copy rules.
#include "SimCoreStrings.h"

#include <algorithm>

namespace nv::sim {

const RcString* RcStringTable::Find(std::uint16_t language, std::uint32_t id) const {
  // The scan is linear in table order, so of two entries with the same language and id the earlier
  // one wins.
  for (const RcString& entry : *this)
    if (entry.language == language && entry.id == id) return &entry;
  return nullptr;
}

const RcString* RcStringTable::Find(std::uint32_t id) const {
  if (const RcString* entry = Find(defaultLanguage_, id)) return entry;
  // With no entry in the default language, table order decides which other language answers.
  for (const RcString& entry : *this)
    if (entry.id == id) return &entry;
  return nullptr;
}

std::vector<std::uint16_t> RcStringTable::Languages() const {
  std::vector<std::uint16_t> result;
  for (const RcString& entry : *this)
    if (std::find(result.begin(), result.end(), entry.language) == result.end()) result.push_back(entry.language);
  return result;
}

int RcStringTable::Copy(const RcString* entry, char16_t* buffer, int capacity) {
  // An absent string leaves the buffer as it was.
  if (entry == nullptr || buffer == nullptr || capacity <= 0) return 0;
  // One place is kept for the NUL: a text of 10 units with capacity 5 gives n = 4, a NUL at index
  // 4 and a result of 4. Capacity 1 writes just the NUL and returns 0.
  const std::size_t n = std::min<std::size_t>(entry->length, static_cast<std::size_t>(capacity - 1));
  std::copy(entry->text, entry->text + n, buffer);
  buffer[n] = u'\0';
  return static_cast<int>(n);
}

}  // namespace nv::sim
