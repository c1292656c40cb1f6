// Cases for the logical-drive mask, GetDriveTypeW and GetDiskFreeSpaceExW, asked of roots, folders, files and absent drives.
//
// The case's folder lies on a fixed drive in both worlds; "the drive" below is its letter, "an
// absent drive" the first letter from Q on that the mask does not hold.
#pragma once

#include <string>
#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

// "C:" of the case's folder.
inline std::u16string DriveOf(Steps& s) { return s.world().folder().substr(0, 2); }

inline std::u16string AbsentDrive(Steps& s) {
  const std::uint32_t mask = s.p.volumes.GetLogicalDrives();
  for (char16_t letter = u'Q'; letter <= u'Y'; ++letter)
    if (!(mask & (1u << (letter - u'A')))) return std::u16string(1, letter) + u":";
  return u"Z:";
}

inline void DriveType(Steps& s, const std::u16string& path) {
  s.Note("type " + std::to_string(s.p.volumes.GetDriveType(path.c_str())));
}

// Notes ok when the call succeeds with figures that make sense (something free, no more than the total).
inline void FreeSpace(Steps& s, const std::u16string& path) {
  std::uint64_t available = 0, total = 0;
  const bool done = s.p.volumes.GetDiskFreeSpaceEx(path.c_str(), &available, &total);
  if (!done) return s.Note("fail");
  s.Note(available > 0 && available <= total ? "ok" : "odd figures");
}

inline const std::vector<Case>& VolumeCases() {
  static const char kWineOpensAnyFolder[] =
      "Wine's GetDriveTypeW opens whatever folder it is given and reports that folder's drive; Windows "
      "answers DRIVE_NO_ROOT_DIR for a folder that is not a volume's root";
  static const std::vector<Case> cases = {
      {"the mask holds the folder's drive and not the absent one", [](Steps& s) {
         const std::uint32_t mask = s.p.volumes.GetLogicalDrives();
         s.Ok(mask & (1u << (DriveOf(s)[0] - u'A')));
         s.Ok(mask & (1u << (AbsentDrive(s)[0] - u'A')));
       }, "ok, fail"},
      {"type of the drive with a backslash", [](Steps& s) { DriveType(s, DriveOf(s) + u"\\"); }, "type 3"},
      {"type of the drive without a backslash", [](Steps& s) { DriveType(s, DriveOf(s)); }, "type 3"},
      {"type of the drive in lower case", [](Steps& s) {
         std::u16string drive = DriveOf(s) + u"\\";
         drive[0] = static_cast<char16_t>(drive[0] - u'A' + u'a');
         DriveType(s, drive);
       }, "type 3"},
      {"type of an absent drive", [](Steps& s) { DriveType(s, AbsentDrive(s) + u"\\"); }, "type 1"},
      {"type of a folder below the root", [](Steps& s) { DriveType(s, s.Path("") + u"\\"); }, "type 1",
       WineDiffers("type 3", kWineOpensAnyFolder)},
      {"type of a missing folder", [](Steps& s) { DriveType(s, s.Path("none") + u"\\"); }, "type 1"},
      {"free space of the drive's root", [](Steps& s) { FreeSpace(s, DriveOf(s) + u"\\"); }, "ok"},
      {"free space of the drive without a backslash", [](Steps& s) { FreeSpace(s, DriveOf(s)); }, "ok"},
      {"free space of a folder below the root", [](Steps& s) { FreeSpace(s, s.Path("") + u"\\"); }, "ok"},
      {"free space of a folder without a backslash", [](Steps& s) { FreeSpace(s, s.Path("")); }, "ok"},
      {"free space of a missing folder", [](Steps& s) { FreeSpace(s, s.Path("none") + u"\\"); }, "fail"},
      {"free space of a file", [](Steps& s) {
         s.Make("a.bin");
         FreeSpace(s, s.Path("a.bin"));
       }, "fail"},
      {"free space of an absent drive", [](Steps& s) { FreeSpace(s, AbsentDrive(s) + u"\\"); }, "fail"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
