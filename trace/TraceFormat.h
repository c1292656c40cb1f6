// The trace's vocabulary: its JSON values, bytes and texts as JSON, names for the platform's opaque values, limits.
//
// A trace is JSON lines. The first line is the header, the last one the closing line, and each
// line between is one record: a call the engine made through the platform seam, or a message the
// window system handed to one of the engine's windows (an event). Every value is written and read
// with nlohmann's JSON; this file only says how a seam value becomes a JSON value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "Platform.h"

namespace nv::trace {

// Keys keep the order they were written in, so a line reads as the call's parameters do.
using Json = nlohmann::ordered_json;

inline constexpr char kFormatName[] = "norvane-trace";
inline constexpr int kFormatVersion = 1;
// How the main thread's message loop reached the engine's window while the trace was made.
inline constexpr char kLoopSeam[] = "seam";                    // GetMessage and DispatchMessage through the seam
inline constexpr char kLoopWindowSystem[] = "window system";   // the host's own loop; only the window's messages show
inline constexpr char kHandleMessageEvent[] = "window.HandleMessage";

// What a reader accepts: a trace of one run is far smaller than any of these.
inline constexpr std::size_t kMaxTraceBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxLineBytes = std::size_t{1} << 20;
inline constexpr std::size_t kMaxRecords = 1000000;
inline constexpr int kMaxNesting = 8;  // JSON arrays and objects inside one another on a line

// A trace that cannot be read or served; the text names the line.
class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// True for the seam's calls, named "interface.Call" (process, sync, messages, files, devices,
// registry, volumes).
bool IsKnownCall(std::string_view name);
// Calls that may wait for another thread: their place in the order is taken when they return.
bool IsBlockingCall(std::string_view name);

// ---- Bytes and texts ------------------------------------------------------------------------

std::string Hex(const void* data, std::size_t size);
// The same without its trailing zero bytes: a buffer's content where its size is known anyway.
std::string HexTrimmed(const void* data, std::size_t size);
std::vector<std::uint8_t> FromHex(const Json& value, const std::string& what);

// A text as a JSON string (UTF-8); a text that is not valid UTF-16 as {"utf16": hex of its
// code units, little-endian}; a null pointer as null.
Json Text(const char16_t* text);
Json Text(std::u16string_view text);
// The text in a buffer the platform filled: up to its first NUL, at most capacity code units.
Json BoundedText(const char16_t* buffer, std::size_t capacity);
std::u16string FromText(const Json& value, const std::string& what);  // null is not a text

std::string GuidText(const platform::Guid& guid);  // {A5DCBF10-6530-11D2-901F-00C04FB951ED}
Json GuidJson(const platform::Guid* guid);          // null for a null pointer
platform::Guid FromGuid(const Json& value, const std::string& what);

std::uint64_t Unsigned(const Json& value, const std::string& what, std::uint64_t max = ~std::uint64_t{0});
std::int64_t Signed(const Json& value, const std::string& what);
bool Boolean(const Json& value, const std::string& what);

// Values equal whatever order an object's keys were written in.
bool SameValue(const Json& a, const Json& b);
// The keys of two objects whose values differ, for a divergence's message.
std::vector<std::string> DifferingKeys(const Json& a, const Json& b);
std::string Dump(const Json& value);

// ---- Names for the platform's opaque values --------------------------------------------------

// Handles, streams, views and the like mean nothing outside the process that got them: a trace
// names each by its kind and the order it first appeared in ("h3" is the third kernel handle).
enum class ValueKind { Handle, Stream, View, DevInfoSet, RegKey, Window, ThreadId };

class ValueNames {
 public:
  // The name of a value: null for none, "invalid" for INVALID_HANDLE_VALUE (handles and device
  // sets), 0 for thread id 0; a value seen for the first time gets the next name of its kind.
  Json Name(ValueKind kind, std::uintptr_t value);
  // From now on value is called name (a replay binds the values it hands out).
  void Bind(ValueKind kind, std::uintptr_t value, const std::string& name);
  // A closed value: if it comes back, it is a new one.
  void Forget(ValueKind kind, std::uintptr_t value);
  // The value bound to a name, and the name of a value, if any.
  bool Find(ValueKind kind, const std::string& name, std::uintptr_t* value) const;
  bool Lookup(ValueKind kind, std::uintptr_t value, std::string* name) const;

 private:
  struct Names {
    std::map<std::uintptr_t, std::string> byValue;
    std::map<std::string, std::uintptr_t> byName;
    std::uint64_t last = 0;
  };
  Names& Of(ValueKind kind) { return names_[static_cast<int>(kind)]; }
  const Names& Of(ValueKind kind) const { return names_[static_cast<int>(kind)]; }
  Names names_[7];
};

const char* NamePrefix(ValueKind kind);

// ---- Messages --------------------------------------------------------------------------------

// A device-change broadcast record at lParam: only WM_DEVICECHANGE with an event code of bit
// 0x8000 carries one. Its bytes as far as its size field says, at most the volume record's 20
// (never fewer than the size field itself): what the engine may read of it.
bool CarriesRecord(std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
std::vector<std::uint8_t> ReadRecord(std::intptr_t lParam);

enum class MessageSource {
  Queue,         // taken from a thread's queue: lParam is the poster's number
  WindowSystem,  // handed to a window by the window system: lParam of other messages is its pointer
};
// {"window", "message", "wParam", then "record" (hex) or "lParam"}; the window system's own
// messages other than WM_DEVICECHANGE keep no lParam.
Json MessageJson(const Json& window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam,
                 MessageSource source);

}  // namespace nv::trace
