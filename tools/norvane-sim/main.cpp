// norvane-sim: the engine in silent mode on the simulated PC, printing each step of the run.
#include <cctype>
#include <cerrno>
#include <optional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <stdlib.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include "CommandLine.h"
#include "Explanations.h"
#include "LittleEndian.h"
#include "Platform.h"
#include "Recorder.h"
#include "Replay.h"
#include "Scenarios.h"
#include "SimPC.h"
#include "Tracing.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageBuilder.h"

namespace fs = std::filesystem;

namespace {

// Runs the upgrade engine without a user on a simulated PC or on a recorded trace, prints each
// step and ends with a status line. The command line becomes one set of settings, which either
// starts a replay or builds the PC, its folder and its devices. In both cases the engine calls
// tracing wrappers that pass its calls on, with the recorder outermost when a recording is wanted.
// The engine must be gone before the recorder is closed or the replay gives its verdict, and the
// result log must be read before a fresh folder is removed.
struct Args {
  // Empty when --dir was not given: Run then makes a fresh folder.
  fs::path dir;
  std::string scenario = "upgrade";
  // SampleImage takes the build number from the parentheses, so this default leads to a sample
  // image of build 119.
  std::string deviceVersion = "PLT-3.06-AB-2-XY-9-REL (118)";
  // Empty leaves the hardware IDs, vendor ID and product ID of PcSetup as they are.
  std::string hardwareId;
  // Optional because 0 is a value the user may give; without one the setup keeps its own
  // capabilities.
  std::optional<std::uint32_t> capabilities;
  bool listScenarios = false;
  bool realtime = false;
  bool keep = false;
  bool exitStatus = false;
  std::string record;  // trace file to write
  std::string replay;  // trace file to replay
  std::string image;   // the replay's image file
};

constexpr char kFooter[] =
    "It prints each step as it happens and, last, \"status N: TEXT\": the last status and its result-log\n"
    "text. Exit code: 0 whatever the status, as Norvane.exe; with --exit-status the status number (1 when\n"
    "no status was reported). 2: an option is not understood (before anything runs).\n";

// Prints to stderr, apart from the run's trace on stdout, and returns 2 so that a caller can
// return the call itself as its exit code.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "norvane-sim: %s\nRun 'norvane-sim --help' for the options.\n", problem.c_str());
  return 2;
}

// A number such as 0x94, 148 or 0224 (the C rules), at most 32 bits; the problem when it is not.
std::optional<std::string> ParseCapabilities(const std::string& text, std::uint32_t& out) {
  // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  const unsigned long long n = std::strtoull(text.c_str(), &end, 0);
  // strtoull itself would skip blanks and take a sign, turning -1 into a huge value, so the first
  // character must be a hexadecimal digit. The text abc passes that test but fails the end check,
  // since nothing is converted without 0x; 0x94h fails there too, as the conversion stops at h.
  if (text.empty() || !std::isxdigit(static_cast<unsigned char>(text[0])) || *end != '\0')
    return "--capabilities needs a number such as 0x94, not '" + text + "'";
  // ERANGE catches what does not fit unsigned long long, the comparison what fits there but not in
  // 32 bits: 0x100000000 would become 0 in the cast below.
  if (errno == ERANGE || n > 0xFFFFFFFFull) return "--capabilities " + text + " is too large: at most 0xFFFFFFFF";
  out = static_cast<std::uint32_t>(n);
  return std::nullopt;
}

// -1 when parsed; otherwise the exit code (0 after --help or --version).
int Parse(int argc, char** argv, Args& args) {
  CLI::App app{"Rehearses a silent upgrade on a simulated PC with a simulated device.", "norvane-sim"};
  app.set_version_flag("--version", std::string("norvane-sim ") + NORVANE_VERSION);
  app.footer(kFooter);
  std::vector<std::string> names;
  // The names are collected before --scenario is declared, because its check is built from them.
  for (const nv::tools::norvane_sim::Scenario& s : nv::tools::norvane_sim::Scenarios()) names.push_back(s.name);
  std::string capabilities;
  app.add_option("--dir", args.dir,
                 "the executable's folder: DeviceConfiguration.ini is read there and errorLog.log written there "
                 "(default: a fresh folder with a configuration and a sample image, removed at the end)");
  app.add_option("--scenario", args.scenario, "what the simulated PC and device do (default: upgrade)")
      ->check(CLI::IsMember(names));
  app.add_option("--device-version", args.deviceVersion,
                 "the device's version text (default: PLT-3.06-AB-2-XY-9-REL (118))");
  app.add_option("--hardware-id", args.hardwareId, "the device's hardware ID (default: USB\\VID_1234&PID_5678&REV_0100)");
  app.add_option("--capabilities", capabilities, "the device's capabilities in normal firmware (default: 0x94)");
  app.add_flag("--list-scenarios", args.listScenarios, "lists the scenarios and ends");
  app.add_flag("--realtime", args.realtime, "waits take real time (a two-minute time-out takes two minutes)");
  app.add_flag("--keep", args.keep, "keeps the fresh folder made without --dir, and says where it is");
  app.add_flag("--exit-status", args.exitStatus, "exits with the last status number in place of 0");
  app.add_option("--record", args.record, "writes every platform call of the run to the trace FILE");
  app.add_option("--replay", args.replay,
                 "runs the engine on the trace FILE in place of the simulated PC; the first call that differs "
                 "from the recording ends it with exit code 1, a trace that cannot be taken with 2");
  app.add_option("--image", args.image,
                 "with --replay: the image file the recorded run used (default: one made to the recorded size, "
                 "header and checksum)");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as a ParseError, with code 0, and app.exit prints their
    // text. Real errors go through Usage, so they end with 2 and not with the library's own codes.
    if (e.get_exit_code() == 0) return app.exit(e);
    return Usage(e.what());
  }
  // count tells an option given with an empty value from one not given. Without this test an empty
  // --dir would pass for no --dir, and the run would go to a fresh folder.
  if (app.count("--dir") && args.dir.empty()) return Usage("--dir needs a folder");
  if (app.count("--hardware-id") && args.hardwareId.empty()) return Usage("--hardware-id needs an ID");
  // The same for the file options: an empty --replay would otherwise start an ordinary simulated
  // run, and an empty --record would record nothing.
  for (const char* option : {"--record", "--replay", "--image"})
    if (app.count(option) && (std::string(option) == "--record"   ? args.record
                              : std::string(option) == "--replay" ? args.replay
                                                                  : args.image)
                                 .empty())
      return Usage(std::string(option) + " needs a file");
  // Relies on the loop above: from here on an empty string can only mean that the option was not
  // given.
  if (!args.image.empty() && args.replay.empty()) return Usage("--image goes with --replay");
  if (!args.record.empty() && !args.replay.empty()) return Usage("--record and --replay do not go together");
  if (app.count("--capabilities")) {
    std::uint32_t value = 0;
    if (auto problem = ParseCapabilities(capabilities, value)) return Usage(*problem);
    args.capabilities = value;
  }
  return -1;
}

// The hexadecimal number after "VID_" or "PID_" (either case) in a hardware ID, if any.
bool HexAfter(const std::string& id, const char* key, std::uint16_t& out) {
  // The search works on an upper-case copy, so the key itself must be passed in upper case.
  std::string upper = id;
  for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  const auto at = upper.find(key);
  // On failure out is left as it was, so the caller's earlier value stays in force.
  if (at == std::string::npos) return false;
  // Both keys are four characters long, hence at + 4. VID_1234&PID_5678 yields 1234 for VID_,
  // while VID_12&PID_5678 yields 12&P and is refused; at the very end of the ID fewer than four
  // digits are accepted.
  const std::string digits = upper.substr(at + 4, 4);
  if (digits.empty() || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) return false;
  out = static_cast<std::uint16_t>(std::strtoul(digits.c_str(), nullptr, 16));
  return true;
}

// An image of the device's version with the next build number: newer than the device's firmware.
bool SampleImage(const std::string& deviceVersion, std::vector<unsigned char>& image, std::string& error) {
  std::string version = deviceVersion;
  unsigned long build = 0;
  // The last parentheses count. PLT-3.06-AB-2-XY-9-REL (118) gives build 118, the version text
  // without its trailing blank, and the build text Build (119). A text without such a pair is kept
  // whole and gets Build (1).
  const auto open = deviceVersion.rfind('(');
  const auto close = deviceVersion.rfind(')');
  if (open != std::string::npos && close != std::string::npos && close > open) {
    build = std::strtoul(deviceVersion.substr(open + 1, close - open - 1).c_str(), nullptr, 10);
    version = deviceVersion.substr(0, open);
    while (!version.empty() && version.back() == ' ') version.pop_back();
  }
  nv::host::image::ImageRecipe sample;
  sample.versionText = version;
  sample.buildDate = "Jan 12 2008";
  sample.buildText = "Build (" + std::to_string(build + 1) + ")";
  return nv::host::image::BuildImage(sample, image, &error);
}

// Builds the image before touching the disk, so a version that cannot be made into an image leaves
// no folder behind. folder is set only once the folder exists, which tells the caller after a
// failure whether there is something to remove.
bool MakeFreshFolder(const Args& args, fs::path& folder, std::string& error) {
  std::vector<unsigned char> image;
  if (!SampleImage(args.deviceVersion, image, error)) {
    error = "no sample image for that device version: " + error;
    return false;
  }
  std::string pattern = (fs::temp_directory_path() / "norvane-sim-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so it needs the string's writable data;
  // afterwards pattern holds the real name.
  if (mkdtemp(pattern.data()) == nullptr) {
    error = "cannot make a folder in " + fs::temp_directory_path().string();
    return false;
  }
  folder = pattern;
  // ImageName must match the file name written below. The device ID is the default one, whatever
  // --hardware-id says. The unnamed stream closes, and so flushes, at the end of this statement.
  std::ofstream(folder / "DeviceConfiguration.ini", std::ios::binary)
      << "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n"
         "[FirmwareImageName]\r\nPathFlag=0\r\nImageName=update.mi4\r\n";
  std::ofstream out(folder / "update.mi4", std::ios::binary);
  out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  return static_cast<bool>(out);
}

// Reads the whole log as UTF-16 little endian. A missing log gives an empty text just as an empty
// one does; found tells the two apart.
std::string ReadResultLog(const fs::path& folder, bool& found) {
  std::ifstream in(folder / "errorLog.log", std::ios::binary);
  found = static_cast<bool>(in);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nv::tools::norvane_sim::Narrow(nv::FromUtf16LeBytes(bytes.data(), bytes.size()));
}

// Takes the overload that reports through an error code: this also runs from a destructor, where
// an exception would end the program, and a folder that cannot be removed does not change the
// outcome.
void RemoveFolder(const fs::path& folder) {
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

// Removes the folder when its scope ends. Copying is deleted because the end of a copy would
// remove the folder while the original is still in use.
struct FolderCleanup {
  explicit FolderCleanup(fs::path folder) : folder(std::move(folder)) {}
  ~FolderCleanup() { RemoveFolder(folder); }
  FolderCleanup(const FolderCleanup&) = delete;
  FolderCleanup& operator=(const FolderCleanup&) = delete;
  fs::path folder;
};

// What the device answers to the version request, for the trace's explanations.
nv::tools::norvane_sim::DeviceFacts DescribeDevice(const nv::tools::norvane_sim::PcSetup& setup) {
  nv::tools::norvane_sim::DeviceFacts facts;
  facts.attached = setup.deviceAttached;
  // Either versionText or noAnswer is filled in: the version only for a normal reply, otherwise a
  // phrase that needs the device as its subject.
  switch (setup.device.versionReply) {
    case nv::sim::VersionReply::Normal: facts.versionText = setup.device.versionText; break;
    case nv::sim::VersionReply::None: facts.noAnswer = "does not answer the version request"; break;
    case nv::sim::VersionReply::Short: facts.noAnswer = "answers the version request with one byte only"; break;
    case nv::sim::VersionReply::WrongTag:
      facts.noAnswer = "answers the version request with tag byte 0x5B where 0x5A is expected";
      break;
    case nv::sim::VersionReply::Raw: facts.noAnswer = "answers the version request with bytes of its own"; break;
  }
  return facts;
}

void WatchDevice(nv::sim::SimDevice& device, nv::tools::norvane_sim::Trace& trace, const char* who) {
  // The callback keeps trace by reference and who as a bare pointer, so both must stay valid while
  // the device can report events; the callers pass string literals for who.
  device.SetEventCallback([&trace, who](const nv::sim::SimEvent& event) {
    // The event carries its own time: the clock is not asked under the device's lock.
    std::string line = nv::sim::ToString(event);
    // Puts the name behind the bracketed front part, so "[T] text" becomes "[T] device: text". A
    // line without that bracket is printed unchanged.
    const auto end = line.find("] ");
    if (end != std::string::npos) line.insert(end + 2, std::string(who) + ": ");
    trace.Raw(line);
  });
}

// The host's silent run: start, Quit when nothing started, the plain loop, then teardown.
void RunSilentHost(const nv::platform::Platform& platform, nv::tools::norvane_sim::Trace& trace) {
  // Owned by this function so that the calls made by the engine's destructor happen before it
  // returns. The callers close the recorder or ask the replay for its result only after that, and
  // so count the teardown in.
  auto engine = std::make_unique<nv::host::CZKPMDFWUpgrade>(platform);
  trace.Line("engine", "silent run: StartUpgrade with no path");
  if (!engine->StartUpgrade(nullptr)) engine->Quit();
  nv::platform::Message message;
  while (platform.messages.GetMessage(&message) > 0) platform.messages.DispatchMessage(message);
  trace.Line("engine", "quit message taken: the run is over");
}

// The engine on a recorded trace, with the usual step trace: 0 when it did what the recording
// did, 1 at the first call that differs, 2 for a trace that cannot be read.
int Replay(const Args& args) {
  nv::trace::TraceOrError read = nv::trace::ReadTraceFile(args.replay);
  if (!read.trace) {
    std::fprintf(stderr, "norvane-sim: %s\n", read.error.c_str());
    return 2;
  }
  // Refers into read.trace, which is moved into the replay further down, so it must not be used
  // after that point.
  const nv::trace::Json& header = read.trace->header;
  // A header without a command line is taken as a silent run.
  if (header.contains("commandLine") && header["commandLine"].is_string()) {
    const std::u16string line = nv::sim::FromUtf8(header["commandLine"].get<std::string>());
    if (nv::host::app::ScanCommandLine(line.c_str()).dialogMode) {
      std::fprintf(stderr, "norvane-sim: %s was recorded with the dialog (/Optional); a trace does not hold what the "
                           "user did in the dialog, so only silent runs replay\n", args.replay.c_str());
      return 2;
    }
  }
  std::printf("replay: %s (%zu calls, recorded by %s)\n", args.replay.c_str(), read.trace->records.size(),
              header.value("recorder", std::string("?")).c_str());
  std::fflush(stdout);

  nv::trace::ReplayOptions options;
  options.imageFile = args.image;
  nv::trace::ReplayPlatform replay(std::move(*read.trace), options);
  // Time stamps come from the replay, not from the host's clock. The terminal flag stays false and
  // the wait progress below stays at its disabled default, so no line is rewritten in place.
  nv::tools::norvane_sim::Trace trace([&replay] { return replay.Now(); });
  const nv::platform::Platform base = replay.platform();
  nv::tools::norvane_sim::TracingProcess process(base.process, trace);
  nv::tools::norvane_sim::TracingSync sync(base.sync, trace, [&replay] { return replay.Now(); });
  // No peek at the image beside the engine: the replay serves the engine's calls only.
  nv::tools::norvane_sim::TracingFiles files(base.files, trace, nullptr, {}, false);
  nv::tools::norvane_sim::TracingDevices devices(base.devices, trace);
  nv::tools::norvane_sim::TracingVolumes volumes(base.volumes, trace);
  // The engine calls the wrappers, which pass on to the replay; messages and registry have no
  // wrapper and go there directly. The order must be that of Platform's members.
  RunSilentHost({process, sync, base.messages, files, devices, base.registry, volumes}, trace);

  // Asked only after the engine is destroyed, so that calls it left out at the end can count too.
  // A run that differs prints the difference and no status.
  if (const std::optional<std::string> divergence = replay.Finish()) {
    std::printf("%s\n", divergence->c_str());
    return 1;
  }
  // Id 0 stands for no status and must be sorted out first, since subtracting 101 from it would
  // wrap around. Status numbers begin at string id 101, so id 103 prints as status 2.
  if (process.lastStringId() == 0)
    std::printf("status none: no status was reported\n");
  else
    std::printf("status %u: %s\n", process.lastStringId() - 101, process.lastText().c_str());
  std::printf("replay: the engine made every recorded call and no other\n");
  return 0;
}

}  // namespace

int Run(const Args& args);

int main(int argc, char** argv) {
  Args args;
  // Parse gives -1 to go on; 0 and above is an exit code, so --help ends here with 0 and a bad
  // option with 2.
  if (const int rc = Parse(argc, argv, args); rc >= 0) return rc;
  return Run(args);
}

int Run(const Args& args) {
  // Comes before the replay test, so the list wins when both options are given.
  if (args.listScenarios) {
    for (const nv::tools::norvane_sim::Scenario& s : nv::tools::norvane_sim::Scenarios())
      std::printf("%-22s %s\n", s.name, s.description);
    return 0;
  }
  // A replay uses only the trace and image options. Folder, scenario, device options and
  // --exit-status have no effect on it, and its exit codes are its own.
  if (!args.replay.empty()) return Replay(args);

  nv::tools::norvane_sim::PcSetup setup;
  setup.device.versionText = args.deviceVersion;
  // The given ID replaces the whole list. The vendor and product numbers follow it only where
  // HexAfter finds them; otherwise each keeps the setup's value.
  if (!args.hardwareId.empty()) {
    setup.device.hardwareIds = {nv::sim::FromUtf8(args.hardwareId)};
    HexAfter(args.hardwareId, "VID_", setup.device.vendorId);
    HexAfter(args.hardwareId, "PID_", setup.device.productId);
  }
  if (args.capabilities) setup.device.normalCapabilities = *args.capabilities;
  // Applied after the command line's device options, so a scenario has the last word on the fields
  // it sets. The pointer is used unchecked because --scenario accepts only names from the same
  // list.
  nv::tools::norvane_sim::FindScenario(args.scenario)->apply(setup);

  fs::path folder = args.dir;
  const bool fresh = folder.empty();
  if (fresh) {
    std::string error;
    if (!MakeFreshFolder(args, folder, error)) {
      std::fprintf(stderr, "norvane-sim: %s\n", error.c_str());
      // A non-empty path means the folder was made before the failure; the cleanup guard does not
      // exist yet, so it is removed by hand.
      if (!folder.empty()) RemoveFolder(folder);
      return 2;
    }
  } else if (!fs::is_directory(folder)) {
    return Usage("no folder " + folder.string());
  }
  // Made absolute, so that the later log read and the removal do not depend on the current
  // directory.
  folder = fs::weakly_canonical(fs::absolute(folder));
  // Removed at the end, whatever the outcome; a scope guard would also run on an exception.
  std::optional<FolderCleanup> cleanup;
  // Declared before the PC, the wrappers and the recording, so it is destroyed after them and the
  // folder outlives whatever may still use it. It also covers the early return when the trace file
  // cannot be opened.
  if (fresh && !args.keep) cleanup.emplace(folder);
  std::printf("folder: %s%s\n", folder.string().c_str(),
              !fresh ? "" : args.keep ? " (a fresh one, kept at the end)" : " (a fresh one, removed at the end; --keep keeps it)");
  std::printf("scenario: %s\n", args.scenario.c_str());
  std::fflush(stdout);

  nv::sim::SimPC::Options pcOptions;
  pcOptions.realtime = args.realtime;
  nv::sim::SimPC pc(pcOptions);
  if (args.record.empty()) {
    pc.core().SetExecutableFolder(folder);
  } else {
    // The folder is the PC's drive C:, so that a trace does not depend on where it lies.
    pc.core().MapDrive(u'C', folder);
    // Puts the executable at the root of the mapped drive, so that C:\DeviceConfiguration.ini is
    // the file of that name in the host folder.
    pc.core().SetModuleFileName(u"C:\\Norvane.exe");
  }
  nv::tools::norvane_sim::Trace trace([&pc] { return pc.clock().Now(); }, stdout, isatty(STDOUT_FILENO) == 1);

  // Stays null when the scenario attaches no device; the wait after the run tests for that.
  nv::sim::SimDevice* device = nullptr;
  if (setup.deviceAttached) {
    // Added first, watched next and attached last, so that the attach itself already shows in the
    // trace.
    device = &pc.AddDevice(setup.device, 0, 0, false);
    WatchDevice(*device, trace, "device");
    device->Attach();
  }
  if (setup.unrelatedStick) {
    nv::sim::SimDevice& stick = pc.AddUnrelatedStick(u'D', 0, 0, false);
    WatchDevice(stick, trace, "stick");
    stick.AttachAfter(setup.stickAfterMs);
  }

  const nv::platform::Platform base = pc.platform();
  // Gets the unwrapped files, so what it reads for its explanations appears neither in the trace
  // nor in a recording.
  nv::tools::norvane_sim::RunNotes notes(base.files, folder, DescribeDevice(setup));
  nv::tools::norvane_sim::TracingProcess process(base.process, trace, &notes);
  nv::tools::norvane_sim::WaitProgress progress;
  // Only a real clock keeps a person waiting, so only then do long waits show progress.
  progress.enabled = args.realtime;
  nv::tools::norvane_sim::TracingSync sync(base.sync, trace, [&pc] { return pc.clock().Now(); }, progress);
  nv::tools::norvane_sim::TracingFiles files(base.files, trace, &notes,
                                             [&pc](const std::u16string& path) { return pc.core().HostPath(path); });
  nv::tools::norvane_sim::TracingDevices devices(base.devices, trace);
  nv::tools::norvane_sim::TracingVolumes volumes(base.volumes, trace, &notes);
  const nv::platform::Platform platform{process, sync, base.messages, files, devices, base.registry, volumes};

  // Declared before the recorder, which writes to it, so that the stream is destroyed last on
  // every way out.
  std::ofstream recording;
  std::unique_ptr<nv::trace::Recorder> recorder;
  if (!args.record.empty()) {
    recording.open(args.record, std::ios::binary | std::ios::trunc);
    if (!recording) {
      std::fprintf(stderr, "norvane-sim: cannot write %s\n", args.record.c_str());
      return 2;
    }
    nv::trace::Recorder::Options options;
    options.now = [&pc] { return pc.clock().Now(); };
    options.oneThreadAtATime = true;
    options.header = {{"recorder", "norvane-sim"},
                      {"platform", "simulated PC"},
                      {"clock", args.realtime ? "real" : "virtual"},
                      {"scenario", args.scenario}};
    // Wraps the tracing platform from outside and so sees just what the engine calls. The image
    // peek of TracingFiles goes to the inner files below it and stays out of the recording, as a
    // replay needs, since it makes no such peek.
    recorder = std::make_unique<nv::trace::Recorder>(platform, recording, std::move(options));
  }
  RunSilentHost(recorder ? recorder->platform() : platform, trace);
  recorder.reset();  // the closing line

  // What the device does once let go: it takes the image in and restarts.
  if (device != nullptr && device->HasEvent(nv::sim::SimEventKind::EjectRequested)) {
    std::uint32_t after = setup.device.rebootDelayMs;
    if (setup.device.leavesAfterRefusedEjectMs) after += *setup.device.leavesAfterRefusedEjectMs;
    pc.core().Sleep(after + 1000);
  }

  bool logFound = false;
  std::string text = ReadResultLog(folder, logFound);
  const std::uint32_t id = process.lastStringId();
  if (args.keep && fresh) std::printf("kept folder: %s\n", folder.string().c_str());
  if (id == 0) {
    std::printf("status none: no status was reported\n");
    return args.exitStatus ? 1 : 0;
  }
  // Without a log the text comes from the string table again. The call goes to the unwrapped
  // process, so it adds no step to the trace; the zeroed buffer reads as an empty text if nothing
  // is loaded.
  if (!logFound) {
    char16_t buffer[1024] = {};
    base.process.LoadString(id, buffer, 1024);
    text = nv::tools::norvane_sim::Narrow(buffer) + " (errorLog.log could not be written)";
  }
  std::printf("status %u: %s\n", id - 101, text.c_str());
  // Without --exit-status even a failed upgrade ends with 0; the status line above is then the
  // only sign of it.
  return args.exitStatus ? static_cast<int>(id - 101) : 0;
}
