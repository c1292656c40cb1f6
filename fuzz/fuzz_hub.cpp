// Fuzzes the device layer against a hostile driver stack: every SetupAPI, configuration-manager and I/O-control answer comes from the input.
//
// Detection, the hub walk of the version read and of the recovery request, the child lookup of
// the drive search and the volume eject run one after the other; the devices they ask answer from
// the fuzzer's bytes (success or failure, how many bytes, what bytes, what count is reported).
// Each answer is either raw bytes or, picked by the input too, a well-formed record with fuzzed
// fields (the player's hardware ID, a connected port with the player's numbers, a hub name, a
// vendor reply), so the input reaches past one plausible answer into the next.
// Besides memory errors, the target aborts on a handle used after it was closed, closed twice,
// or still open when an operation has returned.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "LittleEndian.h"
#include "UsbIoctl.h"
#include "device/Detection.h"
#include "device/DriveLetter.h"
#include "device/Eject.h"
#include "device/UsbHelp.h"
#include "device/VendorChannel.h"

namespace {

// Checks that every byte of a buffer the caller hands in may be read, so an overstated size shows
// as an overflow. One look at the sanitizer's shadow of the whole range; only a range that is not
// all readable is read, from its first bad byte, so that the sanitizer reports that read. (A read
// of each byte took most of this target's time: each one was instrumented for coverage too.)
void Touch(const void* data, std::uint32_t size) {
#if __has_feature(address_sanitizer)
  if (const void* bad = __asan_region_is_poisoned(const_cast<void*>(data), size))
    static_cast<void>(*static_cast<const volatile std::uint8_t*>(bad));
#else
  const auto* bytes = static_cast<const volatile std::uint8_t*>(data);
  for (std::uint32_t i = 0; i < size; ++i) static_cast<void>(bytes[i]);
#endif
}

// What is open now: a few at a time (a hub's handle for each level of the walk), so a plain list.
// Looked up on every call, out of line and uninstrumented (fuzz/coverage-ignore.txt): whether a
// handle is among them is this target's own bookkeeping, and says nothing of the input.
template <typename T>
class OpenList {
 public:
  void Insert(T value) { items_.push_back(value); }
  [[gnu::noinline]] bool Contains(T value) const { return IndexOf(value) < items_.size(); }
  [[gnu::noinline]] bool Erase(T value) {
    const std::size_t at = IndexOf(value);
    if (at == items_.size()) return false;
    items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }
  bool Empty() const { return items_.empty(); }

 private:
  std::size_t IndexOf(T value) const {
    std::size_t at = 0;
    while (at < items_.size() && items_[at] != value) ++at;
    return at;
  }

  std::vector<T> items_;
};

// The input handed out in pieces. Out of line, so that the provider's code stays its own and
// uninstrumented (fuzz/coverage-ignore.txt): inlined into the callers, it was instrumented as
// theirs, a compare hook for every byte it counts.
class InputPieces {
 public:
  void Begin(FuzzedDataProvider* input) { input_ = input; }
  void End() { input_ = nullptr; }

  [[gnu::noinline]] bool Bool() { return input_->ConsumeBool(); }
  template <typename T>
  [[gnu::noinline]] T Integral() {
    return input_->ConsumeIntegral<T>();
  }
  template <typename T>
  [[gnu::noinline]] T InRange(T min, T max) {
    return input_->ConsumeIntegralInRange<T>(min, max);
  }
  [[gnu::noinline]] std::size_t Data(void* destination, std::size_t count) {
    return input_->ConsumeData(destination, count);
  }
  [[gnu::noinline]] std::string String(std::size_t maxLength) { return input_->ConsumeRandomLengthString(maxLength); }

 private:
  FuzzedDataProvider* input_ = nullptr;
};

// What the driver stack answers, from the input. Apart from FuzzedDevices: the sanitizer checks a
// polymorphic object's dynamic type at every access to its members (a fifth of this target's time
// when these were FuzzedDevices' own).
class Answers {
 public:
  InputPieces input;

  // Writes a fuzzed number of fuzzed bytes at the start of buffer (never past size).
  std::uint32_t Fill(std::uint8_t* buffer, std::uint32_t size) {
    if (buffer == nullptr || size == 0) return 0;
    const auto count = input.InRange<std::uint32_t>(0, size);
    return static_cast<std::uint32_t>(input.Data(buffer, count));
  }

  // A UTF-16 text, or the first bytes of it, then maybe its NUL.
  void FillText(std::uint8_t* buffer, std::uint32_t size, const std::u16string& text) {
    std::uint32_t at = 0;
    for (char16_t c : text) {
      if (at + 2 > size) return;
      nv::WriteLe16(buffer + at, c);
      at += 2;
    }
    if (at + 2 <= size && input.Bool()) nv::WriteLe16(buffer + at, 0);
  }

  // A record of the shape the control returns, its fields from the input; the bytes written.
  std::uint32_t FillRecord(std::uint32_t code, std::uint8_t* out, std::uint32_t size) {
    if (out == nullptr) return 0;
    namespace C = nv::platform::UsbNodeConnectionInformation;
    namespace N = nv::platform::UsbNodeConnectionName;
    namespace D = nv::platform::UsbDescriptorRequest;
    switch (code) {
      case nv::platform::kIoctlUsbGetNodeInformation:
        if (size <= nv::platform::UsbNodeInformation::kNumberOfPorts) return 0;
        out[nv::platform::UsbNodeInformation::kNumberOfPorts] = input.InRange<std::uint8_t>(0, 8);
        return size;
      case nv::platform::kIoctlUsbGetNodeConnectionInformation: {
        if (size < C::kFixedSize) return 0;
        const bool player = input.Bool();
        nv::WriteLe16(out + C::kIdVendor, player ? 0x1234 : input.Integral<std::uint16_t>());
        nv::WriteLe16(out + C::kIdProduct, player ? 0x5678 : input.Integral<std::uint16_t>());
        out[C::kDeviceIsHub] = input.Bool() ? 1 : 0;
        nv::WriteLe32(out + C::kConnectionStatus, input.InRange<std::uint32_t>(0, 3));
        return C::kFixedSize;
      }
      case nv::platform::kIoctlUsbGetNodeConnectionName: {
        if (size < N::kSize) return 0;
        const std::string name = input.String(64);
        const std::uint32_t needed = static_cast<std::uint32_t>(N::kNodeName + 2 * name.size() + 2);
        nv::WriteLe32(out + N::kActualLength, input.Bool() ? needed : input.Integral<std::uint32_t>());
        std::uint32_t at = N::kNodeName;
        for (char c : name) {
          if (at + 2 > size) return at;
          nv::WriteLe16(out + at, static_cast<std::uint8_t>(c));
          at += 2;
        }
        if (at + 2 <= size) {
          nv::WriteLe16(out + at, 0);
          at += 2;
        }
        return at;
      }
      case nv::platform::kIoctlUsbGetDescriptorFromNodeConnection: {
        if (size < D::kData + 2) return 0;
        const std::string text = input.String(size - D::kData - 2);
        out[D::kData] = input.Bool() ? static_cast<std::uint8_t>(text.size()) : input.Integral<std::uint8_t>();
        out[D::kData + 1] = input.Bool() ? nv::host::device::kVendorReplyTag : input.Integral<std::uint8_t>();
        std::memcpy(out + D::kData + 2, text.data(), text.size());
        return static_cast<std::uint32_t>(D::kData + 2 + text.size());
      }
      default:
        return 0;
    }
  }
};

class FuzzedDevices : public nv::platform::IDevices {
 public:
  void Begin(FuzzedDataProvider* input) { answers_.input.Begin(input); }

  // Everything opened during one input must be closed by its end.
  void End() {
    if (!handles_.Empty() || !sets_.Empty()) std::abort();
    answers_.input.End();
  }

  nv::platform::DevInfoSet SetupDiGetClassDevs(const nv::platform::Guid*, std::uint32_t) override {
    if (answers_.input.Integral<std::uint8_t>() == 0xFF) return nv::platform::InvalidHandle();
    nv::platform::DevInfoSet set = reinterpret_cast<nv::platform::DevInfoSet>(nextHandle_++);
    sets_.Insert(set);
    return set;
  }
  bool SetupDiEnumDeviceInfo(nv::platform::DevInfoSet set, std::uint32_t index,
                             nv::platform::DevInfoData* data) override {
    CheckSet(set);
    InputPieces& input = answers_.input;
    if (index >= 16 || !input.Bool()) return false;
    data->devInst = input.Integral<nv::platform::DevInst>();
    data->reserved = index;
    return true;
  }
  bool SetupDiGetDeviceRegistryProperty(nv::platform::DevInfoSet set, const nv::platform::DevInfoData&, std::uint32_t,
                                        std::uint32_t* regType, std::uint8_t* buffer, std::uint32_t bufferSize,
                                        std::uint32_t* requiredSize) override {
    CheckSet(set);
    Answers& answers = answers_;
    const bool ok = answers.input.Bool();
    if (answers.input.Bool())
      answers.FillText(buffer, bufferSize, u"USB\\VID_1234&PID_5678&REV_0100");
    else
      answers.Fill(buffer, bufferSize);
    if (regType != nullptr) *regType = answers.input.Integral<std::uint32_t>();
    if (requiredSize != nullptr) *requiredSize = answers.input.Integral<std::uint32_t>();
    return ok;
  }
  bool SetupDiDestroyDeviceInfoList(nv::platform::DevInfoSet set) override {
    if (!sets_.Erase(set)) std::abort();
    return true;
  }

  std::uint32_t CM_Get_Parent(nv::platform::DevInst* parent, nv::platform::DevInst) override {
    InputPieces& input = answers_.input;
    *parent = input.Integral<nv::platform::DevInst>();
    return input.Bool() ? nv::platform::kCrSuccess : 0x0D;
  }
  std::uint32_t CM_Get_Child(nv::platform::DevInst* child, nv::platform::DevInst) override {
    InputPieces& input = answers_.input;
    *child = input.Integral<nv::platform::DevInst>();
    return input.Bool() ? nv::platform::kCrSuccess : 0x0D;
  }
  std::uint32_t CM_Get_Device_ID(nv::platform::DevInst, char16_t* buffer, std::uint32_t capacity) override {
    Answers& answers = answers_;
    const bool ok = answers.input.Bool();
    // Up to the whole buffer, with or without a NUL: a driver that fills it leaves none.
    if (answers.input.Bool())
      answers.FillText(reinterpret_cast<std::uint8_t*>(buffer), capacity * 2, u"USB\\ROOT_HUB20\\4&2F1A3C&0");
    else
      answers.Fill(reinterpret_cast<std::uint8_t*>(buffer), capacity * 2);
    return ok ? nv::platform::kCrSuccess : 0x1A;
  }

  nv::platform::Handle CreateFile(const char16_t* path, std::uint32_t, std::uint32_t, std::uint32_t,
                                  std::uint32_t) override {
    Touch(path, static_cast<std::uint32_t>(std::char_traits<char16_t>::length(path) * 2));
    if (!answers_.input.Bool()) return nv::platform::InvalidHandle();
    nv::platform::Handle handle = reinterpret_cast<nv::platform::Handle>(nextHandle_++);
    handles_.Insert(handle);
    return handle;
  }
  bool DeviceIoControl(nv::platform::Handle device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                       std::uint32_t outSize, std::uint32_t* bytesReturned) override {
    CheckHandle(device);
    if (in != nullptr) Touch(in, inSize);
    if (out == nullptr && outSize != 0) std::abort();
    Answers& answers = answers_;
    const bool ok = answers.input.Bool();
    auto* bytes = static_cast<std::uint8_t*>(out);
    const std::uint32_t written =
        answers.input.Bool() ? answers.Fill(bytes, outSize) : answers.FillRecord(code, bytes, outSize);
    // A driver may report any count; most report what they wrote.
    *bytesReturned = answers.input.Bool() ? answers.input.Integral<std::uint32_t>() : written;
    return ok;
  }
  bool FlushFileBuffers(nv::platform::Handle device) override {
    CheckHandle(device);
    return answers_.input.Bool();
  }
  bool CloseHandle(nv::platform::Handle device) override {
    if (!handles_.Erase(device)) std::abort();
    return true;
  }

 private:
  void CheckSet(nv::platform::DevInfoSet set) const {
    if (!sets_.Contains(set)) std::abort();
  }
  void CheckHandle(nv::platform::Handle handle) const {
    if (!handles_.Contains(handle)) std::abort();
  }

  Answers answers_;
  std::uintptr_t nextHandle_ = 0x1000;
  OpenList<nv::platform::Handle> handles_;
  OpenList<nv::platform::DevInfoSet> sets_;
};

struct HubWorld {
  explicit HubWorld(nv::sim::SimPC& pc) : pc(pc) {
    // The eject's second proof never comes: a refused eject request is refused.
    watch.arm = [](char16_t) {};
    watch.waitForRemoval = [](std::uint32_t) { return false; };
  }
  nv::sim::SimPC& pc;
  FuzzedDevices devices;
  nv::host::device::RemovalWatch watch;
};

constexpr char16_t kConfiguredId[] = u"VID_1234&PID_5678";
constexpr char16_t kMatchedId[] = u"vid_1234&pid_5678";

HubWorld* theWorld = nullptr;

}  // namespace

// The world is built before the first input: libFuzzer would count the coverage of building it as
// the first input's, and features seen once stay "rare" for good, which its scheduler then scans
// for every feature of every later input.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  theWorld = new HubWorld(nv::fuzz::ThePC());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HubWorld& world = *theWorld;
  FuzzedDataProvider input(data, size);
  world.devices.Begin(&input);

  const nv::host::device::Detection found = nv::host::device::DetectDevice(world.devices, {kConfiguredId});
  // Without a match, go on as if detection had matched, so the rest of the input reaches the hub walk.
  const nv::platform::DevInst node = found.found ? *found.deviceInstance : 7;
  const std::u16string matched = found.found ? found.matchedDeviceId.value_or(u"") : kMatchedId;

  const std::optional<nv::host::device::DeviceVersion> version =
      nv::host::device::ReadDeviceVersion(world.devices, node, matched);
  if (version && version->text.size() > nv::host::device::kVendorRequestBufferSize)
    std::abort();  // the text is taken from inside the request buffer
  nv::host::device::EnterRecoveryMode(world.devices, node, matched);
  nv::host::device::FindDeviceDrive(world.devices, world.pc.registryApi(), world.pc.volumesApi(), node);
  nv::host::device::EjectDevice(world.devices, world.pc.core().syncApi(), u"E:", world.watch);

  world.devices.End();
  return 0;
}
