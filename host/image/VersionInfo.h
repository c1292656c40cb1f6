// The version record of a firmware (device or image) and the operations that parse and order it.
#pragma once

#include <string>

namespace nv::host::image {

struct VersionInfo {
  double major = 0.0;
  double minor = 0.0;
  double revision = 0.0;
  double build = 0.0;
  std::u16string tag1;
  std::u16string tag2;
};

double ExtractNumber(const std::u16string& text);
void ParseVersionText(const std::u16string& text, VersionInfo& record);
double ParseBuildNumber(const std::u16string& text);
std::u16string DashField(const std::u16string& text, int n);
bool VersionLessOrEqual(const VersionInfo& a, const VersionInfo& b);
// The record of a version text and a build text (the device passes its text twice).
VersionInfo MakeVersionRecord(const std::u16string& versionText, const std::u16string& buildText);

}  // namespace nv::host::image
