// mi4tool: inspect, verify, build and re-checksum firmware images, reading them piece by piece.
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "FixCrc.h"
#include "ImageFile.h"
#include "ImageInspection.h"
#include "MakeImage.h"
#include "image/VersionInfo.h"

namespace {

namespace mt = nv::tools::mi4tool;
using Json = nlohmann::ordered_json;

// Turns a command line into one of five commands on firmware images, and the command's result into
// a process exit code. Run declares the options, lets CLI11 parse them and calls one command
// function, whose return value goes back unchanged through main or wmain. The info and verify
// commands share a path: Examine opens and inspects a file, and the FileFacts it returns feed the
// text, the JSON and verify's exit code. The other commands call into their modules and translate
// the outcome into messages and a code. The numeric order of the codes matters, because Verify
// keeps the highest one it meets.
constexpr int kExitOk = 0;
constexpr int kExitNotValid = 1;
constexpr int kExitUsage = 2;
constexpr int kExitUnreadable = 3;

// The help of the program and of its commands ends with this text, so a code that changes above
// has to change here too.
constexpr char kExitCodes[] =
    "Exit codes:\n"
    "  0  done; for verify: every image is valid (a note on stderr says when Norvane.exe could not\n"
    "     open a file as it is: read-only, locked or held open elsewhere)\n"
    "  1  not valid: an image Norvane.exe would refuse, or make refused its texts; nothing written\n"
    "  2  usage: a command, option or number that is not understood\n"
    "  3  could not be read or written: a file is missing, a folder, not allowed, locked, or an I/O\n"
    "     error stopped the tool; a file it was to change is as it was\n";

std::string Utf8(const std::u16string& bytes) { return mt::BytesToUtf8(bytes); }

// The key order is fixed because Json is the ordered kind. Info and ParseVersion both print this
// object.
Json RecordJson(const nv::host::image::VersionInfo& r) {
  // A number too large for a double is infinity, which JSON has not: it is written as null.
  return Json{{"major", r.major}, {"minor", r.minor},       {"revision", r.revision},
              {"build", r.build}, {"tag1", Utf8(r.tag1)}, {"tag2", Utf8(r.tag2)}};
}

// An absent value becomes null, so its key stays in the output and a reader need not test for a
// missing one.
template <class T>
Json Optional(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

using FileError = mt::FileError;

// What mi4tool knows of one file: the image's own state and whether Norvane.exe could open it.
struct FileFacts {
  std::string path;
  // Set when the file could not be opened or inspected. The report then says nothing reliable
  // about the image, so this is tested first.
  std::optional<FileError> readError;
  mt::ImageReport report;
  // Independent of readError: a read-only file can be inspected and still have a problem here.
  std::optional<std::string> norvaneProblem;  // why Norvane.exe could not open it as it is
};

// Opens the file twice: for update, to learn whether exclusive access works, and then for reading,
// to inspect it. A failure of the first open is just recorded, so a read-only image is still
// inspected; a failure of the second ends the examination.
FileFacts Examine(const std::string& path) {
  FileFacts facts;
  facts.path = path;
  {
    // Before the reading handle exists: on Windows that handle alone would stop this open.
    mt::OpenResult exclusive = mt::OpenImageFile(path, mt::OpenMode::Update);
    if (!exclusive.file) facts.norvaneProblem = exclusive.error.reason;
  }
  mt::OpenResult opened = mt::OpenImageFile(path, mt::OpenMode::Read);
  if (!opened.file) {
    facts.readError = opened.error;
    return facts;
  }
  mt::IoResult<mt::ImageReport> inspected = mt::InspectImage(*opened.file);
  if (!inspected.ok()) facts.readError = inspected.error;
  // The value is taken over even after an inspection error, which is why the users of FileFacts
  // look at readError before they use the report.
  facts.report = std::move(inspected.value);
  return facts;
}

// readError comes first because the valid flag of an uninspected file means nothing. A
// norvaneProblem does not count: a valid image that is read-only still gives 0.
int ExitCode(const FileFacts& f) {
  if (f.readError) return kExitUnreadable;
  return f.report.valid ? kExitOk : kExitNotValid;
}

std::string NorvaneNote(const std::string& problem) {
  return "Norvane.exe would refuse this file as it is (status 4): it must open it for exclusive read and "
         "write, and " + problem;
}

// Info asks for the version block and Verify does not; the other keys are the same for both.
Json FactsJson(const FileFacts& f, bool withVersion) {
  const mt::ImageReport& r = f.report;
  Json out;
  out["path"] = f.path;
  out["readable"] = !f.readError;
  out["valid"] = !f.readError && r.valid;
  // null is kept for a valid image; an unreadable or invalid one has a text here.
  out["reason"] = f.readError ? Json(f.readError->Text()) : r.valid ? Json(nullptr) : Json(r.reason);
  // An unreadable file ends with four keys: path, readable, valid and reason.
  if (f.readError) return out;
  out["size"] = r.fileSize;
  out["magic"] = r.magic ? Json(Utf8(std::u16string(r.magic->begin(), r.magic->end()))) : Json(nullptr);
  out["dataCrc"] = Optional(r.dataCrc);
  out["imageEnd"] = Optional(r.imageEnd);
  out["computedCrc"] = Optional(r.computedCrc);
  out["norvaneCanOpen"] = !f.norvaneProblem;
  out["norvaneProblem"] = Optional(f.norvaneProblem);
  out["warnings"] = r.warnings;
  if (!withVersion) return out;
  if (r.block) {
    Json version{{"versionText", Utf8(r.block->versionText)},
                 {"buildDate", Utf8(r.block->buildDate)},
                 {"buildText", Utf8(r.block->buildText)}};
    // Adds the record's keys beside the three texts, so version is one flat object.
    version.update(RecordJson(r.record));
    version["displayText"] = Utf8(r.displayText);
    out["version"] = version;
  } else {
    out["version"] = nullptr;
  }
  return out;
}

// JSON quoting writes quote marks and control characters as escapes, so a line feed inside a
// damaged text cannot break the layout of one field per line.
std::string Quoted(const std::u16string& bytes) { return Json(Utf8(bytes)).dump(); }

std::string HexOr(const std::optional<std::uint32_t>& v) { return v ? mt::Hex32(*v) : "-"; }

// Describes the file without judging it: an image that is not valid still gives 0, with the reason
// on its valid line. An unreadable file gives 3 and a message on stderr, under --json too, and
// then nothing is printed to stdout.
int Info(const std::string& path, bool json) {
  const FileFacts f = Examine(path);
  if (f.readError) {
    std::fprintf(stderr, "mi4tool: %s\n", f.readError->Text().c_str());
    return kExitUnreadable;
  }
  if (json) {
    std::printf("%s\n", FactsJson(f, true).dump(2).c_str());
    return kExitOk;
  }
  const mt::ImageReport& r = f.report;
  std::string out;
  out += "file:         " + path + " (" + std::to_string(r.fileSize) + " bytes)\n";
  out += "magic:        " + (r.magic ? Quoted(std::u16string(r.magic->begin(), r.magic->end())) : "-") + "\n";
  out += "dataCrc:      " + HexOr(r.dataCrc) + "\n";
  out += "imageEnd:     " + (r.imageEnd ? std::to_string(*r.imageEnd) : "-") + "\n";
  out += "computedCrc:  " + HexOr(r.computedCrc) + "\n";
  out += "valid:        " + (r.valid ? std::string("yes") : "no: " + r.reason) + "\n";
  out += "Norvane.exe:  " + (f.norvaneProblem ? "cannot open it for exclusive read and write: " + *f.norvaneProblem
                                               : std::string("can open it for exclusive read and write")) + "\n";
  if (r.block) {
    out += "versionText:  " + Quoted(r.block->versionText) + "\n";
    out += "buildDate:    " + Quoted(r.block->buildDate) + "\n";
    out += "buildText:    " + Quoted(r.block->buildText) + "\n";
    out += "record:       " + RecordJson(r.record).dump() + "\n";
    out += "displayText:  " + Quoted(r.displayText) + "\n";
  } else {
    out += "version:      none (no \"ZKOS\" magic, or the file ends before the version block)\n";
  }
  for (const std::string& w : r.warnings) out += "warning:      " + w + "\n";
  std::fputs(out.c_str(), stdout);
  return kExitOk;
}

// Goes on after a bad file and returns the highest code met. For a valid, an unreadable and an
// invalid file the codes are 0, 3 and 1, and worst goes 0, 3, 3.
int Verify(const std::vector<std::string>& paths, bool json) {
  int worst = kExitOk;
  Json all = Json::array();
  for (const std::string& path : paths) {
    const FileFacts f = Examine(path);
    worst = std::max(worst, ExitCode(f));
    if (json) {
      // Unreadable files get an object as well, so the array has one entry per path, in the order
      // given.
      all.push_back(FactsJson(f, false));
      continue;
    }
    if (f.readError) {
      std::fprintf(stderr, "%s: cannot be read: %s\n", path.c_str(), f.readError->Text().c_str());
      continue;
    }
    if (f.report.valid)
      std::printf("%s: valid\n", path.c_str());
    else
      std::fprintf(stderr, "%s: not valid: %s\n", path.c_str(), f.report.reason.c_str());
    for (const std::string& w : f.report.warnings) std::fprintf(stderr, "%s: warning: %s\n", path.c_str(), w.c_str());
    if (f.norvaneProblem)
      std::fprintf(stderr, "%s: note: %s\n", path.c_str(), NorvaneNote(*f.norvaneProblem).c_str());
  }
  if (json) {
    // One object per line, so a line-based tool can take them one at a time.
    std::string text = "[";
    // The comma goes in front of an object, except the first, so none is left after the last.
    for (std::size_t i = 0; i < all.size(); ++i) text += (i ? ",\n " : "\n ") + all[i].dump();
    std::printf("%s\n]\n", text.c_str());
  }
  return worst;
}

// The file is changed in place through the opened handle, so a failed open leaves it untouched. A
// checksum that is already right counts as success, so running the command again on a repaired
// image gives 0.
int FixCrc(const std::string& path) {
  mt::OpenResult opened = mt::OpenImageFile(path, mt::OpenMode::Update);
  if (!opened.file) {
    std::fprintf(stderr, "mi4tool: %s; nothing changed\n", opened.error.Text().c_str());
    return kExitUnreadable;
  }
  const mt::FixOutcome outcome = mt::FixDataCrc(*opened.file);
  switch (outcome.kind) {
    case mt::FixOutcome::Kind::Fixed:
    case mt::FixOutcome::Kind::AlreadyRight:
      std::printf("%s\n", outcome.message.c_str());
      return kExitOk;
    case mt::FixOutcome::Kind::NotAnImage:
      std::fprintf(stderr, "mi4tool: %s\n", outcome.message.c_str());
      return kExitNotValid;
    // Leaves the switch for the failure ending below. With no default label, a compiler can warn
    // when a new kind has no case here.
    case mt::FixOutcome::Kind::Failed: break;
  }
  std::fprintf(stderr, "mi4tool: %s\n", outcome.message.c_str());
  return kExitUnreadable;
}

int Make(const mt::MakeRequest& request) {
  const mt::MakeOutcome outcome = mt::MakeImage(request);
  if (outcome.kind != mt::MakeOutcome::Kind::Made) {
    std::fprintf(stderr, "mi4tool: %s\n", outcome.message.c_str());
    // Refused concerns the texts that were given and gives 1; Failed concerns reading or writing
    // files and gives 3.
    return outcome.kind == mt::MakeOutcome::Kind::Refused ? kExitNotValid : kExitUnreadable;
  }
  for (const std::string& note : outcome.notes)
    std::fprintf(stderr, "mi4tool: warning: %s (built under --force)\n", note.c_str());
  // The cast matches the value to %llu, since std::uint64_t is unsigned long on some platforms.
  std::printf("%s: %llu bytes, dataCrc %s\n", request.output.c_str(), static_cast<unsigned long long>(outcome.size),
              mt::Hex32(outcome.dataCrc).c_str());
  return kExitOk;
}

int ParseVersion(const std::string& text) {
  std::u16string wide;
  // One byte becomes one 16-bit unit. The unsigned type matters: byte 0xE9 gives 0x00E9, where a
  // signed char would be extended to 0xFFE9.
  for (unsigned char b : text) wide.push_back(b);
  std::printf("%s\n", RecordJson(nv::host::image::MakeVersionRecord(wide, wide)).dump().c_str());
  return kExitOk;
}

// A whole number of the option, within [low, high]; the message says what is wrong.
std::optional<std::string> ParseNumber(const std::string& option, const std::string& text, std::uint64_t low,
                                       std::uint64_t high, std::uint64_t& out) {
  // from_chars accepts no sign here and no leading blank, so "-5" and "+5" parse nothing, and
  // "12x" stops at the x. None of the three is whole, so they get the message about a whole
  // number.
  std::uint64_t value = 0;
  const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
  const bool whole = !text.empty() && result.ptr == text.data() + text.size();
  // On overflow from_chars still moves past all the digits, so a number beyond 64 bits is told
  // apart from text that is not a number.
  if (result.ec == std::errc::result_out_of_range && whole)
    return option + " " + text + " is too large: at most " + std::to_string(high);
  if (result.ec != std::errc() || !whole) return option + " takes a whole number, not '" + text + "'";
  if (value > high) return option + " " + text + " is too large: at most " + std::to_string(high);
  if (value < low) return option + " " + text + " is too small: at least " + std::to_string(low);
  // Reached after the range tests, so a refused text leaves out as the caller set it.
  out = value;
  return std::nullopt;
}

// Returns the usage code, so a caller can report and leave in one statement.
int UsageError(const std::string& problem) {
  std::fprintf(stderr, "mi4tool: %s\nRun 'mi4tool --help' for the commands and options.\n", problem.c_str());
  return kExitUsage;
}

// CLI11 keeps references to the local variables bound below and fills them during app.parse, so
// they must stay in scope until then. Nothing may read them before the parse.
int Run(int argc, char** argv) {
  CLI::App app{"Inspects, verifies, builds and re-checksums firmware images (*.mi4).", "mi4tool"};
  app.set_version_flag("--version", std::string("mi4tool ") + NORVANE_VERSION);
  // Exactly one command must be given; the dispatch after the parse relies on this.
  app.require_subcommand(1);
  app.footer(kExitCodes);
  auto sub = [&app](const char* name, const char* description) {
    CLI::App* command = app.add_subcommand(name, description);
    command->footer(kExitCodes);
    return command;
  };

  std::string infoFile;
  bool infoJson = false;
  CLI::App* info = sub("info", "header fields, version block, parsed record, display text, validity and warnings");
  info->add_flag("--json", infoJson, "one JSON object");
  info->add_option("FILE", infoFile, "the image")->required();

  std::vector<std::string> verifyFiles;
  bool verifyJson = false;
  CLI::App* verify = sub("verify", "valid or not, with the reason; several files at once");
  verify->add_flag("--json", verifyJson, "a JSON array, one object per file: path, valid, reason, header fields");
  verify->add_option("FILE", verifyFiles, "the images")->required();

  mt::MakeRequest make;
  // The numbers are taken as text so that ParseNumber decides their range and the wording of the
  // errors.
  std::string bodySizeText, seedText, bodyFile;
  CLI::App* makeCommand = sub("make", "builds an image: header, version block and a body");
  makeCommand->add_option("-o,--output", make.output, "the image to write; an existing file is replaced whole")
      ->required();
  makeCommand->add_option("--version-text", make.versionText, "the version text, at most 39 bytes")->required();
  makeCommand->add_option("--build-date", make.buildDate, "the build date, at most 11 bytes")->required();
  makeCommand->add_option("--build-text", make.buildText, "the build text, at most 119 bytes")->required();
  CLI::Option* bodySize =
      makeCommand->add_option("--body-size", bodySizeText, "bytes from 512 to imageEnd, seeded filler (default 4096)");
  CLI::Option* bodyFileOption =
      makeCommand->add_option("--body-file", bodyFile, "the body after the version block comes from this file");
  // The two options are rival sources of the body; giving both fails in the parse and ends with
  // code 2.
  bodySize->excludes(bodyFileOption);
  makeCommand->add_option("--seed", seedText, "the filler's seed, 0 to 4294967295 (default 1)");
  makeCommand->add_flag("--force", make.force, "build even a version text every device would refuse");

  std::string fixFile;
  CLI::App* fix = sub("fix-crc", "rewrites the four bytes of dataCrc in place for the bytes it covers");
  fix->add_option("FILE", fixFile, "the image")->required();

  std::string versionText;
  CLI::App* parse = sub("parse-version", "the record a device's version text gives, as JSON");
  parse->add_option("TEXT", versionText, "the device's version text")->required();

  // An unknown first word is a command misspelt, not a stray argument.
  bool known = argc < 2 || argv[1][0] == '-';
  // The commands must be declared before this loop, which compares the first word with their
  // names. A first word with a dash, such as --help, and an empty command line are left to the
  // parser.
  for (const CLI::App* command : app.get_subcommands({}))
    known = known || command->get_name() == argv[1];
  if (!known)
    return UsageError(std::string("unknown command '") + argv[1] + "'");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Requests for help or the version also arrive as a ParseError, with code 0, and app.exit
    // prints them. CLI11's other codes are replaced by 2, to agree with the exit code table.
    if (e.get_exit_code() == 0) return app.exit(e);
    return UsageError(e.what());
  }

  if (*info) return Info(infoFile, infoJson);
  if (*verify) return Verify(verifyFiles, verifyJson);
  if (*fix) return FixCrc(fixFile);
  if (*parse) return ParseVersion(versionText);
  // What remains is make, since the parse let exactly one command through. An empty text counts as
  // not given and leaves bodySize unset.
  if (!bodySizeText.empty()) {
    std::uint64_t n = 0;
    // The upper limit is 4294967295 - 512 = 4294966783, so 512 plus the size still fits 32 bits.
    // At the lower end 236 passes and 235 is refused.
    if (auto problem = ParseNumber("--body-size", bodySizeText, 236, mt::kMaximumBodySize, n))
      return UsageError(*problem);
    make.bodySize = n;
  }
  if (!seedText.empty()) {
    std::uint64_t n = 0;
    if (auto problem = ParseNumber("--seed", seedText, 0, 0xFFFFFFFFu, n)) return UsageError(*problem);
    // The range check just made keeps this narrowing from losing bits.
    make.seed = static_cast<std::uint32_t>(n);
  }
  if (*bodyFileOption) make.bodyFile = bodyFile;
  // required() asks for the option to be there; this catches one whose text is empty.
  if (make.output.empty()) return UsageError("-o needs a file name");
  return Make(make);
}

}  // namespace

#ifdef _WIN32
// The wide command line, so any file name arrives whole; CLI11 reads UTF-8.
int wmain(int argc, wchar_t** wargv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) {
    std::u16string wide(reinterpret_cast<const char16_t*>(wargv[i]));
    std::string utf8;
    for (std::size_t k = 0; k < wide.size(); ++k) {
      std::uint32_t c = wide[k];
      // Joins the two halves of a surrogate pair, and ++k steps over the second. D83D DE00 gives
      // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      if (c >= 0xD800 && c < 0xDC00 && k + 1 < wide.size() && wide[k + 1] >= 0xDC00 && wide[k + 1] < 0xE000)
        c = 0x10000 + ((c - 0xD800) << 10) + (wide[++k] - 0xDC00);
      if (c < 0x80) {
        utf8.push_back(static_cast<char>(c));
      } else if (c < 0x800) {
        utf8 += {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
      } else if (c < 0x10000) {
        // Three bytes carry 4, 6 and 6 bits: 0x20AC becomes E2 82 AC.
        utf8 += {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                 static_cast<char>(0x80 | (c & 0x3F))};
      } else {
        // Four bytes carry 3, 6, 6 and 6 bits: 0x1F600 becomes F0 9F 98 80.
        utf8 += {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                 static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
      }
    }
    args.push_back(std::move(utf8));
  }
  // The pointers lead into the strings of args, so they are collected once args is complete.
  // Growing args later could move the strings and leave the pointers dangling.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // By convention argv[argc] is a null pointer.
  argv.push_back(nullptr);
  try {
    return Run(argc, argv.data());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mi4tool: unexpected failure: %s\n", e.what());
    return kExitUnreadable;
  }
}
#else
int main(int argc, char** argv) {
  // Past a file-size limit a write must fail with EFBIG, not end the process half way. Blocked as
  // well as ignored: a sanitizer's own handler may not honour the ignoring alone.
  std::signal(SIGXFSZ, SIG_IGN);
  sigset_t fileSize;
  sigemptyset(&fileSize);
  sigaddset(&fileSize, SIGXFSZ);
  sigprocmask(SIG_BLOCK, &fileSize, nullptr);
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "mi4tool: unexpected failure: %s\n", e.what());
    return kExitUnreadable;
  }
}
#endif
