// norvane-bench: a silent upgrade of a large image on the simulated PC, timed beside the machine's limits for the same file.
//
// The upgrade should cost about one read of the image for its CRC and one copy of it to the
// volume; waits run on the simulated PC's clock and take no real time. In the same run, in turns,
// the bench times what bounds that from below: one CRC pass with the host's own function, the copy
// the simulated volume makes, one plain read() of the file and one copy_file_range copy of it.
// The simulated device's own take-in of the image (it reads and checks the file when ejected) is
// timed apart, since a real player does that work, not the PC.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "LittleEndian.h"
#include "Platform.h"
#include "ResultLog.h"
#include "SimPC.h"
#include "ZKPMDFWUpgrade.h"
#include "image/ImageBuilder.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"
#include "image/ImageValidation.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kUsage[] =
    "usage: norvane-bench [--size-mib N] [--repeat N] [--dir DIR] [--keep]\n"
    "  --size-mib N  the image's size in MiB, 1 to 4095 (default 256)\n"
    "  --repeat N    timed runs, 1 to 100; medians are reported (default 5)\n"
    "  --dir DIR     where the work folder is made, so on which disk (default: the temp folder)\n"
    "  --keep        leaves the work folder in place\n";

constexpr std::size_t kChunk = 1 << 20;
constexpr std::size_t kHeadSize = 64 * 1024;  // the part of the file ImageBuilder writes
constexpr char kImageName[] = "update.mi4";
// The standard device's firmware, and an image one build newer with the same tags.
constexpr char kImageVersion[] = "PLT-3.06-AB-2-XY-9-REL";
constexpr char kImageBuild[] = "Build (119)";

struct Args {
  std::uint32_t sizeMib = 256;
  int repeat = 5;
  fs::path dir;
  bool keep = false;
};

int Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "norvane-bench: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  return 2;
}

bool ParseNumber(const std::string& text, unsigned long low, unsigned long high, unsigned long& out) {
  errno = 0;
  char* end = nullptr;
  const unsigned long n = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || text[0] == '-' || *end != '\0' || errno != 0 || n < low || n > high) return false;
  out = n;
  return true;
}

// 0 when parsed; otherwise the exit code (-1: help shown).
int Parse(int argc, char** argv, Args& args) {
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    unsigned long n = 0;
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return -1;
    } else if (option == "--keep") {
      args.keep = true;
    } else if (option == "--size-mib" || option == "--repeat" || option == "--dir") {
      if (i + 1 >= argc) return Usage(option + " needs a value");
      const std::string value = argv[++i];
      if (option == "--dir") {
        if (value.empty()) return Usage("--dir needs a folder");
        args.dir = value;
      } else if (option == "--size-mib") {
        // imageEnd is a 32-bit field.
        if (!ParseNumber(value, 1, 4095, n)) return Usage("--size-mib needs a number from 1 to 4095");
        args.sizeMib = static_cast<std::uint32_t>(n);
      } else {
        if (!ParseNumber(value, 1, 100, n)) return Usage("--repeat needs a number from 1 to 100");
        args.repeat = static_cast<int>(n);
      }
    } else {
      return Usage("unknown option '" + option + "'");
    }
  }
  return 0;
}

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// ---- Memory ------------------------------------------------------------------------------------

struct MemoryFigures {  // KiB, from /proc/self/status
  long rss = 0;
  long anon = 0;
  long hwm = 0;
};

long StatusField(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  return at ? std::strtol(at + std::strlen(key), nullptr, 10) : 0;
}

// Read with a stack buffer: the sampler must not allocate what it measures.
bool ReadMemory(MemoryFigures& out) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char text[16384];
  std::size_t used = 0;
  for (ssize_t got; used + 1 < sizeof text && (got = ::read(fd, text + used, sizeof text - 1 - used)) > 0;)
    used += static_cast<std::size_t>(got);
  ::close(fd);
  text[used] = '\0';
  out.rss = StatusField(text, "VmRSS:");
  out.anon = StatusField(text, "RssAnon:");
  out.hwm = StatusField(text, "VmHWM:");
  return out.rss > 0;
}

// Sets VmHWM back to the current RSS (Linux 4.0 and later).
bool ResetPeak() {
  const int fd = ::open("/proc/self/clear_refs", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, "5", 1) == 1;
  ::close(fd);
  return ok;
}

// Peaks over a stretch of the run, as MiB above the figures at its start. The whole RSS counts the
// pages of a mapped file; the anonymous part is what the process holds of its own (heap, stacks),
// so a copy of the image there shows at once.
struct MemoryPeak {
  double rssMib = 0;
  double anonMib = 0;
};

// VmHWM gives the exact peak of the whole RSS; the anonymous part has no kernel peak, so a thread
// samples it every millisecond (a copy of the image would live far longer than that).
class MemoryWatch {
 public:
  static constexpr int kPhases = 2;

  void Begin() {
    peakReset_ = ResetPeak();
    ReadMemory(start_);
    phase_ = 0;
    for (int i = 0; i < kPhases; ++i) {
      maxRss_[i] = start_.rss;
      maxAnon_[i] = start_.anon;
      hwm_[i] = start_.rss;
    }
    running_ = true;
    sampler_ = std::thread([this] {
      while (running_.load()) {
        Sample();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  // Closes the first stretch and opens the second; safe from any thread, once per Begin.
  void Split() {
    Sample();
    MemoryFigures now;
    if (ReadMemory(now)) hwm_[0] = now.hwm;
    phase_ = 1;
    if (peakReset_) ResetPeak();
  }

  void End(MemoryPeak (&peaks)[kPhases]) {
    running_ = false;
    sampler_.join();
    Sample();
    MemoryFigures now;
    if (ReadMemory(now)) hwm_[phase_.load()] = now.hwm;
    for (int i = 0; i < kPhases; ++i) {
      const long rss = peakReset_ ? std::max(hwm_[i].load(), maxRss_[i].load()) : maxRss_[i].load();
      peaks[i].rssMib = static_cast<double>(rss - start_.rss) / 1024.0;
      peaks[i].anonMib = static_cast<double>(maxAnon_[i].load() - start_.anon) / 1024.0;
    }
  }

  bool exactPeak() const { return peakReset_; }

 private:
  void Sample() {
    MemoryFigures now;
    if (!ReadMemory(now)) return;
    const int p = phase_.load();
    Raise(maxRss_[p], now.rss);
    Raise(maxAnon_[p], now.anon);
  }
  static void Raise(std::atomic<long>& peak, long value) {
    long seen = peak.load();
    while (value > seen && !peak.compare_exchange_weak(seen, value)) {
    }
  }

  bool peakReset_ = false;
  MemoryFigures start_;
  std::atomic<int> phase_{0};
  std::atomic<long> maxRss_[kPhases];
  std::atomic<long> maxAnon_[kPhases];
  std::atomic<long> hwm_[kPhases];
  std::atomic<bool> running_{false};
  std::thread sampler_;
};

// ---- Files -------------------------------------------------------------------------------------

bool WriteAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t put = ::write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

std::size_t ReadUpTo(int fd, unsigned char* data, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, data + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// A valid image of exactly size bytes, streamed to disk: ImageBuilder makes the header and version
// block, a fast filler the rest, and dataCrc is set over the file mapped in place. Nothing but one
// chunk is held in memory.
bool WriteImage(const fs::path& path, std::uint64_t size, std::string& error) {
  nv::host::image::ImageRecipe recipe;
  recipe.versionText = kImageVersion;
  recipe.buildDate = "Jan 12 2008";
  recipe.buildText = kImageBuild;
  recipe.bodySize = kHeadSize - nv::host::image::kHeaderSize;
  std::vector<unsigned char> head;
  if (!nv::host::image::BuildImage(recipe, head, &error)) return false;

  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = "cannot create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = WriteAll(fd, head.data(), head.size());
  std::vector<unsigned char> chunk(kChunk);
  std::uint64_t state = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t written = head.size(); ok && written < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, size - written));
    for (std::size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      std::memcpy(chunk.data() + i, &state, std::min<std::size_t>(8, n - i));
    }
    ok = WriteAll(fd, chunk.data(), n);
    written += n;
  }
  void* view = ok ? ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0) : MAP_FAILED;
  if (view != MAP_FAILED) {
    auto* bytes = static_cast<unsigned char*>(view);
    nv::WriteLe32(bytes + nv::host::image::kImageEndOffset, static_cast<std::uint32_t>(size));
    nv::WriteLe32(
        bytes + nv::host::image::kDataCrcOffset,
        nv::host::image::ImageCrc32(bytes + nv::host::image::kHeaderSize, size - nv::host::image::kHeaderSize));
    const nv::host::image::ImageFault fault = nv::host::image::CheckImageBytes(bytes, size);
    if (fault != nv::host::image::ImageFault::None) {
      error = std::string("the image made is not valid: ") + nv::host::image::DescribeImageFault(fault);
      ok = false;
    }
    ::munmap(view, size);
  } else if (ok) {
    error = std::string("cannot map the image: ") + std::strerror(errno);
    ok = false;
  } else {
    error = "cannot write " + path.string() + ": " + std::strerror(errno);
  }
  ok = ::fsync(fd) == 0 && ok;
  ::close(fd);
  return ok;
}

// Reads the file once so both measurements start from the page cache.
bool Warm(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::vector<unsigned char> chunk(kChunk);
  while (ReadUpTo(fd, chunk.data(), chunk.size()) == chunk.size()) {
  }
  ::close(fd);
  return true;
}

bool SameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
  const int fa = ::open(a.c_str(), O_RDONLY | O_CLOEXEC);
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  bool same = fa >= 0 && fb >= 0;
  std::vector<unsigned char> x(kChunk), y(kChunk);
  while (same) {
    const std::size_t n = ReadUpTo(fa, x.data(), x.size());
    same = ReadUpTo(fb, y.data(), y.size()) == n && std::memcmp(x.data(), y.data(), n) == 0;
    if (n < x.size()) break;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

// ---- The upgrade -------------------------------------------------------------------------------

struct UpgradeRun {
  double totalMs = 0;   // engine constructed to engine destroyed
  double takeInMs = 0;  // the device reading and checking the image when ejected
  double engineMs = 0;  // totalMs without takeInMs
  MemoryPeak engine;    // up to the eject
  MemoryPeak device;    // from the eject to the end
  int status = -1;      // -1: no result log, -2: a text of no known status
  bool takenIn = false;
  bool identical = false;
};

// The status whose message the result log holds.
int ResultStatus(nv::sim::SimCore& core, const fs::path& log) {
  std::ifstream in(log, std::ios::binary);
  if (!in) return -1;
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::u16string text = nv::FromUtf16LeBytes(bytes.data(), bytes.size());
  for (std::uint32_t code = 0; code <= 10; ++code) {
    char16_t message[1024] = {};
    const int length = core.LoadString(nv::host::ResultLogStringId(code), message, 1024);
    if (length > 0 && text == std::u16string(message, static_cast<std::size_t>(length)))
      return static_cast<int>(code);
  }
  return -2;
}

UpgradeRun RunUpgrade(const fs::path& work, const fs::path& pcFolder, std::uint64_t size, MemoryWatch& memory) {
  UpgradeRun run;
  const fs::path volume = work / "volume";
  const fs::path taken = work / "taken.mi4";
  std::error_code ec;
  fs::remove_all(volume, ec);
  fs::create_directories(volume);
  fs::remove(taken, ec);
  fs::remove(pcFolder / "errorLog.log", ec);

  nv::sim::SimPC pc;
  pc.core().SetExecutableFolder(pcFolder);
  nv::sim::SimDeviceOptions options;
  options.volume.folder = volume;
  options.volume.freeBytes = size + (64ull << 20);
  nv::sim::SimDevice& player = pc.AddStandardDevice(options);

  // Called on the engine's worker with the device side's lock held: no calls back into the PC.
  std::atomic<Clock::rep> ejectAt{0}, takenAt{0};
  std::atomic<bool> linked{false}, accepted{false};
  player.SetEventCallback([&](const nv::sim::SimEvent& event) {
    const Clock::rep now = Clock::now().time_since_epoch().count();
    if (event.kind == nv::sim::SimEventKind::EjectRequested && event.detail == "accepted" && ejectAt.load() == 0) {
      ejectAt = now;
      memory.Split();
      // The device deletes the image once it has taken it in; a second name keeps the bytes.
      std::error_code linkError;
      fs::create_hard_link(volume / kImageName, taken, linkError);
      linked = !linkError;
    } else if ((event.kind == nv::sim::SimEventKind::ImageAccepted ||
                event.kind == nv::sim::SimEventKind::ImageRejected) &&
               ejectAt.load() != 0 && takenAt.load() == 0) {
      takenAt = now;
      accepted = event.kind == nv::sim::SimEventKind::ImageAccepted;
    }
  });

  MemoryPeak peaks[MemoryWatch::kPhases];
  memory.Begin();
  const Clock::time_point start = Clock::now();
  {
    const nv::platform::Platform platform = pc.platform();
    nv::host::CZKPMDFWUpgrade engine(platform);
    if (!engine.StartUpgrade(nullptr)) engine.Quit();
    nv::platform::Message message;
    while (platform.messages.GetMessage(&message) > 0) platform.messages.DispatchMessage(message);
  }
  const Clock::time_point end = Clock::now();
  memory.End(peaks);

  run.totalMs = Ms(end - start);
  if (ejectAt.load() != 0 && takenAt.load() != 0)
    run.takeInMs = Ms(Clock::duration(takenAt.load() - ejectAt.load()));
  run.engineMs = run.totalMs - run.takeInMs;
  run.engine = peaks[0];
  run.device = peaks[1];
  run.status = ResultStatus(pc.core(), pcFolder / "errorLog.log");
  run.takenIn = accepted.load();
  run.identical = linked.load() && SameBytes(pcFolder / kImageName, taken);
  fs::remove(taken, ec);
  return run;
}

// ---- One CRC pass and one copy -----------------------------------------------------------------

struct BaselineRun {
  double crcMs = 0;
  double copyMs = 0;
  MemoryPeak peak;
  bool ok = false;
};

BaselineRun RunBaseline(const fs::path& image, const fs::path& target, MemoryWatch& memory) {
  BaselineRun run;
  std::error_code ec;
  fs::remove(target, ec);
  MemoryPeak peaks[MemoryWatch::kPhases];
  memory.Begin();

  // The same pass the engine makes: the file mapped whole, ImageCrc32 over [512, imageEnd).
  const Clock::time_point start = Clock::now();
  bool crcOk = false;
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > static_cast<off_t>(nv::host::image::kHeaderSize)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
      const auto* bytes = static_cast<const unsigned char*>(view);
      const std::uint32_t end = nv::ReadLe32(bytes + nv::host::image::kImageEndOffset);
      crcOk = end <= size &&
              nv::host::image::ImageCrc32(bytes + nv::host::image::kHeaderSize, end - nv::host::image::kHeaderSize) ==
                  nv::ReadLe32(bytes + nv::host::image::kDataCrcOffset);
      ::munmap(view, size);
    }
  }
  if (fd >= 0) ::close(fd);
  const Clock::time_point crcDone = Clock::now();
  // The copy the simulated volume makes for CopyFile.
  const bool copied = fs::copy_file(image, target, fs::copy_options::overwrite_existing, ec) && !ec;
  const Clock::time_point copyDone = Clock::now();
  memory.End(peaks);

  run.crcMs = Ms(crcDone - start);
  run.copyMs = Ms(copyDone - crcDone);
  run.peak = peaks[0];
  run.ok = crcOk && copied;
  fs::remove(target, ec);
  return run;
}

// ---- The file's limits: one plain read, one copy_file_range copy --------------------------------

struct LimitRun {
  double readMs = 0;
  double rangeCopyMs = 0;
  bool readOk = false;
  bool rangeCopyOk = false;
};

// read() into one reused 1 MiB buffer to the end: the page cache to user memory, nothing else.
bool PlainRead(const fs::path& image, std::uint64_t size, double& ms) {
  std::vector<unsigned char> chunk(kChunk);
  const Clock::time_point start = Clock::now();
  const int fd = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  std::uint64_t total = 0;
  if (fd >= 0) {
    for (std::size_t got; (got = ReadUpTo(fd, chunk.data(), chunk.size())) > 0;) total += got;
    ::close(fd);
  }
  ms = Ms(Clock::now() - start);
  return fd >= 0 && total == size;
}

// The kernel copies file to file with no trip through user memory; the target made anew, as a copy is.
bool RangeCopy(const fs::path& image, const fs::path& target, std::uint64_t size, double& ms) {
  std::error_code ec;
  fs::remove(target, ec);
  const Clock::time_point start = Clock::now();
  const int in = ::open(image.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  std::uint64_t total = 0;
  bool ok = in >= 0 && out >= 0;
  while (ok && total < size) {
    const ssize_t put = ::copy_file_range(in, nullptr, out, nullptr, static_cast<std::size_t>(size - total), 0);
    if (put < 0 && errno == EINTR) continue;
    ok = put > 0;
    if (ok) total += static_cast<std::uint64_t>(put);
  }
  if (out >= 0) ok = ::close(out) == 0 && ok;
  if (in >= 0) ::close(in);
  ms = Ms(Clock::now() - start);
  ok = ok && SameBytes(image, target);
  fs::remove(target, ec);
  return ok;
}

// ---- Report ------------------------------------------------------------------------------------

struct Spread {
  double median = 0;
  double min = 0;
  double max = 0;
};

template <typename T, typename F>
Spread Figures(const std::vector<T>& runs, F figure) {
  std::vector<double> values;
  for (const T& run : runs) values.push_back(figure(run));
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  if (n == 0) return {};
  return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0, values.front(), values.back()};
}

template <typename T, typename F>
double Median(const std::vector<T>& runs, F figure) {
  return Figures(runs, figure).median;
}

// A time with its spread and the rate over bytes; memory where the part was watched.
void Row(const char* name, const Spread& ms, std::uint64_t bytes, const MemoryPeak* peak) {
  char range[48];
  std::snprintf(range, sizeof range, "%.1f-%.1f", ms.min, ms.max);
  char rate[24] = "";
  if (bytes > 0 && ms.median > 0)
    std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(bytes) / (1 << 20) / (ms.median / 1000.0));
  if (peak)
    std::printf("  %-44s %9.1f %17s %9s %13.1f %14.1f\n", name, ms.median, range, rate, peak->rssMib, peak->anonMib);
  else
    std::printf("  %-44s %9.1f %17s %9s\n", name, ms.median, range, rate);
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (const int rc = Parse(argc, argv, args); rc != 0) return rc < 0 ? 0 : rc;

  const fs::path parent = args.dir.empty() ? fs::temp_directory_path() : fs::absolute(args.dir);
  std::string pattern = (parent / "norvane-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::fprintf(stderr, "norvane-bench: cannot make a folder in %s\n", parent.string().c_str());
    return 2;
  }
  const fs::path work = pattern;
  const fs::path pcFolder = work / "pc";
  const fs::path image = pcFolder / kImageName;
  fs::create_directories(pcFolder);
  std::ofstream(pcFolder / "DeviceConfiguration.ini", std::ios::binary)
      << "[DeviceNodes]\r\nDeviceId1=VID_1234&PID_5678\r\n"
         "[FirmwareImageName]\r\nPathFlag=0\r\nImageName=" << kImageName << "\r\n";

  const std::uint64_t size = std::uint64_t{args.sizeMib} << 20;
  std::printf("norvane-bench: %u MiB image in %s, %d run%s\n", args.sizeMib, work.string().c_str(), args.repeat,
              args.repeat == 1 ? "" : "s");
  std::fflush(stdout);

  int exitCode = 0;
  {
    MemoryWatch making;
    MemoryPeak madePeaks[MemoryWatch::kPhases];
    making.Begin();
    std::string error;
    const bool made = WriteImage(image, size, error);
    making.End(madePeaks);
    if (!made) {
      std::fprintf(stderr, "norvane-bench: %s\n", error.c_str());
      exitCode = 2;
    } else {
      std::printf("image made: peak anon +%.1f MiB while writing it (one chunk; the rest is mapped)\n",
                  madePeaks[0].anonMib);
    }
  }

  std::vector<UpgradeRun> upgrades;
  std::vector<BaselineRun> baselines;
  std::vector<LimitRun> limits;
  MemoryWatch memory;
  if (exitCode == 0 && !Warm(image)) {
    std::fprintf(stderr, "norvane-bench: cannot read %s\n", image.string().c_str());
    exitCode = 2;
  }
  const char* const partNames[] = {"upgrade", "CRC+copy", "read", "copy_file_range"};
  constexpr int kParts = 4;
  for (int i = 0; exitCode == 0 && i < args.repeat; ++i) {
    // Each part starts with no dirty pages of the last copy; the order turns by one part a run, so
    // each part comes first, second, ... in turn.
    LimitRun limit;
    std::string order;
    for (int k = 0; k < kParts; ++k) {
      const int part = (k + i) % kParts;
      order += std::string(k ? ", " : "") + partNames[part];
      ::sync();
      if (part == 0)
        upgrades.push_back(RunUpgrade(work, pcFolder, size, memory));
      else if (part == 1)
        baselines.push_back(RunBaseline(image, work / "copy.mi4", memory));
      else if (part == 2)
        limit.readOk = PlainRead(image, size, limit.readMs);
      else
        limit.rangeCopyOk = RangeCopy(image, work / "range-copy.mi4", size, limit.rangeCopyMs);
    }
    ::sync();
    limits.push_back(limit);
    const UpgradeRun& u = upgrades.back();
    const BaselineRun& b = baselines.back();
    std::printf("run %d (%s): upgrade %.1f ms (engine %.1f, device take-in %.1f), CRC %.1f ms, copy %.1f ms,"
                " read %.1f ms, copy_file_range %.1f ms, status %d%s%s%s%s\n",
                i + 1, order.c_str(), u.totalMs, u.engineMs, u.takeInMs, b.crcMs, b.copyMs, limit.readMs,
                limit.rangeCopyMs, u.status, u.identical ? "" : ", COPY DIFFERS", b.ok ? "" : ", BASELINE FAILED",
                limit.readOk ? "" : ", READ FAILED", limit.rangeCopyOk ? "" : ", COPY_FILE_RANGE FAILED");
    std::fflush(stdout);
  }

  if (exitCode == 0) {
    const Spread total = Figures(upgrades, [](const UpgradeRun& r) { return r.totalMs; });
    const Spread engine = Figures(upgrades, [](const UpgradeRun& r) { return r.engineMs; });
    const Spread takeIn = Figures(upgrades, [](const UpgradeRun& r) { return r.takeInMs; });
    const Spread crc = Figures(baselines, [](const BaselineRun& r) { return r.crcMs; });
    const Spread copy = Figures(baselines, [](const BaselineRun& r) { return r.copyMs; });
    const Spread both = Figures(baselines, [](const BaselineRun& r) { return r.crcMs + r.copyMs; });
    const Spread read = Figures(limits, [](const LimitRun& r) { return r.readMs; });
    const Spread rangeCopy = Figures(limits, [](const LimitRun& r) { return r.rangeCopyMs; });
    // The CRC pass against the engine's part of the same run.
    std::vector<double> shares;
    for (std::size_t i = 0; i < upgrades.size(); ++i)
      shares.push_back(upgrades[i].engineMs > 0 ? 100.0 * baselines[i].crcMs / upgrades[i].engineMs : 0.0);
    const Spread share = Figures(shares, [](double v) { return v; });
    const MemoryPeak enginePeak{Median(upgrades, [](const UpgradeRun& r) { return r.engine.rssMib; }),
                                Median(upgrades, [](const UpgradeRun& r) { return r.engine.anonMib; })};
    const MemoryPeak devicePeak{Median(upgrades, [](const UpgradeRun& r) { return r.device.rssMib; }),
                                Median(upgrades, [](const UpgradeRun& r) { return r.device.anonMib; })};
    const MemoryPeak basePeak{Median(baselines, [](const BaselineRun& r) { return r.peak.rssMib; }),
                              Median(baselines, [](const BaselineRun& r) { return r.peak.anonMib; })};
    const std::uint64_t crcBytes = size - nv::host::image::kHeaderSize;

    std::printf("\nmedians and min-max of %d run%s; MiB/s of the image's size (the CRC's: of the %llu bytes"
                " it covers);\nmemory as MiB above the figure before each part%s\n",
                args.repeat, args.repeat == 1 ? "" : "s", static_cast<unsigned long long>(crcBytes),
                memory.exactPeak() ? "" : " (RSS sampled: VmHWM cannot be reset)");
    std::printf("  %-44s %9s %17s %9s %13s %14s\n", "", "time ms", "min-max ms", "MiB/s", "peak RSS +MiB",
                "peak anon +MiB");
    Row("upgrade, engine created to destroyed", total, 0, nullptr);
    Row("  engine's part (total less the take-in)", engine, size, &enginePeak);
    Row("  simulated device taking the image in", takeIn, size, &devicePeak);
    Row("one CRC pass, host's ImageCrc32, file mapped", crc, crcBytes, nullptr);
    Row("one copy, std::filesystem::copy_file", copy, size, nullptr);
    Row("CRC + copy", both, 0, &basePeak);
    Row("one plain read, read() into a 1 MiB buffer", read, size, nullptr);
    Row("one copy, copy_file_range", rangeCopy, size, nullptr);
    char shareRange[48];
    std::snprintf(shareRange, sizeof shareRange, "%.1f-%.1f %%", share.min, share.max);
    std::printf("  %-44s %8.1f%% %17s\n", "CRC pass / engine's part of the same run", share.median, shareRange);
    std::printf("  %-44s %9.2f\n", "ratio upgrade / (CRC + copy)", both.median > 0 ? total.median / both.median : 0.0);
    std::printf("  %-44s %9.2f\n", "ratio engine / (CRC + copy)", both.median > 0 ? engine.median / both.median : 0.0);

    const auto count = [&](auto pass) { return std::count_if(upgrades.begin(), upgrades.end(), pass); };
    const long succeeded = count([](const UpgradeRun& r) { return r.status == UpgradeSucceeded; });
    const long identical = count([](const UpgradeRun& r) { return r.identical; });
    const long takenIn = count([](const UpgradeRun& r) { return r.takenIn; });
    const long baseOk = std::count_if(baselines.begin(), baselines.end(), [](const BaselineRun& r) { return r.ok; });
    const long limitOk = std::count_if(limits.begin(), limits.end(),
                                       [](const LimitRun& r) { return r.readOk && r.rangeCopyOk; });
    const long n = static_cast<long>(upgrades.size());
    std::printf("checks: status 0 in %ld/%ld, copy on the volume byte-identical in %ld/%ld, image taken in by the"
                " device in %ld/%ld, baseline CRC and copy right in %ld/%ld, read whole and copy_file_range copy"
                " byte-identical in %ld/%ld\n",
                succeeded, n, identical, n, takenIn, n, baseOk, n, limitOk, n);
    if (succeeded != n || identical != n || takenIn != n || baseOk != n || limitOk != n) exitCode = 1;
  }

  if (!args.keep) {
    std::error_code ec;
    fs::remove_all(work, ec);
  }
  return exitCode;
}
