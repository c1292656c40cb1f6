// What each seam call records as its arguments: one function per call, shared by the recorder and the replay.
//
// A replay builds the arguments of the engine's call with the same function that built the
// recorded ones, so the two compare as JSON values. Opaque values come in named already.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Platform.h"
#include "TraceFormat.h"

namespace nv::trace::args {

// Turns the arguments of each platform call into a JSON object with fixed member names, or an
// empty one for a call without arguments. Recorder and replay both build their side here, so a
// changed name or value form makes older traces differ. What varies between runs is left out or
// reduced: handles arrive as names, and output buffers are absent or noted only as given or not.
// Input data is kept in full or as text, because a difference there is a difference in what the
// engine did.
inline Json None() { return Json::object(); }

// ---- process ----
inline Json GetModuleFileName(std::uint32_t capacity) { return {{"capacity", capacity}}; }
// The buffer's address is left out, as it may change from run to run; id and capacity are what the
// engine chose.
inline Json LoadString(std::uint32_t id, int capacity) { return {{"id", id}, {"capacity", capacity}}; }

// ---- sync ----
inline Json CreateEvent(bool manualReset, bool initialState, const char16_t* name) {
  return {{"manualReset", manualReset}, {"initialState", initialState}, {"name", Text(name)}};
}
// For calls whose one argument is a handle. The caller picks the member name, so recorder and
// replay must pass the same key for the same call.
inline Json Object(const char* key, const Json& handle) { return {{key, handle}}; }
inline Json WaitForSingleObject(const Json& object, std::uint32_t milliseconds) {
  return {{"object", object}, {"milliseconds", milliseconds}};
}
inline Json Sleep(std::uint32_t milliseconds) { return {{"milliseconds", milliseconds}}; }

// ---- messages ----
inline Json PostThreadMessage(const Json& thread, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam) {
  return {{"thread", thread}, {"message", message}, {"wParam", wParam}, {"lParam", lParam}};
}
// The exit code is signed and is recorded so: -1 stays -1.
inline Json PostQuitMessage(int exitCode) { return {{"exitCode", exitCode}}; }
// The window comes in as its recorded name and stands in for the handle inside m, of which only
// the number and the two parameters are used.
inline Json DispatchMessage(const Json& window, const platform::Message& m) {
  return {{"message", MessageJson(window, m.message, m.wParam, m.lParam, MessageSource::Queue)}};
}
// A handler is code and cannot be compared, so only whether one was given is kept.
inline Json CreateHiddenWindow(const char16_t* windowName, bool handler) {
  return {{"windowName", Text(windowName)}, {"handler", handler}};
}

// ---- files ----
inline Json CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                       std::uint32_t creationDisposition, std::uint32_t flags) {
  return {{"path", Text(path)},
          {"access", access},
          {"shareMode", shareMode},
          {"creationDisposition", creationDisposition},
          {"flags", flags}};
}
inline Json CreateFileMapping(const Json& file, std::uint32_t protect, std::uint64_t maximumSize) {
  return {{"file", file}, {"protect", protect}, {"maximumSize", maximumSize}};
}
inline Json MapViewOfFile(const Json& mapping, std::uint32_t access, std::uint64_t offset, std::size_t bytes) {
  return {{"mapping", mapping}, {"access", access}, {"offset", offset}, {"bytes", bytes}};
}
inline Json OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) {
  return {{"path", Text(path)}, {"mode", Text(mode)}, {"shareAll", shareAll}};
}
// Holds only the size asked for; the bytes read are the call's result and not an argument.
inline Json ReadStream(const Json& stream, std::size_t bytes) { return {{"stream", stream}, {"bytes", bytes}}; }
// The data is an argument here, so a replay notices when the engine writes other bytes. A null
// buffer becomes JSON null, which differs from an empty text, and bytes still tells the size asked
// for.
inline Json WriteStream(const Json& stream, const void* buffer, std::size_t bytes) {
  return {{"stream", stream}, {"data", buffer ? Json(Hex(buffer, bytes)) : Json(nullptr)}, {"bytes", bytes}};
}
// Names keep the trace independent of the enum's numeric values. Whatever is neither Begin nor
// Current is named End, so a further origin would need a case of its own.
inline const char* OriginName(platform::SeekOrigin origin) {
  return origin == platform::SeekOrigin::Begin ? "Begin" : origin == platform::SeekOrigin::Current ? "Current" : "End";
}
// The offset is signed, so a step of -4 back from the end is recorded as -4.
inline Json SeekStream(const Json& stream, std::int64_t offset, platform::SeekOrigin origin) {
  return {{"stream", stream}, {"offset", offset}, {"origin", OriginName(origin)}};
}
// The default value is compared too: an engine that falls back to another text differs even when
// the key is found.
inline Json GetPrivateProfileString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                                    std::uint32_t capacity, const char16_t* fileName) {
  return {{"section", Text(section)},
          {"key", Text(key)},
          {"default", Text(defaultValue)},
          {"capacity", capacity},
          {"fileName", Text(fileName)}};
}

// ---- devices ----
inline Json SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) {
  return {{"classGuid", GuidJson(classGuid)}, {"flags", flags}};
}
inline Json SetupDiEnumDeviceInfo(const Json& set, std::uint32_t index) { return {{"set", set}, {"index", index}}; }
// The element's reserved tag is the set's own business and is not kept.
inline Json SetupDiGetDeviceRegistryProperty(const Json& set, const platform::DevInfoData& data, std::uint32_t property,
                                             bool buffer, std::uint32_t bufferSize) {
  // buffer tells a call that only asks for the size from one that fetches the value.
  return {{"set", set},
          {"devInst", data.devInst},
          {"classGuid", GuidText(data.classGuid)},
          {"property", property},
          {"buffer", buffer},
          {"bufferSize", bufferSize}};
}
inline Json Node(platform::DevInst node) { return {{"node", node}}; }
inline Json CM_Get_Device_ID(platform::DevInst node, std::uint32_t capacity) {
  return {{"node", node}, {"capacity", capacity}};
}
inline Json DeviceIoControl(const Json& device, std::uint32_t code, const void* inBuffer, std::uint32_t inSize,
                            bool outBuffer, std::uint32_t outSize) {
  // The input is recorded as data, with null for no buffer, and inSize keeps the full size beside
  // the trimmed text. Of the output buffer only its presence and size are known before the call.
  return {{"device", device},
          {"code", code},
          {"in", inBuffer ? Json(HexTrimmed(inBuffer, inSize)) : Json(nullptr)},
          {"inSize", inSize},
          {"out", outBuffer},
          {"outSize", outSize}};
}

// ---- registry ----
inline Json RegOpenLocalMachineKey(const char16_t* subKey, std::uint32_t access) {
  return {{"subKey", Text(subKey)}, {"access", access}};
}
// dataSize is read through its pointer at this moment, so this must run before the call is passed
// on, which may overwrite the size. A null pointer becomes JSON null and stays distinct from a
// size of 0.
inline Json RegQueryValueEx(const Json& key, const char16_t* valueName, bool type, bool data,
                            const std::uint32_t* dataSize) {
  return {{"key", key},
          {"valueName", Text(valueName)},
          {"type", type},
          {"data", data},
          {"dataSize", dataSize ? Json(*dataSize) : Json(nullptr)}};
}

// ---- volumes ----
inline Json Path(const char* key, const char16_t* path) { return {{key, Text(path)}}; }
// Both paths are kept as the engine passed them, so the same file under another spelling counts as
// a difference.
inline Json CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) {
  return {{"existing", Text(existing)}, {"target", Text(target)}, {"failIfExists", failIfExists}};
}

}  // namespace nv::trace::args
