// Windows' rules for the names in a path on the host's folders: splitting, and matching without regard to case.
#include "SimNames.h"

#include <system_error>

#include "AsciiText.h"
#include "SimCore.h"

namespace nv::sim {

namespace fs = std::filesystem;

fs::path NameAsPath(const std::u16string& name) {
#ifdef _WIN32
  return fs::path(std::wstring(name.begin(), name.end()));
#else
  return fs::path(ToUtf8(name));
#endif
}

std::u16string PathAsName(const fs::path& element) {
#ifdef _WIN32
  const std::wstring wide = element.wstring();
  return std::u16string(wide.begin(), wide.end());
#else
  return FromUtf8(element.string());
#endif
}

std::vector<std::u16string> PathNames(std::u16string_view path, bool literal) {
  std::vector<std::u16string> names;
  std::size_t start = 0;
  while (start < path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != u'\\' && path[end] != u'/') ++end;
    std::u16string name(path.substr(start, end - start));
    start = end + 1;
    if (!literal) {
      if (name == u".") continue;
      if (name == u"..") {
        if (!names.empty()) names.pop_back();
        continue;
      }
      if (end < path.size()) {
        if (!name.empty() && name.back() == u'.') name.pop_back();
      } else {
        while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.pop_back();
      }
    }
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

bool SameName(std::u16string_view a, std::u16string_view b) { return nv::EqualsNoCaseAscii(a, b); }

fs::path ResolveNames(const fs::path& base, const std::vector<std::u16string>& names) {
  fs::path resolved = base;
  bool present = true;  // below a name that matched nothing, nothing can match
  for (const std::u16string& name : names) {
    const fs::path exact = resolved / NameAsPath(name);
    std::error_code ec;
    if (!present || fs::exists(exact, ec)) {
      resolved = exact;
      continue;
    }
    // The first match in name order, so that a host folder holding two spellings answers the same way each time.
    fs::path match;
    for (fs::directory_iterator it(resolved, ec), end; !ec && it != end; it.increment(ec)) {
      const fs::path entry = it->path().filename();
      if (SameName(PathAsName(entry), name) && (match.empty() || entry < match)) match = entry;
    }
    present = !match.empty();
    resolved /= present ? match : NameAsPath(name);
  }
  return resolved;
}

}  // namespace nv::sim
