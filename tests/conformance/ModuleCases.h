// Cases for GetModuleFileNameW of the executable: the path's form and the cut when the buffer is short.
//
// The path's length differs between the worlds; the rows speak of it as L.
#pragma once

#include <string>
#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

// The full path, from a buffer far larger than any path.
inline std::u16string ModulePath(Steps& s) {
  std::u16string buffer(32768, u'\0');
  const std::uint32_t n = s.p.process.GetModuleFileName(buffer.data(), static_cast<std::uint32_t>(buffer.size()));
  return buffer.substr(0, n);
}

// "L - 1" and the like for a number near the path's length.
inline std::string Relative(std::int64_t n, std::int64_t length) {
  if (n == length) return "L";
  if (n < 4) return std::to_string(n);
  return n < length ? "L - " + std::to_string(length - n) : "L + " + std::to_string(n - length);
}

// GetModuleFileName with capacity L + delta: notes what it returns and what the buffer holds.
inline void ModuleName(Steps& s, std::int64_t delta, bool fromZero = false) {
  const std::u16string full = ModulePath(s);
  const auto length = static_cast<std::int64_t>(full.size());
  const auto capacity = static_cast<std::uint32_t>(fromZero ? delta : length + delta);
  std::u16string buffer(static_cast<std::size_t>(length) + 8, u'#');
  const std::uint32_t n = s.p.process.GetModuleFileName(buffer.data(), capacity);
  const std::size_t nul = buffer.find(u'\0');
  std::string holds = "no terminator";
  if (nul != std::u16string::npos && full.compare(0, nul, buffer, 0, nul) == 0)
    holds = "holds " + Relative(static_cast<std::int64_t>(nul), length) + " characters";
  else if (nul != std::u16string::npos)
    holds = "holds other text";
  s.Note("returns " + Relative(n, length) + ", " + (capacity == 0 ? std::string("untouched") : holds));
}

inline const std::vector<Case>& ModuleCases() {
  static const char kWineCutsUnterminated[] =
      "Wine cuts a path that does not fit without a terminator, as Windows XP did; since Vista Windows ends "
      "the cut path with one (documented)";
  static const std::vector<Case> cases = {
      {"the path is a full path to an executable", [](Steps& s) {
         const std::u16string path = ModulePath(s);
         s.Ok(path.size() > 7 && path[1] == u':' && path[2] == u'\\');
         s.Ok(path.size() > 4 && (path.substr(path.size() - 4) == u".exe" || path.substr(path.size() - 4) == u".EXE"));
       }, "ok, ok"},
      {"a buffer with room to spare", [](Steps& s) { ModuleName(s, 10); }, "returns L, holds L characters"},
      {"a buffer with room for the terminator", [](Steps& s) { ModuleName(s, 1); }, "returns L, holds L characters"},
      {"a buffer one short: cut and terminated", [](Steps& s) { ModuleName(s, 0); },
       "returns L, holds L - 1 characters",
       WineDiffers("returns L, no terminator", kWineCutsUnterminated)},
      {"a buffer ten short", [](Steps& s) { ModuleName(s, -10); }, "returns L - 10, holds L - 11 characters",
       WineDiffers("returns L - 10, no terminator", kWineCutsUnterminated)},
      {"a buffer of one", [](Steps& s) { ModuleName(s, 1, true); }, "returns 1, holds 0 characters",
       WineDiffers("returns 1, no terminator", kWineCutsUnterminated)},
      {"a buffer of none", [](Steps& s) { ModuleName(s, 0, true); }, "returns 0, untouched"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
