// fix-crc: the four bytes of dataCrc rewritten in place, and nothing else; on any failure the file stays as it was.
#include "FixCrc.h"

#include <cstring>

#include "ImageInspection.h"
#include "LittleEndian.h"
#include "image/ImageFormat.h"

namespace nv::tools::mi4tool {
namespace img = host::image;
namespace {

// imageEnd takes four bytes, hence the + 4; one read of this length from offset 0 brings in each
// field the fix looks at.
constexpr std::size_t kFieldsEnd = img::kImageEndOffset + 4;  // magic, dataCrc and imageEnd lie below

FixOutcome Result(FixOutcome::Kind kind, std::string message) {
  FixOutcome out;
  out.kind = kind;
  out.message = std::move(message);
  return out;
}

FixOutcome Failed(const FileError& error) {
  return Result(FixOutcome::Kind::Failed, error.Text() + "; nothing changed");
}

}  // namespace

FixOutcome FixDataCrc(IImageFile& file) {
  const std::string& path = file.path();
  const IoResult<std::uint64_t> size = file.Size();
  if (!size.ok()) return Failed(*size.error);
  unsigned char fields[kFieldsEnd] = {};
  const IoResult<std::size_t> got = file.ReadAt(0, fields, sizeof fields);
  if (!got.ok()) return Failed(*got.error);
  if (got.value < 4 || !img::HasMagic(fields))
    return Result(FixOutcome::Kind::NotAnImage,
                   path + ": not an image: it does not begin with the \"ZKOS\" magic; nothing changed");
  if (size.value < img::kHeaderSize)
    return Result(FixOutcome::Kind::NotAnImage, path + ": the file is " + std::to_string(size.value) +
                                                     " bytes, shorter than the 512-byte header; nothing changed");
  const std::uint32_t oldCrc = ReadLe32(fields + img::kDataCrcOffset);
  const std::uint32_t imageEnd = ReadLe32(fields + img::kImageEndOffset);
  if (imageEnd < img::kHeaderSize || imageEnd > size.value)
    return Result(FixOutcome::Kind::NotAnImage,
                   path + ": imageEnd " + std::to_string(imageEnd) +
                       (imageEnd < img::kHeaderSize ? " lies below 512, the end of the header"
                                                    : " lies beyond the end of the file (" +
                                                          std::to_string(size.value) + " bytes)") +
                       "; nothing changed");

  const IoResult<std::uint32_t> crc = StreamCrc(file, img::kHeaderSize, imageEnd);
  if (!crc.ok()) return Failed(*crc.error);
  FixOutcome result;
  result.oldCrc = oldCrc;
  result.newCrc = crc.value;
  if (crc.value == oldCrc) {
    result.kind = FixOutcome::Kind::AlreadyRight;
    result.message = path + ": dataCrc " + Hex32(oldCrc) + " is right already; nothing changed";
    return result;
  }

  // The file is open for this process alone; still, what the CRC was computed for must be what
  // is there now, and the path must still name it.
  const IoResult<std::uint64_t> sizeNow = file.Size();
  if (!sizeNow.ok()) return Failed(*sizeNow.error);
  unsigned char fieldsNow[kFieldsEnd] = {};
  const IoResult<std::size_t> again = file.ReadAt(0, fieldsNow, sizeof fieldsNow);
  if (!again.ok()) return Failed(*again.error);
  if (sizeNow.value != size.value || again.value != got.value || std::memcmp(fields, fieldsNow, sizeof fields) != 0)
    return Result(FixOutcome::Kind::Failed, path + ": the file changed while its CRC was computed; nothing changed");
  if (auto lost = file.CheckStillAtPath()) return Failed(*lost);

  unsigned char bytes[4];
  WriteLe32(bytes, crc.value);
  const IoResult<std::size_t> put = file.WriteAt(img::kDataCrcOffset, bytes, sizeof bytes);
  if (put.value != sizeof bytes) {
    const FileError error = put.error.value_or(FileError{"cannot write", path, "the write stopped short", 0});
    if (put.value == 0) return Failed(error);
    // Part of the field went out (a size limit can cut a write): put the old bytes back.
    const IoResult<std::size_t> undo = file.WriteAt(img::kDataCrcOffset, fields + img::kDataCrcOffset, put.value);
    if (undo.value == put.value)
      return Result(FixOutcome::Kind::Failed, error.Text() + " (after " + std::to_string(put.value) +
                                                   " of 4 bytes, which were put back); nothing changed");
    return Result(FixOutcome::Kind::Failed,
                   error.Text() + ": only " + std::to_string(put.value) +
                       " of the 4 bytes of dataCrc were written and they could not be put back; run fix-crc again");
  }
  if (auto flush = file.Flush())
    return Result(FixOutcome::Kind::Failed, flush->Text() + ": dataCrc was written as " + Hex32(crc.value) +
                                                 ", but the system did not confirm it reached the disk");
  unsigned char check[4] = {};
  const IoResult<std::size_t> back = file.ReadAt(img::kDataCrcOffset, check, sizeof check);
  if (!back.ok() || back.value != sizeof check || std::memcmp(check, bytes, sizeof bytes) != 0)
    return Result(FixOutcome::Kind::Failed, path + ": dataCrc reads back other than written; run fix-crc again");
  result.kind = FixOutcome::Kind::Fixed;
  result.message = path + ": dataCrc " + Hex32(oldCrc) + " -> " + Hex32(crc.value);
  return result;
}

}  // namespace nv::tools::mi4tool
