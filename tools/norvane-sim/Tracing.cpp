// Seam wrappers that print, as it happens, what the engine asks of the simulated PC.
#include "Tracing.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "SimCore.h"
#include "UsbIoctl.h"
#include "image/ImageVersion.h"

namespace nv::tools::norvane_sim {

namespace {

// Hands the engine's calls on to the wrapped objects of the simulated PC and prints a line about
// those worth following. The wrappers remember a little between calls, each under its own mutex:
// which handle is the device-change event, which handles are volumes, the last lock result and the
// images already described. File and volume wrappers also feed the notes, which the process
// wrapper questions when the engine loads its result text, so the facts must have been noted by
// then. The lines all pass through Trace, whose own mutex keeps output from several threads whole.
const char* Outcome(bool ok) { return ok ? "done" : "refused"; }

// Matches the whole value, not single bits: 0x84 or 0x95 already counts as no known mode.
std::string CapabilitiesMeaning(std::uint32_t caps) {
  switch (caps) {
    case 0x94: return "normal firmware";
    case 0x14: return "normal firmware, no surprise removal";
    case 0x04: return "recovery loader";
    default: return "no mode the upgrade knows";
  }
}

}  // namespace

// A null pointer becomes an empty string, so the wrappers can name an argument in a line without
// testing it first.
std::string Narrow(const char16_t* text) { return text ? sim::ToUtf8(text) : std::string(); }
std::string Narrow(const std::u16string& text) { return sim::ToUtf8(text); }

// Two digits are a minimum, not a limit: 4 gives 0x04 and 0x123 stays 0x123. The longest result,
// ten characters and the terminator, fits the buffer.
std::string Hex(std::uint32_t value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%02X", value);
  return buffer;
}

std::string Trace::Stamp(const std::string& who, const std::string& text) const {
  char time[32];
  // The time is padded to eight places so that the texts line up: 1500 gives "[    1500 ms] ".
  // Even a 20-digit time takes 27 bytes with the terminator.
  std::snprintf(time, sizeof time, "[%8llu ms] ", static_cast<unsigned long long>(now_()));
  return time + who + ": " + text;
}

void Trace::Line(const std::string& who, const std::string& text) { Raw(Stamp(who, text)); }

void Trace::Raw(const std::string& line) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A progress line has no line end, so the cursor still stands on it. Carriage return and
  // erase-to-end clear it, or its tail would show behind a shorter line.
  if (progressShown_) std::fputs("\r\x1b[K", out_);
  progressShown_ = false;
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  // Flushed line by line, so that the trace appears as things happen even when the output is
  // buffered, as into a pipe.
  std::fflush(out_);
}

void Trace::Progress(const std::string& who, const std::string& text) {
  const std::string line = Stamp(who, text);
  // Must return before the lock below is taken: Raw locks the same mutex, and a std::mutex cannot
  // be locked twice by one thread.
  if (!terminal_) return Raw(line);
  std::lock_guard<std::mutex> lock(mutex_);
  std::fputs(("\r\x1b[K" + line).c_str(), out_);
  std::fflush(out_);
  // Tells the next Raw that an unfinished line has to be cleared first.
  progressShown_ = true;
}

// ---- process ----

int TracingProcess::LoadString(std::uint32_t id, char16_t* buffer, int capacity) {
  const int n = inner().LoadString(id, buffer, capacity);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    lastId_ = id;
    // The buffer is read only after a successful load; otherwise its content is not known to be
    // text.
    lastText_ = n > 0 ? Narrow(buffer) : std::string();
  }
  // The subtraction is unsigned, so the id must be at least 101: id 104 gives status 3.
  const std::uint32_t status = id - 101;  // the log's ids are 101 + status; 102 also stands for the unknown ones
  trace_.Line("engine", "status " + std::to_string(status) + " to the result log: " +
                            (n > 0 ? Narrow(buffer) : std::string("(no text)")));
  // Asked after mutex_ is released, because Explain may read and check a whole image, and
  // lastStringId and lastText would have to wait for it.
  if (notes_)
    for (const std::string& why : notes_->Explain(status)) trace_.Line("engine", "  why: " + why);
  return n;
}

platform::Handle TracingProcess::BeginThread(platform::ThreadEntry entry, void* argument,
                                             platform::ThreadId* threadId) {
  platform::Handle thread = inner().BeginThread(entry, argument, threadId);
  // Printed after the thread exists, so the worker's first lines may come out ahead of this one.
  trace_.Line("engine", thread ? "upgrade started on its worker thread" : "the worker thread could not be started");
  return thread;
}

std::uint32_t TracingProcess::lastStringId() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastId_;
}

std::string TracingProcess::lastText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lastText_;
}

// ---- sync ----

platform::Handle TracingSync::CreateEvent(bool manualReset, bool initialState, const char16_t* name) {
  platform::Handle event = inner().CreateEvent(manualReset, initialState, name);
  // The name singles out the one event whose waits are traced; other events pass through in
  // silence.
  if (name != nullptr && Narrow(name) == "ZKPMDFWUpgrade") {
    std::lock_guard<std::mutex> lock(mutex_);
    deviceEvent_ = event;
  }
  return event;
}

std::uint32_t TracingSync::WaitForSingleObject(platform::Handle object, std::uint32_t milliseconds) {
  bool traced;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // deviceEvent_ is null before the event is created, after it is closed and when its creation
    // failed. The null test keeps a wait on a null handle from matching it.
    traced = object != nullptr && object == deviceEvent_;
  }
  // The lock is already released here. Held during a wait, it would stop other threads from
  // creating or closing events until the wait ended.
  if (!traced) return inner().WaitForSingleObject(object, milliseconds);
  const std::uint64_t start = now_();
  trace_.Line("engine", "waiting for the device-change event, up to " + std::to_string(milliseconds) + " ms");
  const std::uint32_t result =
      progress_.enabled ? WaitShowingProgress(object, milliseconds) : inner().WaitForSingleObject(object, milliseconds);
  const std::string after = " after " + std::to_string(now_() - start) + " ms";
  trace_.Line("engine", result == platform::kWaitObject0   ? "event signalled" + after
                        : result == platform::kWaitTimeout ? "no event: timed out" + after
                                                     : "the wait failed");
  return result;
}

// The same wait in slices: between two, a line says how long it has waited so far.
std::uint32_t TracingSync::WaitShowingProgress(platform::Handle object, std::uint32_t milliseconds) {
  const std::uint64_t start = now_();
  // An interval of 0 would make every slice empty and the loop spin without waiting, so one second
  // stands in for it.
  const std::uint32_t every = progress_.everyMs == 0 ? 1000 : progress_.everyMs;
  // On a terminal the progress line overwrites itself. Elsewhere each one stays, so they come ten
  // times less often: every 10 s for an interval of 1000 ms.
  const std::uint32_t lineEvery = trace_.terminal() ? every : every * 10;
  // Counted from the start of the wait. After a line it moves past the present time: with a step
  // of 1000, waking at 3500 ms sets it to 4000, so a late wake-up gives one line and not a burst.
  std::uint64_t nextLine = lineEvery;
  for (;;) {
    // Measured from the start rather than added up from slices, so slices that run late do not
    // lengthen the whole wait. A limit of 2500 ms with an interval of 1000 is waited as 1000, 1000
    // and 500.
    const std::uint64_t waited = now_() - start;
    const bool forever = milliseconds == platform::kInfinite;
    if (!forever && waited >= milliseconds) return platform::kWaitTimeout;
    const std::uint64_t left = forever ? every : milliseconds - waited;
    const auto slice = static_cast<std::uint32_t>(std::min<std::uint64_t>(every, left));
    const std::uint32_t result = inner().WaitForSingleObject(object, slice);
    // A slice that ran out is the one result that continues the loop; a signal or a failure goes
    // straight back to the caller.
    if (result != platform::kWaitTimeout) return result;
    const std::uint64_t now = now_() - start;
    // Nothing is printed once the limit is reached, since the caller's "timed out" line follows at
    // once.
    if (now >= nextLine && (forever || now < milliseconds)) {
      trace_.Progress("engine", "still waiting for the device: " + std::to_string(now / 1000) + " s of " +
                                    (forever ? std::string("no limit") : std::to_string(milliseconds / 1000) + " s"));
      while (nextLine <= now) nextLine += lineEvery;
    }
  }
}

bool TracingSync::CloseHandle(platform::Handle object) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Forgotten before the close: once closed, the handle's value may be given to a new object,
    // whose waits would then be traced as the device's.
    if (object == deviceEvent_) deviceEvent_ = nullptr;
  }
  return inner().CloseHandle(object);
}

// ---- files ----

platform::Handle TracingFiles::CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                                    std::uint32_t creationDisposition, std::uint32_t flags) {
  platform::Handle file = inner().CreateFile(path, access, shareMode, creationDisposition, flags);
  const std::string name = Narrow(path);
  // The engine opens one file through this call: the image, for its validation.
  Note(path);
  // The wrapper tests neither tags nor version. That the engine has come as far as this open is
  // what tells that it accepted them.
  trace_.Line("engine", "tags and version accepted; checking the image's header and CRC-32: " + name +
                              (platform::IsValid(file) ? "" : " (cannot be opened)"));
  return file;
}

// Called whether or not the open succeeds, because a failed open is just what the notes have to
// explain later. Without notes, a path or a path mapping it does nothing.
void TracingFiles::Note(const char16_t* path) {
  if (notes_ && path != nullptr && hostPath_) notes_->ImageOpened(path, hostPath_(path));
}

void* TracingFiles::OpenStream(const char16_t* path, const char16_t* mode, bool shareAll) {
  const std::string name = Narrow(path);
  // The engine reads one stream: the image (its version block, then its size); it writes the log.
  const bool image = mode != nullptr && mode[0] == u'r';
  if (image) Note(path);
  bool first = false;
  if (image && peekImages_) {
    std::lock_guard<std::mutex> lock(mutex_);
    // insert reports true just for a name not seen before, so the engine's second read of the same
    // path stays quiet. The lock covers the set alone, not the file access that follows.
    first = seenImages_.insert(name).second;
  }
  // The block is read through inner(), not through this wrapper, so the peek is neither traced nor
  // able to call itself again.
  if (first) {
    // The version as the engine will read it, told once per image.
    const std::optional<host::image::ImageVersionBlock> block =
        path != nullptr ? host::image::ReadImageVersionBlock(inner(), path) : std::nullopt;
    // A block that cannot be read prints nothing here.
    if (block)
      trace_.Line("engine", "image " + name + ": version " + Narrow(block->versionText) + ", build date " +
                                Narrow(block->buildDate) + ", build " + Narrow(block->buildText));
  }
  void* stream = inner().OpenStream(path, mode, shareAll);
  if (image && !stream) trace_.Line("engine", "the image cannot be opened: " + name);
  return stream;
}

// ---- devices ----

platform::DevInfoSet TracingDevices::SetupDiGetClassDevs(const platform::Guid* classGuid, std::uint32_t flags) {
  // Printed before the call, so that it stands above the lines about the devices found.
  trace_.Line("engine", "looking for the device among the present USB devices");
  return inner().SetupDiGetClassDevs(classGuid, flags);
}

bool TracingDevices::SetupDiGetDeviceRegistryProperty(platform::DevInfoSet set, const platform::DevInfoData& data,
                                                      std::uint32_t property, std::uint32_t* regType,
                                                      std::uint8_t* buffer, std::uint32_t bufferSize,
                                                      std::uint32_t* requiredSize) {
  const bool ok =
      inner().SetupDiGetDeviceRegistryProperty(set, data, property, regType, buffer, bufferSize, requiredSize);
  // A call without a buffer asks for the size alone, and a failed one leaves nothing to decode.
  if (!ok || buffer == nullptr) return ok;
  if (property == platform::kSpdrpHardwareId) {
    std::u16string first;
    // The property is a list of zero-terminated UTF-16LE strings in a byte buffer. Just the first
    // is taken, put together from byte pairs, and i + 1 keeps an odd last byte from being read
    // past the end.
    for (std::uint32_t i = 0; i + 1 < bufferSize; i += 2) {
      const char16_t c = static_cast<char16_t>(buffer[i] | (buffer[i + 1] << 8));
      if (c == 0) break;
      first.push_back(c);
    }
    trace_.Line("engine", "USB device " + Narrow(first));
  } else if (property == platform::kSpdrpCapabilities && bufferSize >= 4) {
    // Little-endian: 94 00 00 00 gives 0x94. The top byte is made unsigned before the shift, since
    // 0x80 and above would not fit a signed int when moved up by 24 bits.
    const std::uint32_t caps = buffer[0] | (buffer[1] << 8) | (buffer[2] << 16) | (std::uint32_t(buffer[3]) << 24);
    trace_.Line("engine", "  capabilities " + Hex(caps) + ": " + CapabilitiesMeaning(caps));
  }
  return ok;
}

platform::Handle TracingDevices::CreateFile(const char16_t* path, std::uint32_t access, std::uint32_t shareMode,
                                      std::uint32_t creationDisposition, std::uint32_t flags) {
  platform::Handle device = inner().CreateFile(path, access, shareMode, creationDisposition, flags);
  const std::string name = Narrow(path);
  // Volumes open as \\.\E:, hubs by their interface path.
  if (name.size() == 6 && name.compare(0, 4, "\\\\.\\") == 0 && name[5] == ':') {
    trace_.Line("engine", "opening volume " + name.substr(4) + (platform::IsValid(device) ? "" : ": failed"));
    if (platform::IsValid(device)) {
      std::lock_guard<std::mutex> lock(mutex_);
      // DeviceIoControl traces the handles listed here and no others, so requests to hubs stay out
      // of the trace.
      volumes_[device] = name.substr(4);
      // Forgets the last result, so the first lock attempt after this open gets a line even if it
      // ends like the one before.
      lastLock_.clear();
    }
  }
  return device;
}

bool TracingDevices::DeviceIoControl(platform::Handle device, std::uint32_t code, const void* inBuffer,
                                     std::uint32_t inSize, void* outBuffer, std::uint32_t outSize,
                                     std::uint32_t* bytesReturned) {
  const bool ok = inner().DeviceIoControl(device, code, inBuffer, inSize, outBuffer, outSize, bytesReturned);
  std::string drive;
  bool repeatedLock = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = volumes_.find(device);
    if (it == volumes_.end()) return ok;
    drive = it->second;
    if (code == platform::kFsctlLockVolume) {
      // Ten attempts are made whatever their outcome: only a change is worth a line.
      repeatedLock = lastLock_ == Outcome(ok);
      // Refused, refused, done thus gives two lines: the first refusal and the change.
      lastLock_ = Outcome(ok);
    }
  }
  switch (code) {
    case platform::kFsctlLockVolume:
      if (!repeatedLock) trace_.Line("engine", "lock " + drive + ": " + Outcome(ok));
      break;
    case platform::kFsctlUnlockVolume: trace_.Line("engine", "unlock " + drive + ": " + Outcome(ok)); break;
    case platform::kFsctlDismountVolume: trace_.Line("engine", "dismount " + drive + ": " + Outcome(ok)); break;
    case platform::kIoctlStorageMediaRemoval:
      trace_.Line("engine", "allow removal of " + drive + ": " + Outcome(ok));
      break;
    case platform::kIoctlStorageEjectMedia: trace_.Line("engine", "eject " + drive + ": " + Outcome(ok)); break;
    default: break;
  }
  return ok;
}

bool TracingDevices::CloseHandle(platform::Handle device) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Removed before the close for the same reason as the event: a reused handle value must not be
    // taken for this volume.
    volumes_.erase(device);
  }
  return inner().CloseHandle(device);
}

// ---- volumes ----

bool TracingVolumes::GetDiskFreeSpaceEx(const char16_t* directory, std::uint64_t* freeBytesAvailableToCaller,
                                        std::uint64_t* totalBytes) {
  const bool ok = inner().GetDiskFreeSpaceEx(directory, freeBytesAvailableToCaller, totalBytes);
  // Only a successful query is noted; otherwise RunNotes keeps no figure, and Space has nothing to
  // say about the volume.
  if (notes_ && ok && freeBytesAvailableToCaller) notes_->FreeSpace(Narrow(directory), *freeBytesAvailableToCaller);
  trace_.Line("engine", "free space on " + Narrow(directory) + ": " +
                            (ok && freeBytesAvailableToCaller ? std::to_string(*freeBytesAvailableToCaller) + " bytes"
                                                              : std::string("unknown")));
  return ok;
}

bool TracingVolumes::CopyFile(const char16_t* existing, const char16_t* target, bool failIfExists) {
  const bool ok = inner().CopyFile(existing, target, failIfExists);
  // The line comes after the copy has ended, so a long copy shows nothing while it runs.
  trace_.Line("engine", "copy " + Narrow(existing) + " to " + Narrow(target) + ": " + (ok ? "done" : "failed"));
  return ok;
}

bool TracingVolumes::DeleteFile(const char16_t* path) {
  const bool ok = inner().DeleteFile(path);
  // "failed" covers a file that was not there as well as one that could not be removed.
  trace_.Line("engine", "delete " + Narrow(path) + ": " + (ok ? "done" : "failed"));
  return ok;
}

}  // namespace nv::tools::norvane_sim
