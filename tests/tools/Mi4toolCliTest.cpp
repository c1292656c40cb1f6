// mi4tool run as a user runs it: exit codes, messages with file, reason and numbers, JSON, and fix-crc under faults.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "TestFolder.h"
#include "ToolRun.h"

namespace nv::tests {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// The path is worked out on the first call and kept in a static, so later calls get the same
// string, and the returned reference stays good until the program ends.
const std::string& Mi4tool() {
  static const std::string path = ToolPath("NV_MI4TOOL", MI4TOOL_PATH);
  return path;
}

ToolRun Mi4(const std::vector<std::string>& args, const ToolLimits& limits = {}) {
  return RunTool(Mi4tool(), args, limits);
}

// A valid image of bodySize bytes after the header, made by the tool itself.
fs::path MakeImage(const TestFolder& folder, const std::string& name, std::size_t bodySize = 2048) {
  // With the default bodySize the file has 512 + 2048 = 2560 bytes. The texts and the seed are
  // fixed, so images of one size can be compared between runs.
  const fs::path path = folder / name;
  const ToolRun run = Mi4({"make", "-o", path.string(), "--version-text", "PLT-3.10-AB-2-XY-7-REL", "--build-date",
                           "Mar 14 2007", "--build-text", "Build (125)", "--body-size", std::to_string(bodySize),
                           "--seed", "5"});
  // EXPECT and not ASSERT, because ASSERT can stand only in a function that returns void. After a
  // failed make the caller still gets the path and goes on, so its own checks fail too; this
  // message is the first cause.
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  return path;
}

// Overwrites one byte and keeps the rest: in together with out opens the file without truncating
// it. That mode does not create a missing file either; the stream then fails without a word and
// nothing is written.
void Poke(const fs::path& path, std::uint64_t offset, unsigned char byte) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.put(static_cast<char>(byte));
}

// Reads in binary, NUL bytes included, so two results compare byte for byte. A file that cannot be
// opened gives an empty string, not an error.
std::string Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The steps build on one image: made valid, broken by two pokes, found bad, repaired, found good,
// and then repaired again with nothing left to do. Reordering them changes what each verify should
// say.
TEST(Mi4toolCli, MakeInfoVerifyCorruptFixAgain) {
  TestFolder folder;
  const fs::path image = MakeImage(folder, "fw.mi4");
  EXPECT_EQ(fs::file_size(image), 2560u);

  ToolRun run = Mi4({"info", "--json", image.string()});
  // ASSERT, because the parse below throws when the output is not JSON, which would hide the
  // tool's own message.
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  const Json info = Json::parse(run.out);
  EXPECT_EQ(info["magic"], "ZKOS");
  EXPECT_EQ(info["imageEnd"], 2560);
  EXPECT_EQ(info["valid"], true);
  EXPECT_EQ(info["dataCrc"], info["computedCrc"]);
  EXPECT_EQ(info["norvaneCanOpen"], true);
  // The version is compared as a number: 3.10 in the text becomes 3.1, while 3.06 further down
  // keeps its zero.
  EXPECT_EQ(info["version"]["major"], 3.1);
  EXPECT_EQ(info["version"]["build"], 125);
  EXPECT_EQ(info["version"]["tag2"], "XY");
  EXPECT_EQ(info["version"]["displayText"],
            "Firmware Version:\nPLT-3.10-AB-2-XY-7-REL and Build Date:Mar 14 2007 and Build Number:Build (125)");

  EXPECT_EQ(Mi4({"verify", image.string()}).exitCode, 0);
  // Both offsets lie in the range the CRC covers, 512 to 2560. One poke might store the value that
  // is already there, so two different values are written next to each other. A change confined to
  // two adjacent bytes always alters a CRC-32.
  Poke(image, 1500, 0x00);
  Poke(image, 1501, 0xFF);
  run = Mi4({"verify", image.string()});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.err, image.string() + ": not valid: the CRC-32 of bytes 512 to 2560 is 0x")) << run.err;
  run = Mi4({"fix-crc", image.string()});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  EXPECT_EQ(Mi4({"verify", image.string()}).exitCode, 0);
  // The second run finds the stored CRC equal to the computed one and has to say so, instead of
  // reporting another fix.
  run = Mi4({"fix-crc", image.string()});
  EXPECT_TRUE(Has(run.out, "right already")) << run.out;

  // This command takes the text itself, not a file. The build number is the 118 in parentheses,
  // and the 9 after the second tag is the revision.
  run = Mi4({"parse-version", "PLT-3.06-AB-2-XY-9-REL (118)"});
  const Json record = Json::parse(run.out);
  EXPECT_EQ(record["major"], 3.06);
  EXPECT_EQ(record["revision"], 9);
  EXPECT_EQ(record["build"], 118);
  EXPECT_EQ(record["tag1"], "AB");
}

// The four bytes are written in place, or not at all: a file-size limit never cuts the file.
TEST(Mi4toolCli, FixCrcUnderAFileSizeLimit) {
  struct Row {
    rlim_t limit;
    int exitCode;
    // Selects the expected bytes: the repaired reference when true, the broken image exactly as it
    // was when false.
    bool fixed;
  };
  // The CRC field is bytes 12 to 15, so 16 is the lowest limit that lets all four out. Limits 13
  // and 14 would let one or two bytes through, yet the file must end unchanged. The 2 MiB limit is
  // far below the 8 MiB file and still succeeds, because the limit applies to the offset written,
  // not to the size the file already has.
  const Row rows[] = {{0, 3, false}, {13, 3, false}, {14, 3, false}, {16, 0, true}, {2 << 20, 0, true}};
  TestFolder folder;
  // The 512 header bytes are taken off the body, so the whole file is exactly 8 MiB, the size
  // checked after each run.
  const fs::path image = MakeImage(folder, "big.mi4", (8 << 20) - 512);
  Poke(image, 5000, 0x11);
  Poke(image, 5001, 0x22);
  const std::string broken = Bytes(image);
  const fs::path reference = folder / "reference.mi4";
  fs::copy_file(image, reference);
  // The copy is repaired without a limit, and its bytes are the measure for the rows that should
  // succeed. ASSERT, since a wrong reference would make those rows meaningless.
  ASSERT_EQ(Mi4({"fix-crc", reference.string()}).exitCode, 0);
  const std::string fixed = Bytes(reference);
  for (const Row& row : rows) {
    SCOPED_TRACE("limit " + std::to_string(row.limit));
#ifdef __SANITIZE_THREAD__
    // The thread sanitizer's own start-up writes to a file, which a limit of 0 forbids.
    if (row.limit == 0) continue;
#endif
    // Puts the broken image back before each run; otherwise a row that repairs it would leave the
    // next one nothing to do.
    folder.Write("big.mi4", broken);
    const ToolRun run = Mi4({"fix-crc", image.string()}, ToolLimits{row.limit});
    // Going past the limit raises SIGXFSZ, which ends a process by default. Exit code 3 therefore
    // also shows that the tool lived on to report the error.
    EXPECT_EQ(run.exitCode, row.exitCode) << Describe(run);
    EXPECT_EQ(fs::file_size(image), 8u << 20);
    // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print both 8 MiB strings on a
    // failure.
    EXPECT_TRUE(Bytes(image) == (row.fixed ? fixed : broken)) << Describe(run);
    if (!row.fixed) {
      EXPECT_TRUE(Has(run.err, "File too large")) << run.err;
    }
  }
}

// What stops the tool, and what only stops Norvane.exe, each said with the file and the reason.
TEST(Mi4toolCli, RefusalsNameTheFileAndTheReasonAndChangeNothing) {
  struct Row {
    const char* name;
    std::function<void(const fs::path&)> setUp;
    std::vector<std::string> command;  // FILE is appended
    int exitCode;
    std::vector<std::string> says;     // on stderr
    std::function<void(const fs::path&)> hold = {};  // a lock taken last: reading the file after would drop an fcntl lock
  };
  // The descriptor that carries the current row's lock, shared by the two lock lambdas and the
  // loop; -1 means no lock is held.
  int held = -1;
  const auto flockIt = [&held](const fs::path& p) {
    // A flock lock belongs to this open of the file, so the tool's own open conflicts with it.
    // Reading rights are enough to take it.
    held = open(p.c_str(), O_RDONLY);
    flock(held, LOCK_EX);
  };
  const auto fcntlIt = [&held](const fs::path& p) {
    // A write lock through fcntl needs a descriptor open for writing, hence O_RDWR here and
    // O_RDONLY above.
    held = open(p.c_str(), O_RDWR);
    // The zeroed start and length, counted from SEEK_SET, cover the whole file however long it is.
    // The word struct is needed because flock is also the name of the function.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    fcntl(held, F_SETLK, &lock);
  };
  // Replaces the mode instead of adding to it, which gives the 0440 that the message quotes. The
  // owner can still read, so the test can compare the bytes afterwards.
  const auto readOnly = [](const fs::path& p) { fs::permissions(p, fs::perms::owner_read | fs::perms::group_read); };
  const auto corrupt = [](const fs::path& p) { Poke(p, 700, 0x42); };
  const auto missing = [](const fs::path& p) { fs::remove(p); };
  const auto folderInstead = [](const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
  };
  // Exit code 3 stands for a file that could not be opened or used, 1 for one that was read and
  // found bad, and 0 for a sound one even if Norvane.exe would refuse it. The fix-crc rows with a
  // lock or a read-only mode corrupt the image first, so there is something to repair and
  // unchanged bytes mean a real refusal. Where an image is both corrupt and read-only, the verdict
  // sets the code and the refusal is added as a note.
  const Row rows[] = {
      {"fix-crc read-only", [&](const fs::path& p) { corrupt(p); readOnly(p); }, {"fix-crc"}, 3,
       {"cannot open for exclusive read and write", "read-only (mode 0440)", "nothing changed"}},
      {"fix-crc flock held", corrupt, {"fix-crc"}, 3, {"another program holds a lock on it (flock)"}, flockIt},
      {"fix-crc fcntl lock held", corrupt, {"fix-crc"}, 3, {"another program holds a lock on it (fcntl)"}, fcntlIt},
      {"fix-crc missing", missing, {"fix-crc"}, 3, {"No such file or directory"}},
      {"fix-crc folder", folderInstead, {"fix-crc"}, 3, {"it is a directory"}},
      {"fix-crc no image", [](const fs::path& p) { Poke(p, 0, 'X'); }, {"fix-crc"}, 1, {"\"ZKOS\"", "nothing changed"}},
      {"verify missing", missing, {"verify"}, 3, {"cannot be read: cannot open", "No such file or directory"}},
      {"info missing", missing, {"info"}, 3, {"No such file or directory"}},
      {"verify folder", folderInstead, {"verify"}, 3, {"it is a directory"}},
      {"info pipe", [](const fs::path& p) { fs::remove(p); mkfifo(p.c_str(), 0644); }, {"info"}, 3,
       {"it is not a regular file"}},
      {"verify read-only but sound", readOnly, {"verify"}, 0,
       {"Norvane.exe would refuse this file as it is (status 4): it must open it for exclusive read and write",
        "read-only"}},
      {"verify locked but sound", [](const fs::path&) {}, {"verify"}, 0, {"exclusive read and write", "holds a lock"},
       fcntlIt},
      {"verify corrupt and read-only", [&](const fs::path& p) { corrupt(p); readOnly(p); }, {"verify"}, 1,
       {"not valid: the CRC-32", "note: Norvane.exe would refuse"}},
      {"verify truncated", [](const fs::path& p) { fs::resize_file(p, 2000); }, {"verify"}, 1,
       {"imageEnd 2560 lies beyond the end of the file (2000 bytes)"}},
      {"verify empty", [](const fs::path& p) { fs::resize_file(p, 0); }, {"verify"}, 1, {"empty (0 bytes)"}},
      {"verify wrong magic", [](const fs::path& p) { Poke(p, 1, 'Q'); }, {"verify"}, 1, {"status 8"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new folder for each row, because the rows leave behind read-only files, directories and
    // pipes under the same name.
    TestFolder folder;
    const fs::path image = MakeImage(folder, "fw.mi4");
    row.setUp(image);
    // Bytes are taken from a regular file only: opening a pipe for reading would block here until
    // somebody opened it for writing.
    const std::string before = fs::is_regular_file(image) ? Bytes(image) : "";
    if (row.hold) row.hold(image);
    std::vector<std::string> args = row.command;
    args.push_back(image.string());
    const ToolRun run = Mi4(args);
    // Closing gives up either kind of lock. The reset to -1 keeps a later row without a lock from
    // closing a number that may by then belong to something else.
    if (held >= 0) close(held);
    held = -1;
    EXPECT_EQ(run.exitCode, row.exitCode) << Describe(run);
    for (const std::string& part : row.says) EXPECT_TRUE(Has(run.err, part)) << part << "\n" << Describe(run);
    EXPECT_TRUE(Has(run.err, image.string())) << "the file is not named\n" << Describe(run);
    if (fs::is_regular_file(image)) {
      EXPECT_TRUE(Bytes(image) == before) << "the file changed";
    }
  }
}

TEST(Mi4toolCli, VerifySeveralFilesAsJson) {
  TestFolder folder;
  const fs::path good = MakeImage(folder, "good.mi4");
  const fs::path bad = MakeImage(folder, "bad.mi4");
  Poke(bad, 900, 0x01);
  Poke(bad, 901, 0x02);
  const ToolRun run = Mi4({"verify", "--json", good.string(), bad.string(), (folder / "none.mi4").string()});
  // The exit code is that of the worst file: 3 for the missing one outranks 1 for the corrupt one.
  // The missing file does not stop the JSON, which still has one entry per argument, in their
  // order.
  EXPECT_EQ(run.exitCode, 3) << Describe(run);
  const Json all = Json::parse(run.out);
  ASSERT_EQ(all.size(), 3u) << run.out;
  EXPECT_EQ(all[0]["path"], good.string());
  EXPECT_EQ(all[0]["valid"], true);
  EXPECT_TRUE(all[0]["reason"].is_null());
  EXPECT_EQ(all[0]["imageEnd"], 2560);
  EXPECT_EQ(all[1]["valid"], false);
  EXPECT_TRUE(Has(all[1]["reason"].get<std::string>(), "but dataCrc holds"));
  EXPECT_NE(all[1]["dataCrc"], all[1]["computedCrc"]);
  EXPECT_EQ(all[2]["readable"], false);
  EXPECT_TRUE(Has(all[2]["reason"].get<std::string>(), "No such file or directory"));
  // Without the missing one, the worst is "not valid".
  EXPECT_EQ(Mi4({"verify", good.string(), bad.string()}).exitCode, 1);
}

TEST(Mi4toolCli, MakeWrapsAPayloadAndRefusesTextsDevicesRefuse) {
  TestFolder folder;
  folder.Write("payload.bin", std::string(5000, 'p'));
  const std::vector<std::string> texts = {"--build-date", "Mar 14 2007", "--build-text", "Build (125)"};
  // Each call writes to the same fw.mi4, so a verify after it judges the latest image that was
  // made.
  auto make = [&](const std::string& versionText, std::vector<std::string> extra) {
    std::vector<std::string> args = {"make", "-o", (folder / "fw.mi4").string(), "--version-text", versionText};
    args.insert(args.end(), texts.begin(), texts.end());
    args.insert(args.end(), extra.begin(), extra.end());
    return Mi4(args);
  };
  ToolRun run = make("PLT-3.10-AB-2-XY-7-REL", {"--body-file", (folder / "payload.bin").string()});
  ASSERT_EQ(run.exitCode, 0) << Describe(run);
  // 748 is the 512-byte header plus the 236-byte version block; the payload follows directly.
  EXPECT_EQ(fs::file_size(folder / "fw.mi4"), 748u + 5000u);
  EXPECT_EQ(Mi4({"verify", (folder / "fw.mi4").string()}).exitCode, 0);

  // Tag2 is field 4 counted from 0, the place where XY stands. The text ends there without the '-'
  // that follows XY in the good text, and the tag has to count as empty.
  run = make("PLT-3.10-AB-2-XY", {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.err, "empty tag2 (field 4): every device would refuse the image (status 4)")) << run.err;
  // The two bytes are one accented letter in UTF-8. The message names the first of them, at
  // position 9 counted from 0, right after "PLT-3.10-".
  run = make("PLT-3.10-\xC3\xA9-2-XY-7-REL", {});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(Has(run.err, "outside ASCII (0xC3 at position 9)")) << run.err;

  // The text refused above is accepted with --force. The image then verifies with exit code 0, and
  // the flaw shows up as a warning.
  run = make("PLT-3.10-AB-2-XY", {"--force"});
  EXPECT_EQ(run.exitCode, 0) << Describe(run);
  run = Mi4({"verify", (folder / "fw.mi4").string()});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Has(run.err, "warning: the version text \"PLT-3.10-AB-2-XY\" gives an empty tag2")) << run.err;
}

TEST(Mi4toolCli, UsageErrorsVersionAndHelp) {
  struct Row {
    const char* name;
    std::vector<std::string> args;
    const char* says;
  };
  // The largest body is 4294966783 = 4294967295 - 512, so that header and body together still fit
  // the 32-bit imageEnd. The smallest is 236, the version block alone. The seed of twenty nines is
  // more than 64 bits can hold.
  const Row rows[] = {
      {"no command", {}, "subcommand"},
      {"unknown command", {"frobnicate"}, "unknown command 'frobnicate'"},
      {"verify without a file", {"verify"}, "FILE"},
      {"make without texts", {"make", "-o", "x.mi4"}, "--version-text"},
      {"body size not a number", {"make", "-o", "x.mi4", "--version-text", "a-1-b-2-c-3-", "--build-date", "d",
                                  "--build-text", "t", "--body-size", "12x"}, "whole number, not '12x'"},
      {"body size too large", {"make", "-o", "x.mi4", "--version-text", "a-1-b-2-c-3-", "--build-date", "d",
                               "--build-text", "t", "--body-size", "4294967296"}, "is too large: at most 4294966783"},
      {"body size too small", {"make", "-o", "x.mi4", "--version-text", "a-1-b-2-c-3-", "--build-date", "d",
                               "--build-text", "t", "--body-size", "100"}, "too small: at least 236"},
      {"seed too large", {"make", "-o", "x.mi4", "--version-text", "a-1-b-2-c-3-", "--build-date", "d",
                          "--build-text", "t", "--seed", "99999999999999999999"}, "too large"},
      {"body size and body file", {"make", "-o", "x.mi4", "--version-text", "a", "--build-date", "d",
                                   "--build-text", "t", "--body-size", "300", "--body-file", "p"}, "excludes"},
      {"dangling option", {"make", "-o"}, "-o"},
      {"parse-version without text", {"parse-version"}, "TEXT"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ToolRun run = Mi4(row.args);
    // Wrong usage has its own code, 2, apart from the 1 given when make refuses a text.
    EXPECT_EQ(run.exitCode, 2) << Describe(run);
    EXPECT_TRUE(Has(run.err, row.says)) << Describe(run);
  }
  ToolRun run = Mi4({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, std::string("mi4tool ") + NORVANE_VERSION + "\n");
  run = Mi4({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  // The help has to list the same codes that the tests above rely on.
  for (const char* code : {"  0  done", "  1  not valid", "  2  usage", "  3  could not be read"})
    EXPECT_TRUE(Has(run.out, code)) << run.out;
  run = Mi4({"verify", "--help"});
  EXPECT_TRUE(Has(run.out, "--json")) << run.out;
}

// Memory stays flat: a 192 MiB image is read in pieces, never whole. GNU time measures the tool as
// its own child: a child of this test would count this test's memory, which it starts as a copy of.
TEST(Mi4toolCli, LargeImageNeedsLittleMemory) {
  TestFolder folder;
  // Starts from the smallest body, 236 bytes, since the file is stretched straight afterwards.
  const fs::path image = MakeImage(folder, "large.mi4", 236);
  // Sparse: the body is zeros the disk need not hold; imageEnd covers it all.
  const std::uint32_t size = 192u << 20;
  fs::resize_file(image, size);
  // Writes the new size into imageEnd at 20 to 23, lowest byte first: 192 MiB is 0x0C000000, so
  // the bytes are 00 00 00 0C. The stored CRC no longer fits after this.
  for (int i = 0; i < 4; ++i) Poke(image, 20 + i, static_cast<unsigned char>(size >> (8 * i)));
  const fs::path peak = folder / "peak";
  // fix-crc has to come first: it stores the CRC of the stretched image, without which verify
  // would not exit with 0.
  for (const char* command : {"fix-crc", "verify", "info"}) {
    SCOPED_TRACE(command);
    // %M is the peak resident memory in KiB. It goes to a file of its own, apart from what the
    // tool prints.
    const ToolRun run = RunTool("/usr/bin/time", {"-f", "%M", "-o", peak.string(), Mi4tool(), command, image.string()});
    EXPECT_EQ(run.exitCode, 0) << Describe(run);
    // stol reads the leading number and ignores the line end. It throws if no number comes first,
    // and by then the exit code check has reported the failed run.
    const long kib = std::stol(Bytes(peak));
    // The bound is 64 MiB, a third of the image, so a tool that held the whole file in memory
    // would exceed it.
    EXPECT_LT(kib, 64 * 1024) << "peak " << kib << " KiB";
  }
}

}  // namespace
}  // namespace nv::tests
