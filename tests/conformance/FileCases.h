// Cases for CreateFileW on ordinary files: dispositions, share modes, read-only files, letter case, trailing dots and spaces.
#pragma once

#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

// A second open of a file that the first still holds.
inline Case ShareCase(const char* name, std::uint32_t firstAccess, std::uint32_t firstShare,
                      std::uint32_t secondAccess, std::uint32_t secondShare, const char* expected) {
  // The share check goes both ways: the second open's access must be allowed by the first's share
  // mode, and the first's access by the second's. For example, a holder with R that shares reading
  // and writing still stops a writer that shares only writing, because the holder's R is not in
  // kShareWrite. The expected text has one word for each open, in order.
  return {name,
          [=](Steps& s) {
            // The lambda captures by value because it is stored in the table and runs after
            // ShareCase has returned. The file must exist first, since both opens use
            // kOpenExisting.
            s.Make("f.bin");
            // The slot is not closed here, so the first handle is still open when the second open
            // is tried.
            s.Open("f.bin", firstAccess, firstShare, kOpenExisting);
            s.Open("f.bin", secondAccess, secondShare, kOpenExisting);
          },
          expected};
}

// The reason given to Unprivileged for the two cases below whose result depends on the user they
// run as.
inline const char kReadOnlyAsRoot[] =
    "Wine run as root opens a read-only file for writing; as an unprivileged user it refuses, as Windows does";

// The reason given to WineDiffers, next to the result Wine is expected to give instead.
inline const char kWineTruncatesFirst[] =
    "Wine empties the file before the share check of an open that would replace it fails; on Windows the "
    "check comes first and the file stays as it was";

inline const std::vector<Case>& FileCases() {
  // Built once, on the first call; later calls return the same vector. The lambdas are only stored
  // here, so building the table touches no file.
  static const std::vector<Case> cases = {
      // ---- Dispositions ----
      {"open existing: a missing file", [](Steps& s) { s.Open("none.bin", R, kShareRead, kOpenExisting); }, "fail"},
      {"open existing: a file", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"create new makes the file", [](Steps& s) {
         s.Open("new.bin", W, kShareNone, kCreateNew);
         // Listing the names proves that the file was made, not just that a handle came back.
         s.Names();
       }, "ok, names new.bin"},
      {"create new: the file is there", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin", W, kShareNone, kCreateNew);
       }, "fail"},
      {"create always empties the file", [](Steps& s) {
         s.Make("a.bin", "old bytes");
         // The old contents go at the open itself; nothing is written through the handle. The
         // close's result is not noted, so the single "ok" is the open's.
         s.Close(s.Open("a.bin", W, kShareNone, kCreateAlways));
         s.Bytes("a.bin");
       }, "ok, \"\""},
      {"open always makes a missing file and keeps a present one", [](Steps& s) {
         s.Make("a.bin", "kept");
         s.Close(s.Open("a.bin", W, kShareNone, kOpenAlways));
         // The same disposition on a name that is not there: a.bin keeps "kept", while b.bin
         // appears in the listing.
         s.Close(s.Open("b.bin", W, kShareNone, kOpenAlways));
         s.Bytes("a.bin");
         s.Names();
       }, "ok, ok, \"kept\", names a.bin b.bin"},
      {"truncate existing empties the file", [](Steps& s) {
         s.Make("a.bin", "old");
         // Truncating needs write access on the handle, hence W.
         s.Close(s.Open("a.bin", W, kShareNone, kTruncateExisting));
         s.Bytes("a.bin");
       }, "ok, \"\""},
      {"truncate existing: a missing file", [](Steps& s) { s.Open("none.bin", W, kShareNone, kTruncateExisting); },
       "fail"},
      {"create always while an exclusive holder has the file", [](Steps& s) {
         s.Make("a.bin", "old");
         s.Open("a.bin", R, kShareNone, kOpenExisting);
         // This open shares reading and writing, so it would accept the holder's R. The refusal
         // comes only from the holder's kShareNone.
         s.Open("a.bin", W, kShareReadWrite, kCreateAlways);
         // Looks at the contents after the refused open: a failed create-always must not have
         // emptied the file.
         s.Bytes("a.bin");
       }, "ok, fail, \"old\"", WineDiffers("ok, fail, \"\"", kWineTruncatesFirst)},
      {"a folder does not open as a file", [](Steps& s) {
         s.MakeFolder("sub");
         // CreateFileW opens a folder only when the caller passes FILE_FLAG_BACKUP_SEMANTICS.
         s.Open("sub", R, kShareRead, kOpenExisting);
       }, "fail"},
      {"a file in a missing folder", [](Steps& s) { s.Open("none\\a.bin", W, kShareNone, kCreateAlways); }, "fail"},
      // ---- Share modes ----
      ShareCase("exclusive holder: a reader", R, kShareNone, R, kShareReadWrite, "ok, fail"),
      ShareCase("exclusive holder: a writer", RW, kShareNone, W, kShareReadWrite, "ok, fail"),
      ShareCase("shared reads", R, kShareRead, R, kShareRead, "ok, ok"),
      ShareCase("read sharing: a writer", R, kShareRead, RW, kShareReadWrite, "ok, fail"),
      ShareCase("the second must share the first's write", RW, kShareReadWrite, R, kShareRead, "ok, fail"),
      ShareCase("read and write shared by both", RW, kShareReadWrite, RW, kShareReadWrite, "ok, ok"),
      ShareCase("a writer through a reader that shares writing", R, kShareReadWrite, W, kShareReadWrite, "ok, ok"),
      ShareCase("a writer must share the holder's reading", R, kShareReadWrite, W, kShareWrite, "ok, fail"),
      ShareCase("write sharing alone: a reader", W, kShareWrite, R, kShareReadWrite, "ok, fail"),
      ShareCase("the validator's exclusive open while a reader holds the file", R, kShareReadWrite, RW, kShareNone,
                "ok, fail"),
      // An open without read or write access takes no part in the share check, either way.
      ShareCase("no data access, through an exclusive holder", RW, kShareNone, 0, kShareNone, "ok, ok"),
      ShareCase("exclusive open, through a holder without data access", 0, kShareNone, RW, kShareNone, "ok, ok"),
      ShareCase("attributes only, through an exclusive holder", R, kShareNone, kReadAttributes, kShareNone, "ok, ok"),
      ShareCase("reader, through a holder of attributes only", kReadAttributes, kShareNone, R, kShareRead, "ok, ok"),
      // ---- Read-only files ----
      {"a read-only file opens for reading", [](Steps& s) {
         s.Make("ro.bin");
         // The attribute is set after Make has written the file, as it would stand in the way of
         // writing.
         s.MakeReadOnly("ro.bin");
         s.Open("ro.bin", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"the validator's exclusive read-write open of a read-only file", [](Steps& s) {
         s.Make("ro.bin");
         s.MakeReadOnly("ro.bin");
         // Nobody else holds the file, so the share mode plays no part: it is the write half of RW
         // that the attribute refuses.
         s.Open("ro.bin", RW, kShareNone, kOpenExisting);
       }, "fail", Unprivileged(kReadOnlyAsRoot)},
      {"create always over a read-only file", [](Steps& s) {
         s.Make("ro.bin", "kept");
         s.MakeReadOnly("ro.bin");
         s.Open("ro.bin", W, kShareNone, kCreateAlways);
         // The refusal must come before the truncation, so the old contents are still there.
         s.Bytes("ro.bin");
       }, "fail, \"kept\"", Unprivileged(kReadOnlyAsRoot)},
      // ---- Letter case ----
      {"a name in another case opens the file", [](Steps& s) {
         s.Make("Config.INI", "kept");
         s.Open("config.ini", R, kShareRead, kOpenExisting);
         // The first handle is still open here; the two get along because both read and both share
         // reading.
         s.Open("CONFIG.INI", R, kShareRead, kOpenExisting);
       }, "ok, ok"},
      {"a folder in another case", [](Steps& s) {
         s.Make("Images\\fw.mi4");
         // Both the folder and the file name differ in case, so the lookup must ignore case in
         // each part of the path.
         s.Open("IMAGES\\FW.MI4", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"create always in another case keeps the name as first written", [](Steps& s) {
         s.Make("FW.MI4", "old");
         s.Close(s.Open("fw.mi4", W, kShareNone, kCreateAlways));
         // Create always on a present file replaces its contents, not its directory entry, so the
         // listing still shows FW.MI4 and not the spelling of the open.
         s.Names();
         s.Bytes("FW.MI4");
       }, "ok, names FW.MI4, \"\""},
      {"create new in another case: the file is there", [](Steps& s) {
         s.Make("FW.MI4");
         s.Open("fw.mi4", W, kShareNone, kCreateNew);
         // One name in the listing shows that the refused open left no second file beside the
         // first.
         s.Names();
       }, "fail, names FW.MI4"},
      {"a new file takes its name as written", [](Steps& s) {
         s.Close(s.Open("MixedCase.Bin", W, kShareNone, kCreateNew));
         s.Names();
       }, "ok, names MixedCase.Bin"},
      {"the share check sees a name in another case as the same file", [](Steps& s) {
         s.Make("fw.mi4");
         s.Open("fw.mi4", RW, kShareNone, kOpenExisting);
         // This open shares everything the holder uses, so what refuses it is the kShareNone of
         // the open under the other spelling.
         s.Open("FW.MI4", R, kShareReadWrite, kOpenExisting);
       }, "ok, fail"},
      // ---- Trailing dots and spaces ----
      {"a trailing dot names the file without it", [](Steps& s) {
         s.Make("a.bin");
         // Win32 drops trailing dots and spaces from the last part of a path before the file
         // system sees the name.
         s.Open("a.bin.", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"trailing spaces name the file without them", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin  ", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"trailing dots and spaces mixed", [](Steps& s) {
         s.Make("a.bin");
         // The whole run goes, whatever its order: the last dot, the space, then the first dot,
         // which leaves a.bin.
         s.Open("a.bin. .", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"a new file's trailing dots and spaces are dropped", [](Steps& s) {
         // The name is trimmed before the file is made, so "new.txt. " is stored as new.txt.
         s.Close(s.Open("new.txt. ", W, kShareNone, kCreateNew));
         s.Names();
       }, "ok, names new.txt"},
      {"one trailing dot of a folder is dropped", [](Steps& s) {
         s.Make("sub\\a.bin");
         // Inside a path only a single dot at the end of a part is dropped, unlike the last part,
         // where a whole run of dots and spaces goes.
         s.Open("sub.\\a.bin", R, kShareRead, kOpenExisting);
       }, "ok"},
      {"leading spaces are part of the name", [](Steps& s) {
         s.Make("a.bin");
         // Only the end of a name is trimmed, so this asks for a different file, which does not
         // exist.
         s.Open(" a.bin", R, kShareRead, kOpenExisting);
       }, "fail"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
