// Reading "DeviceConfiguration.ini": the device-ID list and the default image path.
#include "device/Configuration.h"

#include <memory>

namespace nv::host::device {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// GetPrivateProfileString into a cleared buffer of capacity characters, empty default.
std::u16string ReadProfileValue(platform::IFiles& files, const char16_t* section, const char16_t* key,
                                std::uint32_t capacity, const std::u16string& configPath) {
  // Exactly capacity characters, cleared (value-initialised: one memset, not a loop of stores).
  const std::unique_ptr<char16_t[]> buffer(new char16_t[capacity]());
  files.GetPrivateProfileString(section, key, u"", buffer.get(), capacity, configPath.c_str());
  buffer[capacity - 1] = u'\0';  // whatever the reader did, the text ends inside the buffer
  return std::u16string(buffer.get());
}

std::u16string FitComposed(std::u16string path) {
  if (path.size() + 1 > kComposedPathCapacity) return {};
  return path;
}

}  // namespace

const char16_t* PreviousChar(const char16_t* start, const char16_t* current) {
  if (current <= start) return start;
  const char16_t* p = current - 1;
  if (p > start && IsLowSurrogate(*p) && IsHighSurrogate(*(p - 1))) --p;
  return p;
}

std::u16string ExecutableFolder(const std::u16string& modulePath) {
  const char16_t* start = modulePath.data();
  const char16_t* p = PreviousChar(start, start + modulePath.size());  // last character
  p = PreviousChar(start, p);                                         // second-to-last
  for (; p > start; p = PreviousChar(start, p)) {
    if (*p == u'\\') return modulePath.substr(0, static_cast<std::size_t>(p - start) + 1);
  }
  return modulePath;
}

std::u16string ComposeConfigurationPath(const std::u16string& modulePath) {
  return FitComposed(ExecutableFolder(modulePath) + kConfigurationFileName);
}

std::u16string ReadModulePath(platform::IProcess& process) {
  char16_t buffer[kModulePathCapacity] = {};
  const std::uint32_t length = process.GetModuleFileName(buffer, kModulePathCapacity);
  // Win32 returns the full capacity when it had to cut the path; a cut path names another place.
  if (length == 0 || length >= kModulePathCapacity) return {};
  return std::u16string(buffer, length);
}

std::u16string ConfigurationFilePath(platform::IProcess& process) {
  const std::u16string modulePath = ReadModulePath(process);
  if (modulePath.empty()) return {};
  return ComposeConfigurationPath(modulePath);
}

std::vector<std::u16string> ReadConfiguredDeviceIds(platform::IFiles& files, const std::u16string& configPath) {
  static constexpr const char16_t* kKeys[] = {u"DeviceId1", u"DeviceId2", u"DeviceId3",
                                              u"DeviceId4", u"DeviceId5", u"DeviceId6"};
  std::vector<std::u16string> ids;
  for (const char16_t* key : kKeys) {
    std::u16string value =
        ReadProfileValue(files, u"DeviceNodes", key, kProfileValueCapacity, configPath);
    if (!value.empty()) ids.push_back(std::move(value));
  }
  return ids;
}

std::u16string ReadDefaultImagePath(platform::IProcess& process, platform::IFiles& files) {
  const std::u16string modulePath = ReadModulePath(process);
  if (modulePath.empty()) return {};
  const std::u16string configPath = ComposeConfigurationPath(modulePath);
  if (configPath.empty()) return {};
  std::u16string folder = ExecutableFolder(modulePath);

  // Only the first character of the flag is read: 1, 10 and 1x all select "ImageFolder".
  const std::u16string flag = ReadProfileValue(files, u"FirmwareImageName", u"PathFlag", 2, configPath);
  if (!flag.empty() && flag[0] == u'1') {
    const std::u16string imageFolder = ReadProfileValue(
        files, u"FirmwareImageName", u"ImageFolder", kProfileValueCapacity, configPath);
    if (!imageFolder.empty()) folder = imageFolder + u'\\';
  }
  const std::u16string imageName = ReadProfileValue(
      files, u"FirmwareImageName", u"ImageName", kProfileValueCapacity, configPath);
  if (imageName.empty()) return {};
  return FitComposed(folder + imageName);
}

}  // namespace nv::host::device
