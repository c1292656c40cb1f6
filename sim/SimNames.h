// Windows' rules for the names in a path, applied to a store's folders: how a path's text splits into names, and how a name finds the file it means.
//
// The host's folders are case-sensitive; the simulated PC's are not. A name matches a file or
// folder of its folder without regard to letter case (the one ASCII case rule), and a name that
// matches none keeps the case it is written in, so a new file takes its name as written. Every
// file call of the simulated PC goes from PC path to store path through here.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace nv::sim {

// The names of a path's text below its drive or root, in order, as Win32 reads them: backslashes
// and slashes separate them, empty names and "." are dropped, ".." drops the name before it, a
// folder's name loses one trailing dot and the last name (when no separator ends the path) all
// its trailing dots and spaces. A literal path (one that began "\\?\") keeps its names as written.
std::vector<std::u16string> PathNames(std::u16string_view path, bool literal = false);

// base joined with the names, each one the entry of its host folder that it matches without regard
// to case (the exact one first), or as written when none does. The host store's rule; the memory
// store applies the same one to its own folders.
std::filesystem::path ResolveNames(const std::filesystem::path& base, const std::vector<std::u16string>& names);

// A name as one element of a host path (UTF-8 on POSIX), and an element back as a name.
std::filesystem::path NameAsPath(const std::u16string& name);
std::u16string PathAsName(const std::filesystem::path& element);

// True when two names are the same name on the simulated PC's volumes.
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace nv::sim
