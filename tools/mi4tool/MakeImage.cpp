// make: a new image written piece by piece into a file beside the output, which then takes the output's place.
#include "MakeImage.h"

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "ImageFile.h"
#include "ImageInspection.h"
#include "LittleEndian.h"
#include "image/ImageBuilder.h"
#include "image/ImageCrc32.h"
#include "image/ImageFormat.h"

namespace nv::tools::mi4tool {
namespace img = host::image;
namespace {

MakeOutcome Outcome(MakeOutcome::Kind kind, std::string message) {
  MakeOutcome out;
  out.kind = kind;
  out.message = std::move(message);
  return out;
}

// A text as long as its slot is refused too, because one byte must stay for the NUL: a 16-byte
// slot takes 15 bytes. Returns nothing when the text fits.
std::optional<std::string> SlotProblem(const std::string& text, std::size_t slotSize, const char* name) {
  if (text.size() < slotSize) return std::nullopt;
  return std::string(name) + " is " + std::to_string(text.size()) + " bytes; at most " +
         std::to_string(slotSize - 1) + " fit its slot";
}

// Clearing the whole slot first removes any filler bytes, so the text ends with a NUL and zeros
// follow it. The text must already have passed SlotProblem, since the copy does not check its
// length.
void PutText(unsigned char* block, std::size_t slot, std::size_t slotSize, const std::string& text) {
  std::memset(block + slot, 0, slotSize);
  std::memcpy(block + slot, text.data(), text.size());
}

// Writes the bytes in order, keeping the CRC of what lies from 512 on.
class Writer {
 public:
  // Keeps only a reference, so the file must outlive the writer.
  explicit Writer(IImageFile& file) : file_(file) {}
  std::optional<FileError> Put(const unsigned char* bytes, std::size_t n) {
    const IoResult<std::size_t> put = file_.WriteAt(at_, bytes, n);
    // A short count is a failure even if the file gave no error of its own. Position and CRC then
    // stay as they were, and the writer should not be used further.
    if (put.value != n) return put.error.value_or(FileError{"cannot write", file_.path(), "the write stopped short", 0});
    // How many of these bytes still belong to the header and stay out of the CRC. For the 512-byte
    // header at position 0 this is 512, which is not below n, so nothing is added; from position
    // 512 on it is 0 and all bytes count.
    const std::uint64_t bodyStart = at_ < img::kHeaderSize ? img::kHeaderSize - at_ : 0;
    if (bodyStart < n) crc_ = img::ImageCrc32Update(crc_, bytes + bodyStart, n - bodyStart);
    at_ += n;
    return std::nullopt;
  }
  std::uint32_t crc() const { return crc_; }

 private:
  IImageFile& file_;
  std::uint64_t at_ = 0;
  std::uint32_t crc_ = 0;
};

// Writes header, version block and the rest in order, then goes back to put the CRC in the header,
// so the body never has to be held in memory. bodySize counts the version block, and the caller
// must have checked its limits and the text lengths.
std::optional<FileError> WriteImage(IImageFile& out, const MakeRequest& request, std::uint64_t bodySize,
                                    IImageFile* bodyFile, std::uint32_t& crc) {
  std::vector<unsigned char> chunk(kChunkSize);
  Writer writer(out);
  unsigned char header[img::kHeaderSize] = {};
  std::memcpy(header + img::kMagicOffset, img::kMagic, sizeof img::kMagic);
  // imageEnd is an offset from the start of the file, so a body of 1000 bytes gives 1512. The
  // field has 32 bits, and the caller's limit on bodySize guards this cast. The CRC field stays
  // zero for now.
  WriteLe32(header + img::kImageEndOffset, static_cast<std::uint32_t>(img::kHeaderSize + bodySize));
  if (auto e = writer.Put(header, sizeof header)) return e;

  unsigned char block[img::kVersionBlockSize] = {};
  // One filler runs through the block and on into the body, so the bytes depend on the seed and on
  // how many were drawn before. Changing the order or number of Next calls changes the images made
  // from a given seed.
  img::SampleFiller filler(request.seed);
  // With a body file the parts of the block outside the texts stay zero; otherwise they get
  // filler, which the texts then overwrite in their slots.
  if (!bodyFile)
    for (unsigned char& b : block) b = filler.Next();
  PutText(block, img::kVersionTextSlot, img::kVersionTextSize, request.versionText);
  PutText(block, img::kBuildDateSlot, img::kBuildDateSize, request.buildDate);
  PutText(block, img::kBuildTextSlot, img::kBuildTextSize, request.buildText);
  if (auto e = writer.Put(block, sizeof block)) return e;

  // done counts body bytes and starts after the version block just written. The body file holds
  // only what follows that block, so its offset is done less the block's size and begins at 0.
  for (std::uint64_t done = img::kVersionBlockSize; done < bodySize;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), bodySize - done));
    if (bodyFile) {
      const IoResult<std::size_t> got = bodyFile->ReadAt(done - img::kVersionBlockSize, chunk.data(), n);
      if (!got.ok()) return got.error;
      // The size was measured before writing and is already in the header, so a file that shrank
      // since then cannot be completed. Bytes added to it meanwhile are not read.
      if (got.value != n)
        return FileError{"cannot read", bodyFile->path(), "the file became shorter while it was read", 0};
    } else {
      for (std::size_t i = 0; i < n; ++i) chunk[i] = filler.Next();
    }
    if (auto e = writer.Put(chunk.data(), n)) return e;
    done += n;
  }
  crc = writer.crc();
  unsigned char crcBytes[4];
  WriteLe32(crcBytes, crc);
  // Goes straight to the file, not through the writer, which would append it at the end. The field
  // lies in the header, outside the checked range, so filling it in does not change the CRC.
  const IoResult<std::size_t> put = out.WriteAt(img::kDataCrcOffset, crcBytes, sizeof crcBytes);
  if (put.value != sizeof crcBytes)
    return put.error.value_or(FileError{"cannot write", out.path(), "the write stopped short", 0});
  // The data must be on the disk before the caller renames the file; otherwise a crash could leave
  // the final name on incomplete contents.
  return out.Flush();
}

}  // namespace

// Checks everything it can before creating a file, so a refusal leaves nothing behind. Refused
// means the request itself is unacceptable, Failed that a file operation went wrong.
MakeOutcome MakeImage(const MakeRequest& request) {
  for (auto problem : {SlotProblem(request.versionText, img::kVersionTextSize, "the version text"),
                       SlotProblem(request.buildDate, img::kBuildDateSize, "the build date"),
                       SlotProblem(request.buildText, img::kBuildTextSize, "the build text")})
    if (problem) return Outcome(MakeOutcome::Kind::Refused, *problem + "; nothing written");
  std::vector<std::string> problems = VersionTextProblems(request.versionText, request.buildDate, request.buildText);
  // force lifts only these objections; a text too long for its slot or a body size out of range is
  // refused regardless.
  if (!problems.empty() && !request.force)
    return Outcome(MakeOutcome::Kind::Refused, problems.front() + "; nothing written (--force builds it anyway)");

  std::unique_ptr<IImageFile> body;
  std::uint64_t bodySize = request.bodySize.value_or(kDefaultBodySize);
  // The lower limit is there because the body begins with the version block, which is written
  // whole.
  if (bodySize < img::kVersionBlockSize || bodySize > kMaximumBodySize)
    return Outcome(MakeOutcome::Kind::Refused, "a body of " + std::to_string(bodySize) + " bytes: it holds " +
                                                   std::to_string(img::kVersionBlockSize) + " to " +
                                                   std::to_string(kMaximumBodySize) + "; nothing written");
  if (request.bodyFile) {
    OpenResult opened = OpenImageFile(*request.bodyFile, OpenMode::Read);
    if (!opened.file) return Outcome(MakeOutcome::Kind::Failed, opened.error.Text() + "; nothing written");
    body = std::move(opened.file);
    const IoResult<std::uint64_t> size = body->Size();
    if (!size.ok()) return Outcome(MakeOutcome::Kind::Failed, size.error->Text() + "; nothing written");
    // The block's size is taken from the limit instead of added to the file's size, so the
    // comparison cannot overflow. The sum below then stays within the limit.
    if (size.value > kMaximumBodySize - img::kVersionBlockSize)
      return Outcome(MakeOutcome::Kind::Refused,
                     "the body file " + *request.bodyFile + " is " + std::to_string(size.value) +
                         " bytes, too large: after the version block an image holds at most " +
                         std::to_string(kMaximumBodySize - img::kVersionBlockSize) + "; nothing written");
    bodySize = img::kVersionBlockSize + size.value;
  }

  // Written beside the output, so a failure leaves a file already there untouched.
  std::string temporary;
  OpenResult created;
  std::random_device random;
  // Tries up to 16 random names, and only while the failure is that the name is taken. Any other
  // error, such as a missing folder, would be the same for each name, so it ends the loop and is
  // reported.
  for (int attempt = 0; attempt < 16 && !created.file; ++attempt) {
    temporary = request.output + ".partial-" + std::to_string(random() % 1000000);
    created = OpenImageFile(temporary, OpenMode::Create);
    if (!created.file && created.error.code != EEXIST && created.error.code != 80 /* ERROR_FILE_EXISTS */) break;
  }
  if (!created.file) return Outcome(MakeOutcome::Kind::Failed, created.error.Text() + "; nothing written");

  std::uint32_t crc = 0;
  std::optional<FileError> error = WriteImage(*created.file, request, bodySize, body.get(), crc);
  // Closed before the move: on Windows the file was opened without sharing, and the open handle
  // would block the rename.
  created.file.reset();
  // The move runs only after a complete and flushed write, so the output name never stands for a
  // half-written image.
  if (!error) error = MoveIntoPlace(temporary, request.output);
  if (error) {
    // Covers a failed write and a failed move alike, and its own result is ignored so that the
    // first error is the one reported.
    RemoveFile(temporary);
    return Outcome(MakeOutcome::Kind::Failed, error->Text() + "; " + request.output + " is as it was");
  }
  MakeOutcome made;
  made.kind = MakeOutcome::Kind::Made;
  // Only a forced build gets here with problems, and they are passed on as notes.
  made.notes = std::move(problems);
  made.size = img::kHeaderSize + bodySize;
  made.dataCrc = crc;
  return made;
}

}  // namespace nv::tools::mi4tool
