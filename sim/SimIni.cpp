// SimCore's INI reader (GetPrivateProfileStringW's rules as measured) and the sim's text conversions.
#include <algorithm>
#include <optional>

#include "SimCore.h"
#include "SimCoreState.h"

namespace nv::sim {

// ---- Text conversions -------------------------------------------------------------------------

std::u16string FromUtf8(std::string_view text) {
  // Never more units than bytes: room for all, written through the text's own pointer (no call of
  // the string's for each unit), then cut to what was written.
  std::u16string out(text.size(), u'\0');
  char16_t* to = out.data();
  for (std::size_t i = 0; i < text.size();) {
    const auto b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size()) {
      *to++ = u'\uFFFD';
      ++i;
      continue;
    }
    std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
    bool valid = true;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(text[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (!valid) {
      *to++ = u'\uFFFD';
      ++i;
      continue;
    }
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      *to++ = static_cast<char16_t>(0xD800 + (cp >> 10));
      *to++ = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      *to++ = static_cast<char16_t>(cp);
    }
  }
  out.resize(static_cast<std::size_t>(to - out.data()));
  return out;
}

std::u16string FromAnsi(std::string_view bytes) {
  // Windows-1252's 0x80..0x9F; the five unassigned bytes map to the same code points, as the
  // platform's conversion does.
  static const char16_t k80[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                   0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  // One unit for each byte, written through the text's own pointer: no call of the string's for each.
  std::u16string out(bytes.size(), u'\0');
  char16_t* to = out.data();
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    *to++ = (b >= 0x80 && b < 0xA0) ? k80[b - 0x80] : static_cast<char16_t>(b);
  }
  return out;
}

// ---- INI --------------------------------------------------------------------------------------

namespace {

// A text argument up to its NUL. Out of line, so that the fuzz build can leave it uninstrumented
// (fuzz/coverage-ignore.txt): a compare with zero for every character, of the three texts of
// every call, tells the fuzzer nothing.
[[gnu::noinline]] std::u16string_view ArgumentText(const char16_t* text) { return std::u16string_view(text); }

// ' ', and '\t' '\n' '\v' '\f' '\r', which are 9 to 13; anything above ' ' is no space at the first compare.
bool IsSpace(char16_t c) { return c <= u' ' && (c == u' ' || (c >= u'\t' && c <= u'\r')); }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

char16_t Fold(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 32);
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<char16_t>(c - 32);
  return c;
}

// Names compare without regard to case; units that are equal need no folding.
bool SameName(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           return x == y || Fold(x) == Fold(y);
         });
}

std::u16string Decode(const std::string& bytes) {
  auto starts = [&bytes](const char* bom, std::size_t n) {
    return bytes.size() >= n && bytes.compare(0, n, bom, n) == 0;
  };
  if (starts("\xFF\xFE", 2) || starts("\xFE\xFF", 2)) {
    const bool little = bytes[0] == '\xFF';
    std::u16string out;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      const auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
      const auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
      out += static_cast<char16_t>(lo | (hi << 8));
    }
    return out;
  }
  if (starts("\xEF\xBB\xBF", 3)) return FromUtf8(std::string_view(bytes).substr(3));
  return FromAnsi(bytes);
}

}  // namespace

// A file's bytes and what they parse into; the names and values point into text.
struct IniFile {
  struct Key {
    std::u16string_view name;
    std::u16string_view value;
    bool hasValue;
  };
  struct Section {
    std::u16string_view name;
    std::size_t firstKey, keyCount;  // its keys in Lists::keys
  };
  // The keys of all sections in one list, in file order: each section's lie together, as a
  // file's do. (Two lists grow as a file is parsed, rather than one for every section.)
  struct Lists {
    std::vector<Section> sections;
    std::vector<Key> keys;
  };
  std::string bytes;
  std::u16string text;
  Lists lists;
};

namespace {

using IniKey = IniFile::Key;
using IniSection = IniFile::Section;

// Where the line that starts at pos ends: at its CR or LF, or at the end of the text. Out of line,
// so that the fuzz build can leave it uninstrumented (fuzz/coverage-ignore.txt): its compares
// with CR and LF at every character tell the fuzzer nothing that the parser's own branches on the
// line do not.
[[gnu::noinline]] std::size_t LineEnd(std::u16string_view text, std::size_t pos) {
  const char16_t* const units = text.data();
  while (pos < text.size() && units[pos] != u'\n' && units[pos] != u'\r') ++pos;
  return pos;
}

// Sections in file order; keys before the first section belong to an unnamed one.
IniFile::Lists Parse(std::u16string_view text) {
  IniFile::Lists lists;
  std::vector<IniSection>& sections = lists.sections;
  std::vector<IniKey>& keys = lists.keys;
  sections.push_back({u"", 0, 0});
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = LineEnd(text, pos);
    std::u16string_view line = Trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == u';') continue;
    if (line.front() == u'[') {
      const std::size_t close = line.rfind(u']');
      const std::u16string_view name =
          close == std::u16string_view::npos ? line.substr(1) : line.substr(1, close - 1);
      sections.push_back({Trim(name), keys.size(), 0});
      continue;
    }
    const std::size_t equals = line.find(u'=');
    if (equals == std::u16string_view::npos) {
      keys.push_back({line, {}, false});
    } else {
      keys.push_back({Trim(line.substr(0, equals)), Trim(line.substr(equals + 1)), true});
    }
    ++sections.back().keyCount;
  }
  return lists;
}

// The first of items[from, end) whose name is as long as a wanted one, or end: a name of another
// length cannot match. Out of line, so that the fuzz build can leave it uninstrumented
// (fuzz/coverage-ignore.txt): a lookup passes over every section or key before its match, and
// the names that could match are compared by the caller.
template <class Item>
[[gnu::noinline]] std::size_t NextOfLength(const std::vector<Item>& items, std::size_t from, std::size_t end,
                                           std::size_t length) {
  while (from < end && items[from].name.size() != length) ++from;
  return from;
}

std::uint32_t CopyCut(std::u16string_view value, char16_t* buffer, std::uint32_t capacity) {
  const std::size_t n = std::min<std::size_t>(value.size(), capacity - 1);
  std::copy(value.begin(), value.begin() + static_cast<std::ptrdiff_t>(n), buffer);
  buffer[n] = u'\0';
  return static_cast<std::uint32_t>(n);
}

// The count names that nameAt(0..count) gives, separated by NULs with a final NUL; when they do
// not fit, capacity - 2 and two NULs.
template <class NameAt>
std::uint32_t CopyList(std::size_t count, const NameAt& nameAt, char16_t* buffer, std::uint32_t capacity) {
  if (capacity < 2) {
    buffer[0] = u'\0';
    return 0;
  }
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::u16string_view name = nameAt(i);
    if (n + name.size() + 1 > capacity - 1) {
      const std::size_t room = capacity - 1 - n;
      std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(std::min(room, name.size())), buffer + n);
      buffer[capacity - 2] = u'\0';
      buffer[capacity - 1] = u'\0';
      return capacity - 2;
    }
    std::copy(name.begin(), name.end(), buffer + n);
    n += name.size();
    buffer[n++] = u'\0';
  }
  buffer[n] = u'\0';
  return static_cast<std::uint32_t>(n);
}

}  // namespace

std::uint32_t SimCore::GetPrivateProfileString(const char16_t* section, const char16_t* key,
                                               const char16_t* defaultValue, char16_t* buffer,
                                               std::uint32_t capacity, const char16_t* fileName) {
  if (buffer == nullptr || capacity == 0) return 0;
  // The default loses its trailing spaces.
  std::u16string_view fallback = defaultValue ? ArgumentText(defaultValue) : std::u16string_view();
  while (!fallback.empty() && fallback.back() == u' ') fallback.remove_suffix(1);

  // Reached once for the call: the sanitized build checks this polymorphic object's type at every
  // access to one of its members.
  State& state = *state_;
  FileStore& store = *store_;
  const std::shared_ptr<const ResolvedPath> resolved = Resolve(fileName);
  // A bare file name means the Windows folder, which the simulated PC does not have. The reader
  // shares read and write access, so a file held with share mode 0 cannot be read; it holds the
  // file for the one read only.
  const bool readable = !resolved->path.empty() && !resolved->bare &&
                        state.shares.Allows(resolved->key, platform::kGenericRead,
                                            platform::kFileShareRead | platform::kFileShareWrite);
  // What a file parses into depends on its bytes alone (a file that cannot be read reads as an
  // empty one): the last parse serves while the bytes are the same, and any write misses it. It
  // serves unread when it was read by this same path last and nothing in the store has changed
  // since; otherwise the store compares the bytes where they lie, and they are copied only when
  // they differ. (The version is taken before the bytes are: a change between the two makes the
  // next call compare again, never a parse of other bytes serve.)
  const std::optional<std::uint64_t> version = readable ? store.ContentVersion() : std::nullopt;
  std::shared_ptr<const IniFile> ini;
  bool unchanged = false;
  {
    std::lock_guard<std::mutex> lock(state.iniMutex);
    ini = state.lastIni.parse;
    unchanged = version.has_value() && state.lastIni.from == resolved && state.lastIni.version == version;
  }
  if (!unchanged) {
    if (!ini || !readable || !store.Holds(resolved->path, ini->bytes)) {
      std::string bytes;
      if (readable)
        if (std::optional<std::string> file = store.ReadAll(resolved->path)) bytes = std::move(*file);
      if (!ini || ini->bytes != bytes) {
        auto parsed = std::make_shared<IniFile>();
        parsed->bytes = std::move(bytes);
        parsed->text = Decode(parsed->bytes);
        parsed->lists = Parse(parsed->text);
        ini = parsed;
      }
    }
    std::lock_guard<std::mutex> lock(state.iniMutex);
    state.lastIni = {ini, resolved, version};
  }
  const std::vector<IniSection>& sections = ini->lists.sections;
  const std::vector<IniKey>& keys = ini->lists.keys;

  if (section == nullptr)
    return CopyList(sections.size() - 1, [&sections](std::size_t i) { return sections[i + 1].name; }, buffer,
                    capacity);
  const std::u16string_view wantedSection = Trim(ArgumentText(section));
  const IniSection* found = nullptr;
  // Only the first section of a name counts; keys in a later one of the same name are not seen.
  const std::size_t sectionCount = sections.size();
  for (std::size_t i = NextOfLength(sections, 1, sectionCount, wantedSection.size()); i < sectionCount;
       i = NextOfLength(sections, i + 1, sectionCount, wantedSection.size()))
    if (SameName(sections[i].name, wantedSection)) {
      found = &sections[i];
      break;
    }
  if (key == nullptr) {
    if (!found) return CopyCut(fallback, buffer, capacity);
    const std::size_t first = found->firstKey;
    return CopyList(found->keyCount, [&keys, first](std::size_t i) { return keys[first + i].name; }, buffer,
                    capacity);
  }
  const std::u16string_view wantedKey = Trim(ArgumentText(key));
  if (found) {
    const std::size_t end = found->firstKey + found->keyCount;
    for (std::size_t i = NextOfLength(keys, found->firstKey, end, wantedKey.size()); i < end;
         i = NextOfLength(keys, i + 1, end, wantedKey.size())) {
      const IniKey& k = keys[i];
      if (!SameName(k.name, wantedKey)) continue;
      // A key without '=' has no value: the default is returned.
      if (!k.hasValue) break;
      std::u16string_view value = k.value;
      if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
      return CopyCut(value, buffer, capacity);
    }
  }
  return CopyCut(fallback, buffer, capacity);
}

}  // namespace nv::sim
