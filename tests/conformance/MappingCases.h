// Cases for CreateFileMappingW and MapViewOfFile: protections against the handle's access, sizes, offsets, and what a view outlives.
#pragma once

#include <string>
#include <vector>

#include "ConformanceSteps.h"

namespace nv::tests::conformance {

inline const std::vector<Case>& MappingCases() {
  // Two units of 64 KiB, so that a view can start at the second one. As a static it can be used in
  // the lambdas without a capture.
  static const std::string k128K(131072, 'm');
  static const std::vector<Case> cases = {
      {"read-only mapping of a file opened for reading", [](Steps& s) {
         s.Make("a.bin", "abcdef");
         // Each call takes the slot the inner one returned, and each notes its own result, so the
         // expected text reads from the innermost call outwards: open, map, view.
         const int view = s.View(s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadOnly), kFileMapRead);
         s.Note(std::string(s.ViewBytes(view), 6));
       }, "ok, ok, view 6, abcdef"},
      {"read-write mapping needs write access", [](Steps& s) {
         s.Make("a.bin");
         // The mapping can't allow more than the file handle does, and this handle was opened
         // without write access.
         s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadWrite);
       }, "ok, fail"},
      {"a mapping needs read access", [](Steps& s) {
         s.Make("a.bin");
         // Even a read-only mapping has to read the file's pages, so write access alone is not
         // enough.
         s.Map(s.Open("a.bin", W, kShareNone, kOpenExisting), kPageReadOnly);
       }, "ok, fail"},
      {"a write view of a read-only mapping", [](Steps& s) {
         s.Make("a.bin");
         // The file handle itself allows writing, so it is the mapping's kPageReadOnly that
         // refuses the view.
         s.View(s.Map(s.Open("a.bin", RW, kShareNone, kOpenExisting), kPageReadOnly), kFileMapWrite);
       }, "ok, ok, fail"},
      {"the validator's mapping: exclusive, read-write, whole file", [](Steps& s) {
         s.Make("a.bin", "ZKOS");
         s.View(s.Map(s.Open("a.bin", RW, kShareNone, kOpenExisting), kPageReadWrite), kFileMapWrite);
       }, "ok, ok, view 4"},
      {"a write through the view reaches the file", [](Steps& s) {
         s.Make("a.bin", "abcd");
         const int file = s.Open("a.bin", RW, kShareNone, kOpenExisting);
         const int mapping = s.Map(file, kPageReadWrite);
         const int view = s.View(mapping, kFileMapWrite);
         // Changes the second byte only, so "abcd" must come back as "aXcd".
         if (char* bytes = s.ViewBytes(view)) bytes[1] = 'X';
         // View, mapping and file are closed before the look at the contents, so the case holds
         // nothing open by then.
         s.Close(view);
         s.Close(mapping);
         s.Close(file);
         s.Bytes("a.bin");
       }, "ok, ok, view 4, \"aXcd\""},
      {"an empty file cannot be mapped whole", [](Steps& s) {
         s.Make("empty.bin", "");
         // Without a size the mapping takes the file's length, and Windows refuses a mapping of
         // length zero.
         s.Map(s.Open("empty.bin", RW, kShareNone, kOpenExisting), kPageReadWrite);
       }, "ok, fail"},
      {"a read-write mapping larger than the file grows it", [](Steps& s) {
         s.Make("a.bin", "ab");
         const int file = s.Open("a.bin", RW, kShareNone, kOpenExisting);
         // The file grows from 2 to 16 bytes when the mapping is made; no view and no write is
         // needed.
         s.Close(s.Map(file, kPageReadWrite, 16));
         s.Close(file);
         s.Note(std::to_string(s.Contents("a.bin").size()) + " bytes");
       }, "ok, ok, 16 bytes"},
      {"a read-only mapping larger than the file", [](Steps& s) {
         s.Make("a.bin", "ab");
         // Growing the file would need write access, so 16 bytes over a 2-byte file must fail
         // here.
         s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadOnly, 16);
       }, "ok, fail"},
      {"a view's offset must be a multiple of 64 KiB", [](Steps& s) {
         s.Make("a.bin", k128K);
         // 4096 is a multiple of the page size, but offsets go by the allocation granularity,
         // which is 64 KiB.
         s.View(s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadOnly), kFileMapRead, 4096);
       }, "ok, ok, fail"},
      {"a view from 64 KiB to the end", [](Steps& s) {
         s.Make("a.bin", k128K);
         // 131072 less the offset of 65536 leaves 65536 bytes.
         s.View(s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadOnly), kFileMapRead, 65536);
       }, "ok, ok, view 65536"},
      {"a view of given length", [](Steps& s) {
         s.Make("a.bin", "abcdef");
         s.View(s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadOnly), kFileMapRead, 0, 3);
       }, "ok, ok, view 3"},
      {"a view longer than the mapping", [](Steps& s) {
         s.Make("a.bin", "abcdef");
         // The length is far beyond the 6 bytes mapped, even when these are rounded up to a whole
         // page.
         s.View(s.Map(s.Open("a.bin", R, kShareRead, kOpenExisting), kPageReadOnly), kFileMapRead, 0, 100000);
       }, "ok, ok, fail"},
      {"a view outlives its mapping and file handles", [](Steps& s) {
         s.Make("a.bin", "abcdef");
         const int file = s.Open("a.bin", R, kShareRead, kOpenExisting);
         const int mapping = s.Map(file, kPageReadOnly);
         const int view = s.View(mapping, kFileMapRead);
         // The view keeps the mapped memory alive by itself, so both handles can go while its
         // bytes are still read.
         s.Close(mapping);
         s.Close(file);
         s.Note(std::string(s.ViewBytes(view) ? s.ViewBytes(view) : "", 6));
       }, "ok, ok, view 6, abcdef"},
      // The share ends with the last handle's close (the file's clean-up), whatever mapping stays.
      {"closing the file handle ends its share, though its mapping stays", [](Steps& s) {
         s.Make("a.bin", "abcdef");
         const int file = s.Open("a.bin", RW, kShareNone, kOpenExisting);
         // The slot is ignored on purpose: the mapping stays open past the close of the file and
         // the second open.
         s.Map(file, kPageReadWrite);
         s.Close(file);
         // With the exclusive handle still counted this would be refused, so the third "ok" shows
         // that its share has ended.
         s.Open("a.bin", R, kShareReadWrite, kOpenExisting);
       }, "ok, ok, ok"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
