// Cases for the C runtime's streams as the system uses them: "rb" to read an image, "wt" with all sharing for the result log.
#pragma once

#include <string>
#include <vector>

#include "ConformanceSteps.h"
#include "FileCases.h"

namespace nv::tests::conformance {

// Builds a table of cases that open C runtime streams in a case's folder and note what each step
// does. Opening a stream returns a number, which later seek, read, write and close steps take;
// passing true as the last argument opens it with all sharing. Setup steps and closing leave no
// note, so the expected text starts with the first open. The table goes from reading bytes and
// positions, through text-mode writing, to pairs of opens whose order decides which sharing rule
// applies.
inline const std::vector<Case>& StreamCases() {
  using platform::SeekOrigin;
  static const std::vector<Case> cases = {
      {"rb: a missing file", [](Steps& s) { s.Stream("none.bin", u"rb"); }, "fail"},
      {"rb reads bytes as they are", [](Steps& s) {
         // The literal is split because the c would otherwise be read as a further hex digit of
         // \x1A. Text mode would drop the CR and stop at 0x1A; binary mode must return all 7
         // bytes.
         s.Make("a.bin", std::string("a\r\nb\x1A" "c\n", 7));
         s.Read(s.Stream("a.bin", u"rb"), 16);
       }, "ok, read \"a\\r\\nb\\x1Ac\\n\""},
      {"rb: seek to the end tells the size", [](Steps& s) {
         s.Make("a.bin", "0123456789");
         const int stream = s.Stream("a.bin", u"rb");
         s.Seek(stream, 0, SeekOrigin::End);
         s.Tell(stream);
       }, "ok, ok, at 10"},
      {"rb: seek to an offset, then read", [](Steps& s) {
         s.Make("a.bin", "0123456789");
         const int stream = s.Stream("a.bin", u"rb");
         s.Seek(stream, 6, SeekOrigin::Begin);
         // Eight bytes are asked for but only four remain after offset 6, so the read returns
         // "6789" and the position stops at 10.
         s.Read(stream, 8);
         s.Tell(stream);
       }, "ok, ok, read \"6789\", at 10"},
      {"rb: seek back from the end and past it", [](Steps& s) {
         s.Make("a.bin", "0123456789");
         const int stream = s.Stream("a.bin", u"rb");
         s.Seek(stream, -4, SeekOrigin::End);
         s.Tell(stream);
         // Seeking past the end is allowed: 10 + 5 puts the position at 15, and a read there
         // returns nothing without failing.
         s.Seek(stream, 5, SeekOrigin::End);
         s.Tell(stream);
         s.Read(stream, 4);
       }, "ok, ok, at 6, ok, at 15, read \"\""},
      {"rb: seek before the start", [](Steps& s) {
         s.Make("a.bin", "0123456789");
         const int stream = s.Stream("a.bin", u"rb");
         s.Seek(stream, -1, SeekOrigin::Begin);
         // The refused seek must leave the position where it was, at 0.
         s.Tell(stream);
       }, "ok, fail, at 0"},
      {"rb: an empty file", [](Steps& s) {
         s.Make("a.bin", "");
         const int stream = s.Stream("a.bin", u"rb");
         s.Read(stream, 4);
         s.Seek(stream, 0, SeekOrigin::End);
         s.Tell(stream);
       }, "ok, read \"\", ok, at 0"},
      {"rb: a name in another case", [](Steps& s) {
         s.Make("FW.MI4", "ZKOS");
         s.Read(s.Stream("fw.mi4", u"rb"), 4);
       }, "ok, read \"ZKOS\""},
      {"rb: a trailing dot", [](Steps& s) {
         s.Make("fw.mi4", "ZKOS");
         // Win32 drops a trailing dot from a file name, so this opens the file without one.
         s.Read(s.Stream("fw.mi4.", u"rb"), 4);
       }, "ok, read \"ZKOS\""},
      {"rb: a folder", [](Steps& s) {
         s.MakeFolder("sub");
         s.Stream("sub", u"rb");
       }, "fail"},
      {"wt makes the file and writes a line feed as CR LF", [](Steps& s) {
         const int stream = s.Stream("log.txt", u"wt", true);
         // The count covers the bytes handed in, not those stored: 5 go in and 7 reach the file.
         // Each line feed gains a CR even when one already precedes it, so "\r\n" ends up as
         // "\r\r\n".
         s.Write(stream, "a\nb\r\n");
         s.Close(stream);
         s.Bytes("log.txt");
       }, "ok, wrote 5, \"a\\r\\nb\\r\\r\\n\""},
      {"wt: UTF-16 text whose units hold a 0x0A byte", [](Steps& s) {
         const int stream = s.Stream("log.txt", u"wt", true);
         // The explicit length keeps the bytes after the NUL. Translation works on bytes, not on
         // UTF-16 units: the unit 0x010A is stored as 0A 01, gets a 0D in front, and the file ends
         // up with an odd 5 bytes.
         s.Write(stream, std::string("A\0\x0A\x01", 4));
         s.Close(stream);
         s.Bytes("log.txt");
       }, "ok, wrote 4, \"A\\x00\\r\\n\\x01\""},
      {"wt empties the file it opens", [](Steps& s) {
         s.Make("log.txt", "an older and longer message");
         const int stream = s.Stream("log.txt", u"wt", true);
         s.Write(stream, "new");
         // Closing comes first because written text may still sit in the stream's buffer.
         s.Close(stream);
         s.Bytes("log.txt");
       }, "ok, wrote 3, \"new\""},
      {"wt: flush puts the bytes in the file", [](Steps& s) {
         const int stream = s.Stream("log.txt", u"wt", true);
         s.Write(stream, "abc");
         // The stream stays open while the file is read back, so the flush alone must have
         // delivered the bytes.
         s.Ok(s.p.files.FlushStream(s.Handle(stream)));
         s.Bytes("log.txt");
       }, "ok, wrote 3, ok, \"abc\""},
      {"wt: a name in another case keeps the name as first written", [](Steps& s) {
         s.Make("ErrorLog.LOG", "old");
         const int stream = s.Stream("errorLog.log", u"wt", true);
         s.Write(stream, "new");
         s.Close(stream);
         // Opening an existing file under other letter case empties it but keeps its directory
         // entry, so the listing shows the first spelling.
         s.Names();
         s.Bytes("ErrorLog.LOG");
       }, "ok, wrote 3, names ErrorLog.LOG, \"new\""},
      {"wt: a file in a missing folder", [](Steps& s) { s.Stream("none\\log.txt", u"wt", true); }, "fail"},
      {"wt: a read-only file", [](Steps& s) {
         s.Make("log.txt", "kept");
         s.MakeReadOnly("log.txt");
         s.Stream("log.txt", u"wt", true);
         // Checks that the refused open did not empty the file on its way to failing.
         s.Bytes("log.txt");
       }, "fail, \"kept\"", Unprivileged(kReadOnlyAsRoot)},
      {"rb while an exclusive handle holds the file", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin", RW, kShareNone, kOpenExisting);
         s.Stream("a.bin", u"rb");
       }, "ok, fail"},
      {"rb while a writer holds the file shared", [](Steps& s) {
         s.Make("a.bin");
         s.Open("a.bin", RW, kShareReadWrite, kOpenExisting);
         s.Stream("a.bin", u"rb");
       }, "ok, ok"},
      {"rb while a reader that shares only reading holds the file", [](Steps& s) {
         s.Make("a.bin");
         // This handle lets others read but not write. An rb stream asks only for reading, so it
         // gets in; the wt case further down meets the same handle and fails.
         s.Open("a.bin", R, kShareRead, kOpenExisting);
         s.Stream("a.bin", u"rb");
       }, "ok, ok"},
      {"the exclusive open while an rb stream is open", [](Steps& s) {
         s.Make("a.bin");
         s.Stream("a.bin", u"rb");
         // The stream already has the file open for reading, and a handle that shares nothing
         // cannot coexist with it.
         s.Open("a.bin", RW, kShareNone, kOpenExisting);
       }, "ok, fail"},
      {"a reader sharing only reading while an rb stream is open", [](Steps& s) {
         s.Make("a.bin");
         s.Stream("a.bin", u"rb");
         s.Open("a.bin", R, kShareRead, kOpenExisting);
       }, "ok, ok"},
      {"wt with all sharing while a reader that shares only reading holds the file", [](Steps& s) {
         s.Make("log.txt");
         s.Open("log.txt", R, kShareRead, kOpenExisting);
         // The stream's own generous sharing does not help, because the earlier handle refuses
         // writers.
         s.Stream("log.txt", u"wt", true);
       }, "ok, fail"},
      {"wt with all sharing while a writer holds the file shared", [](Steps& s) {
         s.Make("log.txt");
         s.Open("log.txt", RW, kShareReadWrite, kOpenExisting);
         s.Stream("log.txt", u"wt", true);
       }, "ok, ok"},
      {"two wt streams with all sharing", [](Steps& s) {
         s.Stream("log.txt", u"wt", true);
         // Both streams write, so this works only if each of them shares writing.
         s.Stream("log.txt", u"wt", true);
       }, "ok, ok"},
  };
  return cases;
}

}  // namespace nv::tests::conformance
