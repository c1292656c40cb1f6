// Why the engine refused: what the trace saw of the device, the configuration, the image and the volume, told with the numbers.
#include "Explanations.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "ImageFile.h"
#include "ImageInspection.h"
#include "SimCore.h"
#include "UpgradeInterfaces.h"
#include "device/Configuration.h"
#include "image/VersionInfo.h"

namespace nv::tools::norvane_sim {
namespace fs = std::filesystem;
namespace {

// Turns a refusal status into sentences that give the figures behind it. RunNotes gathers facts
// while the engine runs, through ImageOpened and FreeSpace; Explain later picks the helper that
// fits the status. The helpers go back to the host's disk for the configuration, the image or its
// size, so they describe the files as they are when asked, not as they were at the refusal. A
// mutex guards the gathered facts; the helpers copy them out and release it before they touch a
// file.
std::u16string Widen(const std::string& bytes) {
  std::u16string out;
  for (unsigned char b : bytes) out.push_back(b);
  return out;
}

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  return text;
}

std::string Version(const host::image::VersionInfo& r) {
  return Number(r.major) + "-" + Number(r.minor) + "-" + Number(r.revision) + " build " + Number(r.build);
}

std::string Tags(const host::image::VersionInfo& r) {
  return mi4tool::BytesToUtf8(r.tag1) + "/" + mi4tool::BytesToUtf8(r.tag2);
}

// Why the image could not be opened for read and write with no sharing, as the engine opens it.
std::optional<std::string> ExclusiveOpenProblem(platform::IFiles& files, const std::u16string& simPath,
                                                const fs::path& hostPath) {
  // Share mode 0 makes the open fail while another handle to the file is in use. The probe's own
  // handle is closed at once, or it would block the next exclusive open itself.
  const platform::Handle file = files.CreateFile(simPath.c_str(), platform::kGenericRead | platform::kGenericWrite, 0,
                                                 platform::kOpenExisting, 0);
  if (platform::IsValid(file)) {
    files.CloseHandle(file);
    return std::nullopt;
  }
  // The permissions merely choose between two reasons. A missing owner-write bit gives
  // "read-only"; everything else, a failed status call included, is put down to another program.
  std::error_code ec;
  const auto perms = fs::status(hostPath, ec).permissions();
  if (!ec && (perms & fs::perms::owner_write) == fs::perms::none) return std::string("it is read-only");
  return std::string("another program holds it open");
}

}  // namespace

void RunNotes::ImageOpened(const std::u16string& simPath, const fs::path& hostPath) {
  // A later open replaces an earlier one, so Image and Space speak of the last image noted. Both
  // paths change under one lock and stay a pair.
  std::lock_guard<std::mutex> lock(mutex_);
  imageSimPath_ = simPath;
  imageHostPath_ = hostPath;
}

void RunNotes::FreeSpace(const std::string& drive, std::uint64_t available) {
  std::lock_guard<std::mutex> lock(mutex_);
  drive_ = drive;
  available_ = available;
}

// The checks run from the file's existence down to its content, and each relies on the one before.
// The last sentence is reached by elimination: a name is present, and no path length is measured
// here.
std::vector<std::string> RunNotes::Configuration() {
  const fs::path config = folder_ / "DeviceConfiguration.ini";
  std::error_code ec;
  if (!fs::exists(config, ec)) return {"DeviceConfiguration.ini is missing from " + folder_.string()};
  if (!fs::is_regular_file(config, ec)) return {config.string() + " is not a file"};
  std::ifstream in(config, std::ios::binary);
  if (!in) return {config.string() + " cannot be read"};
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // FF FE is the UTF-16LE byte-order mark.
  const bool bom = bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
                   static_cast<unsigned char>(bytes[1]) == 0xFE;
  // Latin text in UTF-16LE starts with a non-zero byte and a zero one: "[" is 5B 00. This must
  // come before the ImageName lookup, which would otherwise report a missing name and hide the
  // cause.
  if (!bom && bytes.size() >= 2 && bytes[0] != 0 && bytes[1] == 0)
    return {"DeviceConfiguration.ini is saved as UTF-16 without a byte-order mark: read as single bytes it holds "
            "no sections, so no ImageName"};
  const std::u16string simConfig = sim::SimCore::ToSimPath(config);
  // Zeroed, so that a call that writes nothing still reads as an empty name below.
  char16_t name[host::device::kProfileValueCapacity] = {};
  files_.GetPrivateProfileString(u"FirmwareImageName", u"ImageName", u"", name, host::device::kProfileValueCapacity,
                                 simConfig.c_str());
  if (name[0] == 0) return {"DeviceConfiguration.ini gives no ImageName in [FirmwareImageName]"};
  return {"the image path made from DeviceConfiguration.ini does not fit 262 characters"};
}

std::vector<std::string> RunNotes::Image(std::uint32_t status) {
  std::u16string simPath;
  fs::path hostPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    simPath = imageSimPath_;
    hostPath = imageHostPath_;
  }
  // No path was noted, so the engine did not get as far as opening an image.
  if (simPath.empty()) return {};
  const std::string name = sim::ToUtf8(simPath);
  // The host path opens the file, while the sentences use the simulated PC's name for it, as the
  // trace does.
  mi4tool::OpenResult opened = mi4tool::OpenImageFile(hostPath.string(), mi4tool::OpenMode::Read);
  if (!opened.file) return {"the image " + name + " cannot be read: " + opened.error.reason};
  const mi4tool::IoResult<mi4tool::ImageReport> inspected = mi4tool::InspectImage(*opened.file);
  if (!inspected.ok()) return {"the image " + name + " cannot be read: " + inspected.error->reason};
  const mi4tool::ImageReport& image = inspected.value;

  if (status == ImageVersionReadFailed) {
    if (!image.block) return {"the version of " + name + " cannot be read: " + image.reason};
    return {};
  }
  // The comparisons below read image.record, which means nothing without a version block.
  if (!image.block) return {};
  std::vector<std::string> lines;
  // Without an answer from the device there is nothing to compare with, but the checks for
  // ImageInvalid further down still run.
  if (device_.versionText) {
    const std::u16string text = Widen(*device_.versionText);
    // The device gives a single text, so it serves as both arguments.
    const host::image::VersionInfo device = host::image::MakeVersionRecord(text, text);
    // Tags come before numbers: when they differ, that is the whole answer for ImageVersionLower
    // and ImageInvalid alike, and no version or CRC is discussed.
    if (image.record.tag1 != device.tag1 || image.record.tag2 != device.tag2) {
      lines.push_back("the tags differ: device " + Tags(device) + ", image " + Tags(image.record) +
                      " (compared letter for letter, case and all)");
      return lines;
    }
    // The status itself is the evidence for "lower"; the versions are printed here, not compared
    // again.
    if (status == ImageVersionLower) {
      lines.push_back("the image's version " + Version(image.record) + " is lower than the device's " +
                      Version(device) + " (major, minor, revision, then build, each a decimal: 3.10 is 3.1)");
      return lines;
    }
  }
  // The two causes are independent, so an image that is both held open and damaged gets two lines.
  if (status == ImageInvalid) {
    if (auto problem = ExclusiveOpenProblem(files_, simPath, hostPath))
      lines.push_back("the engine cannot open " + name + " for exclusive read and write: " + *problem +
                      " (its contents are " + (image.valid ? "sound" : "not valid either") + ")");
    if (!image.valid) {
      std::string line = "the image is not valid: " + image.reason;
      // Two differing checksums say more than the general reason and replace it. imageEnd is read
      // without a test of its own, so InspectImage must set it whenever it sets computedCrc.
      if (image.dataCrc && image.computedCrc && *image.dataCrc != *image.computedCrc)
        line = "the CRC-32 differs: dataCrc stored " + mi4tool::Hex32(*image.dataCrc) + ", computed " +
               mi4tool::Hex32(*image.computedCrc) + " over bytes 512 to " + std::to_string(*image.imageEnd);
      lines.push_back(line);
    }
  }
  return lines;
}

std::vector<std::string> RunNotes::Space() {
  std::string drive;
  std::optional<std::uint64_t> available;
  fs::path hostPath;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    drive = drive_;
    available = available_;
    hostPath = imageHostPath_;
  }
  std::error_code ec;
  // With the error_code overload, a missing file or an empty path sets ec and leads to an empty
  // answer instead of an exception.
  const std::uintmax_t size = fs::file_size(hostPath, ec);
  if (!available || ec) return {};
  // An exact fit counts as too little: a 4096-byte image with 4096 bytes available gets this
  // sentence, with 4097 the one below.
  if (*available <= size)
    return {"too little room on " + drive + ": the image needs more than its " + std::to_string(size) + " bytes, " +
            std::to_string(*available) + " are available"};
  return {"the volume " + drive + " had room (" + std::to_string(*available) + " bytes for " + std::to_string(size) +
          "), but the copy failed"};
}

std::vector<std::string> RunNotes::Explain(std::uint32_t status) {
  switch (status) {
    case DeviceVersionReadFailed:
      // noAnswer continues the sentence "the device ...", so it has to be worded as a predicate.
      if (!device_.versionText) return {"the device " + device_.noAnswer};
      return {};
    case ImageNotFound: return Configuration();
    case ImageVersionReadFailed:
    case ImageInvalid:
    case ImageVersionLower: return Image(status);
    case ImageCopyFailed: return Space();
    default: return {};
  }
}

}  // namespace nv::tools::norvane_sim
