// The simulated device: the media player's normal firmware and recovery loader, or an unrelated USB stick.
//
// The player, in normal firmware, answers GET_DESCRIPTOR 0xEF/0xA1 with its vendor reply
// [payloadLength, 0x5A, version text]. The request 0xEF/0xA3 immediately followed (as the next
// request it receives) by 0xEF/0xA2 makes it leave the bus right after answering; after
// recoveryDelayMs it comes back as the recovery loader: capabilities 0x04, a disk child and a
// volume grandchild, one removable volume with a drive letter, a mount manager record naming the
// child or the grandchild, and a volume arrival broadcast. When that volume is ejected it goes
// away (removal broadcast), looks in the volume's root for the first valid *.mi4 (in name order,
// which like the volume's names ignores case; magic and CRC-32 must hold), consumes it (the file is deleted) and after rebootDelayMs comes
// back in normal firmware reporting the image's version: its versionText, then a space and the
// last "(...)" group of its buildText when there is one. Without a valid image it does what
// noImage says. Every step goes to the event log.
//
// A stick (Role::Stick) has its own numbers, letter, record and broadcasts; it stalls every
// vendor request and its volume is mounted while it is attached.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "SimUsb.h"
#include "SimVolumes.h"

namespace nv::sim {

class SimRegistry;

enum class SimEventKind {
  Attached,          // plugged in (detail: mode)
  Detached,          // pulled out by the test
  VersionRequested,  // 0xEF/0xA1 received (detail: what was answered)
  RecoveryArmed,     // 0xEF/0xA3 received
  RecoveryRequested, // 0xEF/0xA2 received after 0xEF/0xA3
  RequestIgnored,    // a recovery request the device did not act on
  LeftBus,           // node and port gone
  ArrivedRecovery,   // back as the recovery loader (detail: capabilities)
  ArrivedNormal,     // back in normal firmware (detail: version text)
  VolumeMounted,     // detail: letter, or "no letter"
  VolumeRemoved,     // detail: letter
  Broadcast,         // detail: arrival/removal and the unit mask
  EjectRequested,    // detail: accepted or refused
  ImageAccepted,     // detail: file name and the new version text
  ImageRejected,     // detail: why (no image, bad magic, bad CRC)
};

struct SimEvent {
  std::uint64_t atMs = 0;  // the PC's clock
  SimEventKind kind = SimEventKind::Attached;
  std::string detail;
};
const char* ToString(SimEventKind kind);
std::string ToString(const SimEvent& event);  // "[  3000 ms] arrived in recovery mode: ..."

enum class VersionReply {
  Normal,    // [length, 0x5A, text]
  None,      // the request stalls: the hub's I/O control fails
  Short,     // one byte only: [length]
  WrongTag,  // [length, 0x5B, text]
  Raw,       // rawReply as it is
};

// What a stick or the player's recovery volume looks like.
struct SimVolumeOptions {
  char16_t letter = u'E';                   // 0: the volume gets no drive letter
  std::filesystem::path folder;             // empty: a fresh folder under the PC's scratch folder
  std::uint32_t driveType = platform::kDriveRemovable;  // kDriveFixed: mounted as a fixed drive
  std::uint64_t freeBytes = 256ull << 20;
  std::optional<std::uint64_t> callerFreeBytes;  // a quota below the free bytes (VolumeSetup)
  std::uint64_t totalBytes = 0;                  // 0: the free bytes and kDefaultUsedBytes
  bool readOnly = false;
  VolumeKnobs knobs;                        // lock, dismount, media removal, eject refusals
  enum class Record { Grandchild, Child, None } record = Record::Grandchild;
  bool underscoreRecord = false;            // "_??_" in place of "\??\"
};

struct SimDeviceOptions {
  enum class Role { Player, Stick } role = Role::Player;
  enum class Mode { Normal, Recovery } startMode = Mode::Normal;

  std::uint16_t vendorId = 0x1234;
  std::uint16_t productId = 0x5678;
  std::u16string serial = u"0123456789AB";
  // Empty: {"USB\VID_vvvv&PID_pppp&REV_0100", "USB\VID_vvvv&PID_pppp"} from the numbers.
  std::vector<std::u16string> hardwareIds;
  std::optional<std::uint32_t> normalCapabilities = 0x94;  // empty: the property cannot be read

  // Normal firmware.
  std::string versionText = "PLT-3.06-AB-2-XY-9-REL (118)";
  VersionReply versionReply = VersionReply::Normal;
  std::vector<std::uint8_t> rawReply;  // VersionReply::Raw
  bool ignoresRecoveryRequest = false;

  // Recovery loader.
  std::uint32_t recoveryDelayMs = 3000;      // off the bus until back as the loader
  bool neverReturns = false;                 // leaves on the recovery request and stays away
  std::uint32_t recoveryCapabilities = 0x04;
  SimVolumeOptions volume;
  // An eject request that the volume refuses: the device may still leave after this delay.
  std::optional<std::uint32_t> leavesAfterRefusedEjectMs;
  std::uint32_t rebootDelayMs = 5000;        // after the eject, until back
  enum class NoImage { BackInRecovery, OldFirmware, StaysAway } noImage = NoImage::BackInRecovery;
};

class SimDevice : public UsbFunction {
 public:
  enum class State { Absent, Normal, Recovery, Away };

  SimDevice(SideLock& lock, SimUsb& usb, SimVolumes& volumes, SimRegistry& registry, SimDeviceOptions options,
            platform::DevInst hub, std::uint32_t port, std::filesystem::path scratch);
  ~SimDevice() override;
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  // Plugs the device in, in its start mode (a stick: with its volume). A stick that is already
  // attached, or a player that is not absent, is left as it is.
  void Attach();
  // Pulls it out: the volume (if any) goes away with its removal broadcast, then the node.
  void Detach();
  void AttachAfter(std::uint32_t delayMs);
  void DetachAfter(std::uint32_t delayMs);

  State state() const;
  platform::DevInst devInst() const;  // the node now on the bus, 0 when none
  VolumeId volume() const;      // the mounted volume, 0 when none
  std::u16string childId() const;       // the disk node's instance ID (recovery, sticks)
  std::u16string grandchildId() const;  // the volume node's instance ID
  std::string versionText() const;      // what normal firmware reports now
  std::filesystem::path volumeFolder() const;
  const SimDeviceOptions& options() const { return options_; }
  // Knobs may change between steps of a test; the options take effect at the next use.
  void Update(const std::function<void(SimDeviceOptions&)>& change);

  std::vector<SimEvent> events() const;
  bool HasEvent(SimEventKind kind) const;
  // Called with each event as it is logged (the side's lock is held: do not call back in).
  void SetEventCallback(std::function<void(const SimEvent&)> callback);

  // UsbFunction
  bool OnGetDescriptor(std::uint8_t type, std::uint8_t index, std::uint16_t wIndex, std::uint16_t wLength,
                       std::vector<std::uint8_t>& reply) override;

 private:
  // All with the lock held.
  void Log(SimEventKind kind, std::string detail);
  void Arrive(State mode);
  void Leave();
  void MountVolume();
  void RemoveVolume();
  void OnEject(bool accepted);
  bool TakeImage(const std::filesystem::path& folder);
  // A timer of the device's own; it is dropped when the device arrives or leaves meanwhile,
  // unless it is the test's (keep).
  void Schedule(std::uint32_t delayMs, std::function<void()> fn, bool keep = false);
  void BroadcastVolume(bool arrival, char16_t letter);
  void EjectAndTakeIn();
  std::vector<std::u16string> HardwareIds() const;
  std::u16string InstanceIdText() const;

  // Timers may outlive the device: they hold this and run only while alive is set.
  struct Life {
    std::recursive_mutex mutex;
    bool alive = true;
  };
  std::shared_ptr<Life> life_ = std::make_shared<Life>();

  SideLock& lock_;
  SimUsb& usb_;
  SimVolumes& volumes_;
  SimRegistry& registry_;
  SimDeviceOptions options_;
  const platform::DevInst hub_;
  const std::uint32_t port_;
  const std::filesystem::path scratch_;
  State state_ = State::Absent;
  platform::DevInst node_ = 0;
  platform::DevInst child_ = 0;
  platform::DevInst grandchild_ = 0;
  VolumeId volume_ = 0;
  bool armed_ = false;
  std::uint32_t generation_ = 0;  // bumps on every arrival and departure; stale timers see it
  std::string currentVersion_;
  std::vector<SimEvent> events_;
  std::function<void(const SimEvent&)> callback_;
};

}  // namespace nv::sim
