// The simulated device: normal firmware, the recovery loader and its volume, a plain stick, and their event log.
#include "SimDevice.h"

#include <algorithm>
#include <cstdio>

#include "DeviceBroadcast.h"
#include "FastCrc32.h"
#include "SimDeviceText.h"
#include "SimRegistry.h"

namespace nv::sim {

namespace fs = std::filesystem;
using namespace platform;

namespace {

// The header and the version block: all the device reads of an image besides its body's CRC.
constexpr std::size_t kHeadBytes = 748;

// False when the body ends before length bytes.
bool BodyCrc(StoreStream& in, std::uint64_t length, std::uint32_t& crc) {
  // The checked body starts at byte 512, right after the header. A length of 0 skips the loop and
  // yields a CRC of 0 with success, as long as the seek worked.
  crc = 0;
  if (!in.Seek(512, SeekOrigin::Begin)) return false;
  // Memory stays at 1 MiB at most, whatever the image's size: a body of 2.5 MiB passes through in
  // at least three reads, each carrying the CRC on from the last.
  std::vector<std::uint8_t> chunk(static_cast<std::size_t>(std::min<std::uint64_t>(length, 1 << 20)));
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, chunk.size()));
    const std::size_t got = in.Read(chunk.data(), want);
    // A read of 0 bytes ends the loop with length still above zero, so the result is false and the
    // caller must not rely on crc.
    if (got == 0) break;
    crc = FastCrc32Update(crc, chunk.data(), got);
    length -= got;
  }
  return length == 0;
}

// Stops at the first NUL or at the end of the bytes. An offset past the end gives an empty text,
// which is how an image too short for its version block ends up with no version.
std::string TextAt(const std::vector<std::uint8_t>& bytes, std::size_t offset) {
  std::string out;
  for (std::size_t i = offset; i < bytes.size() && bytes[i] != 0; ++i) out.push_back(static_cast<char>(bytes[i]));
  return out;
}

// A short stable tag for IDs derived from a serial.
std::u16string Tag(const std::u16string& serial) {
  // One serial has a fixed tag. The others get an FNV-1a hash taken over UTF-16 units rather than
  // bytes, cut to 24 bits so that it fits six hex digits. The same serial gives the same tag in
  // every run, but two serials may share one.
  if (serial == u"0123456789AB") return u"1C3A5E";
  std::uint32_t h = 2166136261u;
  for (char16_t c : serial) h = (h ^ c) * 16777619u;
  return text::Hex(h & 0xFFFFFF, 6);
}

std::string LetterText(char16_t letter) {
  return letter ? std::string(1, static_cast<char>(letter)) + ":" : "no letter";
}

}  // namespace

const char* ToString(SimEventKind kind) {
  switch (kind) {
    case SimEventKind::Attached: return "attached";
    case SimEventKind::Detached: return "detached";
    case SimEventKind::VersionRequested: return "version requested";
    case SimEventKind::RecoveryArmed: return "recovery request 0xA3";
    case SimEventKind::RecoveryRequested: return "recovery request 0xA2";
    case SimEventKind::RequestIgnored: return "request ignored";
    case SimEventKind::LeftBus: return "left the bus";
    case SimEventKind::ArrivedRecovery: return "back as recovery loader";
    case SimEventKind::ArrivedNormal: return "back in normal firmware";
    case SimEventKind::VolumeMounted: return "volume mounted";
    case SimEventKind::VolumeRemoved: return "volume removed";
    case SimEventKind::Broadcast: return "broadcast";
    case SimEventKind::EjectRequested: return "eject requested";
    case SimEventKind::ImageAccepted: return "image taken in";
    case SimEventKind::ImageRejected: return "no image taken in";
  }
  // Reached for a value outside the enumerators. Without a default label, the compiler can still
  // warn when a new kind has no text here.
  return "?";
}

std::string ToString(const SimEvent& event) {
  char time[32];
  // The time is padded to eight places so that log lines align: 1500 becomes "[    1500 ms] ".
  // Even a 20-digit time fits in the 32 bytes.
  std::snprintf(time, sizeof time, "[%8llu ms] ", static_cast<unsigned long long>(event.atMs));
  std::string out = std::string(time) + ToString(event.kind);
  if (!event.detail.empty()) out += ": " + event.detail;
  return out;
}

SimDevice::SimDevice(SideLock& lock, SimUsb& usb, SimVolumes& volumes, SimRegistry& registry, SimDeviceOptions options,
                     DevInst hub, std::uint32_t port, fs::path scratch)
    : lock_(lock),
      usb_(usb),
      volumes_(volumes),
      registry_(registry),
      options_(std::move(options)),
      hub_(hub),
      port_(port),
      scratch_(std::move(scratch)),
      currentVersion_(options_.versionText) {}

// The timer callback in Schedule and the departure queued by request 0xA2 lock this same mutex and
// check alive before they act on the device. Clearing the flag turns those still pending into
// no-ops, and taking the mutex waits for one that is running on another thread.
SimDevice::~SimDevice() {
  std::lock_guard<std::recursive_mutex> life(life_->mutex);
  life_->alive = false;
}

// ---- Public -------------------------------------------------------------------------------------

void SimDevice::Attach() {
  SideLock::Guard guard(lock_);
  // A device that is Away counts as attached, though off the bus, so a second Attach does nothing
  // until Detach has made it Absent.
  if (state_ != State::Absent) return;
  // The start mode matters for a player alone; a stick arrives as Normal whatever it says.
  const bool recovery = options_.role == SimDeviceOptions::Role::Player &&
                        options_.startMode == SimDeviceOptions::Mode::Recovery;
  Arrive(recovery ? State::Recovery : State::Normal);
}

void SimDevice::Detach() {
  SideLock::Guard guard(lock_);
  if (state_ == State::Absent) return;
  // When Away, the volume and the node are already gone, so just the state and the generation
  // change.
  if (state_ != State::Away) {
    RemoveVolume();
    usb_.Remove(node_);
    node_ = child_ = grandchild_ = 0;
  }
  state_ = State::Absent;
  // Voids the timers set with keep false. A player unplugged while it reboots would otherwise come
  // back by itself when its Arrive timer ran out.
  ++generation_;
  Log(SimEventKind::Detached, "");
}

void SimDevice::AttachAfter(std::uint32_t delayMs) {
  SideLock::Guard guard(lock_);
  // keep is true because this is the user's hand on the cable, not the device's own behaviour: it
  // must still happen after the generation has moved. Attach takes the lock again inside the
  // callback, which already holds it, so the lock has to be re-entrant.
  Schedule(delayMs, [this] { Attach(); }, true);
}

void SimDevice::DetachAfter(std::uint32_t delayMs) {
  SideLock::Guard guard(lock_);
  // Kept across generations as well: a detach planned for 5000 ms still comes if the device
  // restarts at 3000 ms.
  Schedule(delayMs, [this] { Detach(); }, true);
}

SimDevice::State SimDevice::state() const {
  SideLock::Guard guard(lock_);
  return state_;
}

DevInst SimDevice::devInst() const {
  SideLock::Guard guard(lock_);
  return node_;
}

VolumeId SimDevice::volume() const {
  SideLock::Guard guard(lock_);
  return volume_;
}

std::u16string SimDevice::childId() const {
  SideLock::Guard guard(lock_);
  if (options_.role == SimDeviceOptions::Role::Stick)
    return u"USBSTOR\\Disk&Ven_Generic&Prod_Flash_Disk&Rev_8.07\\" + options_.serial + u"&0";
  return u"USBSTOR\\Disk&Ven_PMD&Prod_Recovery&Rev_1.00\\" + options_.serial + u"&0";
}

std::u16string SimDevice::grandchildId() const {
  SideLock::Guard guard(lock_);
  return u"STORAGE\\RemovableMedia\\7&" + Tag(options_.serial) + u"&0&RM";
}

std::string SimDevice::versionText() const {
  SideLock::Guard guard(lock_);
  return currentVersion_;
}

fs::path SimDevice::volumeFolder() const {
  SideLock::Guard guard(lock_);
  // Must build the same path as MountVolume, or callers would look in a folder the device does not
  // use. Serial "S1" with letter 'e' gives "volume-S1-E" below the scratch folder.
  if (!options_.volume.folder.empty()) return options_.volume.folder;
  std::string name = "volume-" + text::Narrow(options_.serial);
  if (options_.volume.letter) name += "-" + std::string(1, static_cast<char>(nv::UpperAscii(options_.volume.letter)));
  return scratch_ / name;
}

void SimDevice::Update(const std::function<void(SimDeviceOptions&)>& change) {
  SideLock::Guard guard(lock_);
  const std::string before = options_.versionText;
  change(options_);
  // The reported version follows the option when this change altered it. Otherwise it stays, so a
  // version taken in from an image survives an update of, say, a delay.
  if (options_.versionText != before) currentVersion_ = options_.versionText;
  // A mounted volume takes over its knobs and the read-only flag at once. The other volume
  // options, such as letter, folder and sizes, wait for the next MountVolume.
  if (volume_) {
    volumes_.SetKnobs(volume_, options_.volume.knobs);
    volumes_.SetReadOnly(volume_, options_.volume.readOnly);
  }
}

std::vector<SimEvent> SimDevice::events() const {
  SideLock::Guard guard(lock_);
  return events_;
}

bool SimDevice::HasEvent(SimEventKind kind) const {
  SideLock::Guard guard(lock_);
  return std::any_of(events_.begin(), events_.end(), [kind](const SimEvent& e) { return e.kind == kind; });
}

void SimDevice::SetEventCallback(std::function<void(const SimEvent&)> callback) {
  SideLock::Guard guard(lock_);
  // Log calls the callback with the device lock held, so it should be brief and must not wait for
  // a thread that needs this lock.
  callback_ = std::move(callback);
}

// ---- The bus ------------------------------------------------------------------------------------

bool SimDevice::OnGetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t wIndex, std::uint16_t wLength,
                                std::vector<std::uint8_t>& reply) {
  // Every descriptor request disarms, whatever its type, and the old value is kept for the 0xA2
  // case below. So 0xA3 then 0xA2 works, while 0xA3, 0xA1, 0xA2 is ignored, as is a plain device
  // descriptor read in between.
  const bool armed = std::exchange(armed_, false);
  if (type == 1) {  // the standard device descriptor
    reply.assign(UsbDeviceDescriptor::kSize, 0);
    reply[UsbDeviceDescriptor::kLength] = 18;
    reply[UsbDeviceDescriptor::kDescriptorType] = 1;
    WriteLe16(&reply[UsbDeviceDescriptor::kBcdUsb], 0x0200);
    reply[UsbDeviceDescriptor::kMaxPacketSize0] = 64;
    WriteLe16(&reply[UsbDeviceDescriptor::kIdVendor], options_.vendorId);
    WriteLe16(&reply[UsbDeviceDescriptor::kIdProduct], options_.productId);
    WriteLe16(&reply[UsbDeviceDescriptor::kBcdDevice], 0x0100);
    reply[UsbDeviceDescriptor::kNumConfigurations] = 1;
    return true;
  }
  const bool player = options_.role == SimDeviceOptions::Role::Player;
  // The vendor requests exist in a player's normal firmware alone; a stick or the recovery loader
  // fails them, though both answer the device descriptor above.
  if (type != 0xEF || !player || state_ != State::Normal) return false;

  const auto vendorReply = [&reply](std::uint8_t tag, const std::string& payload) {
    // The first byte counts the payload without itself and the tag, and one byte holds 255 at
    // most, so longer texts are cut. "1.20" goes out as 04 5A 31 2E 32 30.
    const std::size_t length = std::min<std::size_t>(payload.size(), 255);
    reply.assign({static_cast<std::uint8_t>(length), tag});
    reply.insert(reply.end(), payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(length));
  };

  switch (index) {
    case 0xA1:
      switch (options_.versionReply) {
        case VersionReply::Normal:
          vendorReply(0x5A, currentVersion_);
          Log(SimEventKind::VersionRequested, "answered " + currentVersion_);
          return true;
        case VersionReply::None:
          Log(SimEventKind::VersionRequested, "no reply");
          return false;
        case VersionReply::Short:
          vendorReply(0x5A, currentVersion_);
          // Leaves the length byte alone, which still announces a payload that is not there.
          reply.resize(1);
          Log(SimEventKind::VersionRequested, "short reply");
          return true;
        case VersionReply::WrongTag:
          vendorReply(0x5B, currentVersion_);
          Log(SimEventKind::VersionRequested, "reply with tag 0x5B");
          return true;
        case VersionReply::Raw:
          // Sent exactly as configured, with no length or tag added, so it may also be empty.
          reply = options_.rawReply;
          Log(SimEventKind::VersionRequested, "raw reply of " + std::to_string(reply.size()) + " bytes");
          return true;
      }
      return false;
    case 0xA3:
      armed_ = true;
      vendorReply(0x5A, "");
      Log(SimEventKind::RecoveryArmed, "");
      return true;
    case 0xA2:
      vendorReply(0x5A, "");
      // The reply is already filled and the request succeeds even when it is ignored, so the host
      // cannot tell from the answer; it has to watch whether the device leaves.
      if (!armed || options_.ignoresRecoveryRequest) {
        Log(SimEventKind::RequestIgnored, armed ? "recovery request ignored" : "0xA2 without 0xA3 before it");
        return true;
      }
      Log(SimEventKind::RecoveryRequested, "");
      // Off the bus right after this answer has gone back.
      lock_.Later([this, generation = generation_, life = life_] {
        // The life check comes first because the device may have been destroyed since the request,
        // and its members must not be touched then. The order is the life mutex, then the device
        // lock, as in Schedule.
        std::lock_guard<std::recursive_mutex> alive(life->mutex);
        if (!life->alive) return;
        SideLock::Guard guard(lock_);
        // Drops the departure if the device was detached or came back in another guise in the
        // meantime: each of these moves the generation.
        if (generation != generation_ || state_ != State::Normal) return;
        // Leave has to come before Schedule. It moves the generation, and Schedule records the
        // current one; the other way round the return to recovery would be discarded as stale.
        Leave();
        if (!options_.neverReturns) Schedule(options_.recoveryDelayMs, [this] { Arrive(State::Recovery); });
      });
      return true;
    default:
      return false;
  }
}

// ---- With the lock held -------------------------------------------------------------------------

void SimDevice::Log(SimEventKind kind, std::string detail) {
  events_.push_back({lock_.Now(), kind, std::move(detail)});
  // The event is stored before the callback runs, so a callback that asks for the events finds
  // this one among them.
  if (callback_) callback_(events_.back());
}

void SimDevice::Schedule(std::uint32_t delayMs, std::function<void()> fn, bool keep) {
  // Without a schedule hook nothing is timed: a device that leaves the bus then does not come back
  // by itself.
  if (!lock_.hooks().schedule) return;
  // The generation is captured here, at the time of the call. If it is 7 now and a detach makes it
  // 8 before the delay ends, fn is skipped unless keep is set. fn runs with the device lock held.
  lock_.Later([this, delayMs, fn = std::move(fn), generation = generation_, keep, life = life_]() mutable {
    lock_.hooks().schedule(delayMs, [this, fn = std::move(fn), generation, keep, life] {
      std::lock_guard<std::recursive_mutex> alive(life->mutex);
      if (!life->alive) return;
      SideLock::Guard guard(lock_);
      if (keep || generation == generation_) fn();
    });
  });
}

std::u16string SimDevice::InstanceIdText() const {
  // Normal firmware and recovery loader share this ID, as the vendor, product and serial come from
  // the same options; the capabilities, the volume and the vendor requests tell the two apart.
  return u"USB\\VID_" + text::Hex(options_.vendorId, 4) + u"&PID_" + text::Hex(options_.productId, 4) + u"\\" +
         options_.serial;
}

std::vector<std::u16string> SimDevice::HardwareIds() const {
  // Configured IDs replace the derived ones entirely. Otherwise the list goes from specific to
  // general, in the order Windows uses, with the revision matching the 0x0100 of the device
  // descriptor.
  if (!options_.hardwareIds.empty()) return options_.hardwareIds;
  const std::u16string base =
      u"USB\\VID_" + text::Hex(options_.vendorId, 4) + u"&PID_" + text::Hex(options_.productId, 4);
  return {base + u"&REV_0100", base};
}

void SimDevice::Arrive(State mode) {
  UsbDeviceSetup setup;
  setup.vendorId = options_.vendorId;
  setup.productId = options_.productId;
  setup.instanceId = InstanceIdText();
  setup.hardwareIds = HardwareIds();
  // Normal capabilities may be absent, which is passed on as an empty optional; the recovery value
  // is wrapped to give both branches one type. The log below shows an absent value as 0x00.
  setup.capabilities = mode == State::Recovery ? std::optional<std::uint32_t>(options_.recoveryCapabilities)
                                              : options_.normalCapabilities;
  setup.function = this;
  const DevInst node = usb_.Plug(hub_, port_, setup);
  // With the port taken the device becomes Away rather than Absent, so a later Attach does nothing
  // until Detach is called. The generation stays as it was, since no new appearance began.
  if (!node) {
    Log(SimEventKind::Attached, "port " + std::to_string(port_) + " is not free: stays away");
    state_ = State::Away;
    return;
  }
  // A new appearance on the bus voids timers left from the one before, and a recovery request
  // armed earlier does not carry over.
  ++generation_;
  armed_ = false;
  state_ = mode;
  node_ = node;
  // Disk below the USB node, removable media below the disk. MountVolume writes one of these two
  // IDs into the mount record, which is how a drive letter leads back to this device.
  child_ = usb_.AddChild(node_, childId());
  grandchild_ = usb_.AddChild(child_, grandchildId());

  char caps[16];
  std::snprintf(caps, sizeof caps, "0x%02X", setup.capabilities.value_or(0));
  const bool stick = options_.role == SimDeviceOptions::Role::Stick;
  if (stick)
    Log(SimEventKind::Attached, "stick on port " + std::to_string(port_));
  else if (mode == State::Recovery)
    Log(SimEventKind::ArrivedRecovery, std::string("capabilities ") + caps);
  else
    Log(SimEventKind::ArrivedNormal, currentVersion_ + ", capabilities " + caps);
  // Comes last, so the whole device chain exists when the volume's arrival is announced. A player
  // in normal firmware has no volume.
  if (stick || mode == State::Recovery) MountVolume();
}

void SimDevice::Leave() {
  // The volume goes before the node it sits on; in normal firmware there is none and the call does
  // nothing.
  RemoveVolume();
  usb_.Remove(node_);
  node_ = child_ = grandchild_ = 0;
  // Cancels what was planned for the appearance now ending, so callers must schedule the return
  // after Leave, not before.
  ++generation_;
  state_ = State::Away;
  Log(SimEventKind::LeftBus, "");
}

void SimDevice::MountVolume() {
  const SimVolumeOptions& o = options_.volume;
  VolumeSetup setup;
  setup.letter = o.letter;
  setup.folder = o.folder;
  // The default folder depends on serial and letter alone, so files left there are found again at
  // the next mount. Keep the name in step with volumeFolder.
  if (setup.folder.empty()) {
    std::string name = "volume-" + text::Narrow(options_.serial);
    if (o.letter) name += "-" + std::string(1, static_cast<char>(nv::UpperAscii(o.letter)));
    setup.folder = scratch_ / name;
  }
  setup.driveType = o.driveType;
  setup.freeBytes = o.freeBytes;
  setup.callerFreeBytes = o.callerFreeBytes;
  setup.totalBytes = o.totalBytes;
  setup.readOnly = o.readOnly;
  setup.knobs = o.knobs;
  setup.onEject = [this](VolumeId, bool accepted) { OnEject(accepted); };
  volume_ = volumes_.Mount(setup);
  // The device stays on the bus without a volume; neither a mount record nor a broadcast follows.
  if (!volume_) {
    Log(SimEventKind::VolumeMounted, "failed: drive letter " + LetterText(o.letter) + " is taken");
    return;
  }
  // Read back from the volume layer instead of the options, so that log, record and broadcast name
  // the letter the volume really has.
  const char16_t letter = volumes_.Letter(volume_);
  Log(SimEventKind::VolumeMounted, LetterText(letter) + (o.driveType == kDriveFixed ? " (fixed)" : ""));
  // Mount records and unit masks are made per letter, so a volume without one is mounted silently.
  if (!letter) return;
  switch (o.record) {
    case SimVolumeOptions::Record::Grandchild:
      registry_.SetMountRecord(letter, SimRegistry::MountRecordText(grandchildId(), kVolumeInterfaceText,
                                                                    o.underscoreRecord));
      break;
    case SimVolumeOptions::Record::Child:
      registry_.SetMountRecord(letter, SimRegistry::MountRecordText(childId(), kDiskInterfaceText, o.underscoreRecord));
      break;
    case SimVolumeOptions::Record::None:
      // A record left by an earlier mount under this letter would otherwise still point to a
      // device.
      registry_.RemoveMountRecord(letter);
      break;
  }
  // Sent after the record is written, so a listener that reacts to the arrival by looking it up
  // finds the new one.
  BroadcastVolume(true, letter);
}

void SimDevice::RemoveVolume() {
  if (!volume_) return;
  // The letter must be fetched before Unmount, while the volume can still be asked, because the
  // log and the broadcast need it afterwards.
  const char16_t letter = volumes_.Letter(volume_);
  volumes_.Unmount(volume_);
  volume_ = 0;
  Log(SimEventKind::VolumeRemoved, LetterText(letter));
  if (letter) BroadcastVolume(false, letter);
}

void SimDevice::BroadcastVolume(bool arrival, char16_t letter) {
  // Bit 0 stands for A: letter E is 'E' - 'A' = 4, so the mask is 0x00000010. The letter must lie
  // in A to Z, which is why callers skip volumes without one.
  const std::uint32_t mask = 1u << (nv::UpperAscii(letter) - u'A');
  const auto record = MakeVolumeBroadcast(mask);
  char detail[64];
  std::snprintf(detail, sizeof detail, "%s, unit mask 0x%08X (%s)", arrival ? "volume arrival" : "volume removal",
                mask, LetterText(nv::UpperAscii(letter)).c_str());
  Log(SimEventKind::Broadcast, detail);
  // The log entry above is made even when nobody listens.
  if (!lock_.hooks().broadcast) return;
  const std::uintptr_t event = arrival ? dbt::kDeviceArrival : dbt::kDeviceRemoveComplete;
  // The record is copied into the closure because the local one is gone by the time the queued
  // broadcast runs.
  lock_.Later([this, event, bytes = std::vector<std::uint8_t>(record.begin(), record.end())] {
    lock_.hooks().broadcast(kWmDeviceChange, event, bytes);
  });
}

void SimDevice::OnEject(bool accepted) {
  Log(SimEventKind::EjectRequested, accepted ? "accepted" : "refused");
  // A stick stays on the bus after an accepted eject and loses its volume alone; a refused eject
  // changes nothing.
  if (options_.role == SimDeviceOptions::Role::Stick) {
    if (accepted) RemoveVolume();
    return;
  }
  if (state_ != State::Recovery) return;
  if (accepted) {
    EjectAndTakeIn();
  } else if (options_.leavesAfterRefusedEjectMs) {
    Schedule(*options_.leavesAfterRefusedEjectMs, [this] {
      // The timer is dropped when the generation moves, for instance by an eject accepted in the
      // meantime, so the image is not taken in twice.
      if (state_ == State::Recovery) EjectAndTakeIn();
    });
  }
}

void SimDevice::EjectAndTakeIn() {
  // The folder has to be asked for before RemoveVolume clears volume_. The image is then read from
  // the store, after the volume has gone from the host's view.
  const fs::path folder = volume_ ? volumes_.Folder(volume_) : fs::path();
  RemoveVolume();
  const bool taken = !folder.empty() && TakeImage(folder);
  // Whatever TakeImage found, the device leaves the bus; the result decides how it returns. The
  // timers below come after this call because Leave moves the generation.
  Leave();
  if (taken) {
    Schedule(options_.rebootDelayMs, [this] { Arrive(State::Normal); });
    return;
  }
  switch (options_.noImage) {
    case SimDeviceOptions::NoImage::BackInRecovery:
      Schedule(options_.rebootDelayMs, [this] { Arrive(State::Recovery); });
      break;
    case SimDeviceOptions::NoImage::OldFirmware:
      // The same arrival as after an update, but currentVersion_ still holds the old text, as
      // TakeImage changes it on success alone.
      Schedule(options_.rebootDelayMs, [this] { Arrive(State::Normal); });
      break;
    case SimDeviceOptions::NoImage::StaysAway:
      break;
  }
}

bool SimDevice::TakeImage(const fs::path& folder) {
  FileStore& files = lock_.files();
  std::vector<fs::path> candidates;
  for (const fs::path& name : files.List(folder)) {
    const fs::path path = folder / name;
    if (files.Stat(path).kind != StoreEntry::Kind::File) continue;
    // Compared in lower case, so "FW.MI4" counts as well.
    const std::u16string extension = nv::LowerAscii(path.extension().u16string());
    if (extension == u".mi4") candidates.push_back(path);
  }
  // In name order by the volume's rules, which ignore case.
  std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
    const std::u16string left = nv::LowerAscii(a.filename().u16string());
    const std::u16string right = nv::LowerAscii(b.filename().u16string());
    // Names that differ in case alone fall back to comparing the paths, so the order, and with it
    // the image chosen, does not depend on how the store lists them.
    return left != right ? left < right : a < b;
  });
  if (candidates.empty()) {
    Log(SimEventKind::ImageRejected, "no *.mi4 in the volume's root");
    return false;
  }
  std::string reasons;
  for (const fs::path& path : candidates) {
    // The header and version block in memory; the body streamed through the CRC in chunks, as
    // firmware would, so a large image costs one pass and no copy.
    const StoreEntry entry = files.Stat(path);
    std::unique_ptr<StoreStream> in = files.OpenStream(path, 'r', false);
    std::vector<std::uint8_t> bytes(kHeadBytes);
    // Cut to what was really read: a file of 100 bytes leaves 100, one that cannot be opened
    // leaves none.
    bytes.resize(in ? in->Read(bytes.data(), bytes.size()) : 0);
    const std::string name = text::Narrow(path.filename().u16string());
    std::string why;
    // The length check guards the reads at bytes 12 and 20 below, which need 24 bytes. A missing,
    // unreadable or too short file is reported with this same reason.
    if (!in || entry.kind != StoreEntry::Kind::File || bytes.size() < 24 || bytes[0] != 'Z' || bytes[1] != 'K' ||
        bytes[2] != 'O' || bytes[3] != 'S') {
      why = "no ZKOS magic";
    } else {
      const std::uint32_t end = ReadLe32(&bytes[20]);
      // end is an offset from the start of the file, and testing it against 512 first keeps end -
      // 512 from wrapping. An end of 4608 means a body of 4096 bytes; bytes of the file beyond end
      // are not checked.
      if (end < 512 || end > entry.size)
        why = "image end out of range";
      else if (std::uint32_t crc = 0; !BodyCrc(*in, end - 512, crc) || crc != ReadLe32(&bytes[12]))
        why = "CRC mismatch";
    }
    if (!why.empty()) {
      // Reasons gather for the single rejection event, as in "a.mi4: CRC mismatch; b.mi4: no ZKOS
      // magic". They are dropped if a later candidate is accepted.
      reasons += (reasons.empty() ? "" : "; ") + name + ": " + why;
      continue;
    }
    const std::string version = TextAt(bytes, 576);
    const std::string build = TextAt(bytes, 628);
    std::string reported = version;
    // Takes the last bracketed part of the build text: "b7 (r12)" has open = 3 and close = 7, so
    // version "2.1" is reported as "2.1 (r12)". With no bracket, or an unclosed one, the version
    // stands alone.
    const std::size_t open = build.rfind('(');
    const std::size_t close = open == std::string::npos ? open : build.find(')', open);
    if (close != std::string::npos) reported += " " + build.substr(open, close - open + 1);
    currentVersion_ = reported;
    // Closed before the removal because Windows can refuse to delete an open file. Removing the
    // image keeps the next recovery visit from taking it in again; other candidates stay in the
    // folder.
    in->Close();
    files.Remove(path);
    Log(SimEventKind::ImageAccepted, name + ", now " + reported);
    return true;
  }
  Log(SimEventKind::ImageRejected, reasons);
  return false;
}

}  // namespace nv::sim
