// Helpers for the device side's tests: a temporary folder, image files, and hub calls as the engine makes them.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LittleEndian.h"
#include "SimPC.h"
#include "TestFolder.h"
#include "UsbIoctl.h"

namespace nv::tests {

// A simulated PC whose files live in the given store.
inline sim::SimPC::Options InStore(sim::FileStoreKind kind) {
  sim::SimPC::Options options;
  options.files = kind;
  return options;
}

// Bitwise CRC-32 with the reflected polynomial 0xEDB88320, but starting from 0 and without a final
// inversion, so its values differ from those of the common zip CRC-32. Empty input gives 0, and
// leading zero bytes leave the value at 0.
inline std::uint32_t Crc(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
  }
  return crc;
}

// A well-formed image: header, version block, some body; the CRC covers [512, size).
inline std::vector<std::uint8_t> MakeImage(const std::string& version, const std::string& build,
                                           std::size_t size = 1024) {
  std::vector<std::uint8_t> bytes(size, 0);
  std::memcpy(bytes.data(), "ZKOS", 4);
  // Neither copy checks bounds, so size must reach past the end of the build text. A version over
  // 52 bytes would run into the build field at 628, and a build text over 120 bytes would lose its
  // tail to the body fill from 748.
  std::memcpy(&bytes[576], version.data(), version.size());
  std::memcpy(&bytes[628], build.data(), build.size());
  // The byte pattern repeats every 256 bytes; the first one, at 748, is 5236 cut to 0x74.
  for (std::size_t i = 748; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  nv::WriteLe32(&bytes[20], static_cast<std::uint32_t>(size));
  // The CRC comes after the texts and the body because it covers them; the fields at 12 and 20 lie
  // below 512 and do not affect it. With the default size it runs over 512 bytes.
  nv::WriteLe32(&bytes[12], Crc(bytes.data() + 512, size - 512));
  return bytes;
}

inline void WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

// Both helpers convert unit by unit without decoding, so they hold for ASCII only.
inline std::u16string U(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }
inline std::string A(const std::u16string& text) { return std::string(text.begin(), text.end()); }

// An open hub, and its controls with the engine's buffer sizes.
class HubClient {
 public:
  // The name comes without the device prefix, which is added here. A failed open is not reported
  // by the constructor; check open() before sending controls.
  HubClient(platform::IDevices& devices, const std::u16string& name)
      : devices_(devices), handle_(devices.CreateFile((u"\\\\.\\" + name).c_str(), platform::kGenericWrite,
                                                       platform::kFileShareWrite, platform::kOpenExisting, 0)) {}
  ~HubClient() {
    if (platform::IsValid(handle_)) devices_.CloseHandle(handle_);
  }
  bool open() const { return platform::IsValid(handle_); }

  // One buffer serves as request and reply, so the answer may overwrite the port written into it.
  // Its size at the call is both the input and the output length.
  bool Control(std::uint32_t code, std::vector<std::uint8_t>& buffer, std::uint32_t* returned) {
    return devices_.DeviceIoControl(handle_, code, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                    buffer.data(), static_cast<std::uint32_t>(buffer.size()), returned);
  }
  bool NodeInformation(std::vector<std::uint8_t>& out, std::uint32_t* returned) {
    out.assign(platform::UsbNodeInformation::kSize, 0);
    return Control(platform::kIoctlUsbGetNodeInformation, out, returned);
  }
  bool Connection(std::uint32_t port, std::vector<std::uint8_t>& out, std::uint32_t* returned,
                  std::size_t size = platform::UsbNodeConnectionInformation::kSizeWith30Pipes) {
    out.assign(size, 0);
    // A buffer under 4 bytes has no room for the port, so it is sent as zeros instead of being
    // written past its end.
    if (size >= 4) nv::WriteLe32(out.data(), port);
    return Control(platform::kIoctlUsbGetNodeConnectionInformation, out, returned);
  }
  bool Name(std::uint32_t port, std::size_t size, std::vector<std::uint8_t>& out, std::uint32_t* returned) {
    out.assign(size, 0);
    // Unlike Connection, this writes the port unconditionally, so size must be at least 4.
    nv::WriteLe32(out.data(), port);
    return Control(platform::kIoctlUsbGetNodeConnectionName, out, returned);
  }
  // The engine's request: 534 bytes, wValue type << 8 | index, wLength 522.
  bool Descriptor(std::uint32_t port, std::uint8_t type, std::uint8_t index, std::vector<std::uint8_t>& out,
                  std::uint32_t* returned) {
    out.assign(534, 0);
    nv::WriteLe32(&out[platform::UsbDescriptorRequest::kConnectionIndex], port);
    // Type 3 with index 2 gives 0x0302. The 522 bytes asked for below are what remains of the 534
    // after the 12-byte request header.
    nv::WriteLe16(&out[platform::UsbDescriptorRequest::kWValue], static_cast<std::uint16_t>(type << 8 | index));
    nv::WriteLe16(&out[platform::UsbDescriptorRequest::kWLength], 522);
    return Control(platform::kIoctlUsbGetDescriptorFromNodeConnection, out, returned);
  }

 private:
  platform::IDevices& devices_;
  platform::Handle handle_;
};

inline std::u16string RootHubName() { return sim::SimUsb::HubInterfacePath(sim::kStandardRootHubId); }

}  // namespace nv::tests
