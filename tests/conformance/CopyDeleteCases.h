// Cases for CopyFileW and DeleteFileW: targets present or not, read-only, held open, named in another case.
#pragma once

#include <vector>

#include "ConformanceSteps.h"
#include "FileCases.h"

namespace nv::tests::conformance {

// Runs copies and deletions through the seam and notes each answer in the row's transcript. A row
// arranges its files with host-side calls that note nothing, opens a handle or stream where the
// case needs a holder, makes the call under test, and often ends with Bytes or Names to show what
// is left on disk. Handles stay open until the row's Steps ends, so opening before the copy or
// deletion is what creates the conflict. The table is built at the first call and shared
// afterwards.
inline const std::vector<Case>& CopyDeleteCases() {
  static const std::vector<Case> cases = {
      // ---- Copy ----
      {"copy to a new file", [](Steps& s) {
         s.Make("a.bin", "image");
         s.Copy("a.bin", "b.bin", false);
         s.Bytes("b.bin");
       }, "ok, \"image\""},
      {"copy over a file", [](Steps& s) {
         s.Make("a.bin", "new");
         // Sixteen bytes against three: a copy that did not shorten the target would leave a
         // visible tail.
         s.Make("b.bin", "older and longer");
         s.Copy("a.bin", "b.bin", false);
         s.Bytes("b.bin");
       }, "ok, \"new\""},
      {"copy that must not replace a file", [](Steps& s) {
         s.Make("a.bin", "new");
         s.Make("b.bin", "old");
         s.Copy("a.bin", "b.bin", true);
         s.Bytes("b.bin");
       }, "fail, \"old\""},
      {"copy of a missing file", [](Steps& s) {
         s.Copy("none.bin", "b.bin", false);
         // Shows that the failed copy leaves no empty target behind.
         s.Names();
       }, "fail, no names"},
      {"copy into a missing folder", [](Steps& s) {
         s.Make("a.bin");
         s.Copy("a.bin", "none\\b.bin", false);
       }, "fail"},
      {"copy of a folder", [](Steps& s) {
         s.MakeFolder("sub");
         s.Copy("sub", "b.bin", false);
       }, "fail"},
      {"copy onto a folder", [](Steps& s) {
         s.Make("a.bin");
         s.MakeFolder("sub");
         s.Copy("a.bin", "sub", false);
       }, "fail"},
      {"copy over a read-only file", [](Steps& s) {
         s.Make("a.bin", "new");
         s.Make("b.bin", "old");
         // Comes after Make, since the file has to be writable while its bytes are put in.
         s.MakeReadOnly("b.bin");
         s.Copy("a.bin", "b.bin", false);
         s.Bytes("b.bin");
       }, "fail, \"old\"", Unprivileged(kReadOnlyAsRoot)},
      {"copy of a read-only file", [](Steps& s) {
         s.Make("a.bin", "image");
         s.MakeReadOnly("a.bin");
         s.Copy("a.bin", "b.bin", false);
         s.Bytes("b.bin");
       }, "ok, \"image\""},
      {"copy over a file named in another case replaces it and keeps its name", [](Steps& s) {
         s.MakeFolder("images");
         s.MakeFolder("volume");
         s.Make("images\\fw.mi4", "new");
         s.Make("volume\\FW.MI4", "old");
         s.Copy("images\\fw.mi4", "volume\\fw.mi4", false);
         // Four names are expected; a copy that told FW.MI4 and fw.mi4 apart would add a fifth.
         s.Names();
         s.Bytes("volume\\FW.MI4");
       }, "ok, names images\\ images\\fw.mi4 volume\\ volume\\FW.MI4, \"new\""},
      {"copy of a file named in another case", [](Steps& s) {
         s.Make("FW.MI4", "image");
         s.Copy("fw.mi4", "b.bin", false);
         s.Bytes("b.bin");
       }, "ok, \"image\""},
      {"copy to a name with a trailing dot", [](Steps& s) {
         s.Make("a.bin", "image");
         // Windows drops a dot at the end of a file name, so the file appears as b.bin.
         s.Copy("a.bin", "b.bin.", false);
         s.Names();
       }, "ok, names a.bin b.bin"},
      {"copy of a file held exclusively", [](Steps& s) {
         s.Make("a.bin");
         // The slot is not needed, as the handle only has to outlive the copy. The first "ok" is
         // this call's answer, the "fail" the copy's.
         s.Open("a.bin", RW, kShareNone, kOpenExisting);
         s.Copy("a.bin", "b.bin", false);
       }, "ok, fail"},
      {"copy of a file a reader holds, sharing reading", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin", R, kShareRead, kOpenExisting);
         s.Copy("a.bin", "b.bin", false);
       }, "ok, ok"},
      {"copy of a file a writer holds, sharing everything", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin", RW, kShareReadWrite, kOpenExisting);
         s.Copy("a.bin", "b.bin", false);
       }, "ok, ok"},
      {"copy over a file a reader holds, sharing reading", [](Steps& s) {
         s.Make("a.bin");
         s.Make("b.bin", "old");
         // This holder lets others read only, and the copy has to write to its target. The next
         // row differs by also sharing writing, and passes.
         s.Open("b.bin", R, kShareRead, kOpenExisting);
         s.Copy("a.bin", "b.bin", false);
       }, "ok, fail"},
      {"copy over a file a reader holds, sharing everything", [](Steps& s) {
         s.Make("a.bin", "new");
         s.Make("b.bin", "old");
         s.Open("b.bin", R, kShareReadWrite, kOpenExisting);
         s.Copy("a.bin", "b.bin", false);
       }, "ok, ok"},
      {"copy over a file held exclusively", [](Steps& s) {
         s.Make("a.bin", "new");
         s.Make("b.bin", "old");
         s.Open("b.bin", R, kShareNone, kOpenExisting);
         s.Copy("a.bin", "b.bin", false);
         // The copy's own answer would not show whether the target was emptied before the refusal,
         // so its bytes are noted too.
         s.Bytes("b.bin");
       }, "ok, fail, \"old\"",
       WineDiffers("ok, fail, \"\"", kWineTruncatesFirst)},
      // ---- Delete ----
      {"delete a file", [](Steps& s) {
         s.Make("a.bin");
         s.Delete("a.bin");
         s.Names();
       }, "ok, no names"},
      {"delete a missing file", [](Steps& s) { s.Delete("none.bin"); }, "fail"},
      {"delete a folder", [](Steps& s) {
         s.MakeFolder("sub");
         s.Delete("sub");
       }, "fail"},
      {"delete a read-only file", [](Steps& s) {
         s.Make("a.bin");
         s.MakeReadOnly("a.bin");
         s.Delete("a.bin");
         s.Names();
       }, "fail, names a.bin"},
      {"delete a file named in another case", [](Steps& s) {
         s.Make("FW.MI4");
         s.Delete("fw.mi4");
         s.Names();
       }, "ok, no names"},
      {"delete with a trailing space", [](Steps& s) {
         s.Make("a.bin");
         s.Delete("a.bin ");
         s.Names();
       }, "ok, no names"},
      {"delete a file a reader holds, sharing reading and writing", [](Steps& s) {
         s.Make("a.bin");
         // Deletion needs a holder that shares it through kShareDelete; sharing reading and
         // writing is not enough.
         s.Open("a.bin", R, kShareReadWrite, kOpenExisting);
         s.Delete("a.bin");
         s.Names();
       }, "ok, fail, names a.bin"},
      {"delete a file an rb stream holds", [](Steps& s) {
         s.Make("a.bin");
         s.Stream("a.bin", u"rb");
         s.Delete("a.bin");
       }, "ok, fail"},
      {"delete a file whose view is still mapped", [](Steps& s) {
         s.Make("a.bin");
         const int file = s.Open("a.bin", R, kShareRead, kOpenExisting);
         const int mapping = s.Map(file, kPageReadOnly);
         s.View(mapping, kFileMapRead);
         // With the mapping and file handles closed, only the view still holds the file, so the
         // refusal can only come from it. Close notes nothing, hence four answers: open, map, a
         // view of the 4 bytes of "data", and delete.
         s.Close(mapping);
         s.Close(file);
         s.Delete("a.bin");
       }, "ok, ok, view 4, fail",
       WineDiffers("ok, ok, view 4, ok", "Wine removes a file whose view is still mapped; Windows refuses to delete "
                                         "a file while a view of it is mapped")},
  };
  return cases;
}

}  // namespace nv::tests::conformance
