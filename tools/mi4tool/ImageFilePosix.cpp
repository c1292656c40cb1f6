// The tool's files on POSIX systems: open, pread and pwrite, flock and fcntl locks, fsync, rename.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ImageFile.h"

namespace nv::tools::mi4tool {
namespace {

// For failures that set errno: the text comes from strerror and the number is kept beside it, so
// callers can still test the code, as MakeImage does for EEXIST.
FileError Error(const char* action, const std::string& path, int code) {
  return FileError{action, path, std::strerror(code), code};
}

// For refusals this code decides itself: the caller supplies the reason. The code is an errno
// value that fits, or 0 where no system call failed.
FileError Error(const char* action, const std::string& path, const std::string& reason, int code) {
  return FileError{action, path, reason, code};
}

// The mask drops the file type bits that st_mode also carries, so a regular file's 0100444 prints
// as "0444".
std::string Mode(mode_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

// Owns the descriptor from construction on: the destructor closes it, which also releases the
// flock and fcntl locks taken on it. Copying is deleted because two owners would close the same
// descriptor twice. POSIX drops a process's fcntl locks on a file when it closes any descriptor of
// that file, so a locked file must not be opened and closed a second time elsewhere in the
// process.
class PosixFile : public IImageFile {
 public:
  PosixFile(std::string path, int fd, struct stat opened) : path_(std::move(path)), fd_(fd), opened_(opened) {}
  ~PosixFile() override { ::close(fd_); }
  PosixFile(const PosixFile&) = delete;
  PosixFile& operator=(const PosixFile&) = delete;

  const std::string& path() const override { return path_; }

  // Asks the descriptor, not the path, so the answer is about the opened file even if the path has
  // since come to name another.
  IoResult<std::uint64_t> Size() override {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return {0, Error("cannot read the size of", path_, errno)};
    return {static_cast<std::uint64_t>(st.st_size), std::nullopt};
  }

  // Repeats pread until the request is met, since one call may return less. A short count without
  // an error means the file ended: 20 bytes asked at offset 90 of a 100-byte file give 10, then a
  // pread at 100 returns 0 and the loop stops. On an error the value still says how many bytes
  // arrived before it.
  IoResult<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t bytes) override {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < bytes) {
      const ssize_t n = ::pread(fd_, out + done, bytes - done, static_cast<off_t>(offset + done));
      // A signal interrupted the call before it transferred anything, so the same piece is asked
      // for again.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, Error("cannot read", path_, errno)};
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return {done, std::nullopt};
  }

  // Success means every byte was taken; a partial write is continued from where it stopped. The
  // file may already hold the first bytes when an error is returned, and the value says how many.
  IoResult<std::size_t> WriteAt(std::uint64_t offset, const void* buffer, std::size_t bytes) override {
    std::size_t done = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (done < bytes) {
      const ssize_t n = ::pwrite(fd_, in + done, bytes - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return {done, Error("cannot write", path_, errno)};
      // Unlike in ReadAt, zero is an error here: there is no end of file to reach, and going round
      // again could loop forever.
      if (n == 0) return {done, Error("cannot write", path_, "the system took no more bytes", 0)};
      done += static_cast<std::size_t>(n);
    }
    return {done, std::nullopt};
  }

  std::optional<FileError> Flush() override {
    if (::fsync(fd_) != 0) return Error("cannot flush", path_, errno);
    return std::nullopt;
  }

  // Compares the file the path names now with the one recorded at opening. The answer holds only
  // for the moment of the call.
  std::optional<FileError> CheckStillAtPath() override {
    struct stat now {};
    if (::stat(path_.c_str(), &now) != 0)
      return Error("lost", path_, std::string("it was removed while open (") + std::strerror(errno) + ")", errno);
    // Inode numbers are unique only within one file system, so the device is compared too. The
    // open descriptor keeps the inode from being reused, so an equal pair really is the same file.
    if (now.st_dev != opened_.st_dev || now.st_ino != opened_.st_ino)
      return Error("lost", path_, "the path names another file than the one opened (replaced while open)", 0);
    return std::nullopt;
  }

 private:
  std::string path_;
  int fd_;
  struct stat opened_;
};

// A lock another program holds: flock and fcntl locks are separate on Linux, so both are asked.
std::optional<FileError> TakeExclusiveLocks(int fd, const std::string& path) {
  // LOCK_NB makes a held lock fail at once instead of waiting for the other program. If the fcntl
  // lock below then fails, the flock stays held until the caller closes the descriptor.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before the message strings are built, since later calls may change errno.
    const int code = errno;
    if (code == EWOULDBLOCK)
      return Error("cannot open for exclusive read and write", path,
                   "another program holds a lock on it (flock)", code);
    return Error("cannot lock", path, code);
  }
  // The zeroed l_start and l_len with SEEK_SET mean from byte 0 to the end, however far the file
  // grows. A write lock needs a descriptor open for writing, which Update's O_RDWR gives.
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (::fcntl(fd, F_SETLK, &whole) != 0) {
    const int code = errno;
    // POSIX lets a system report a conflicting lock with either code.
    if (code == EACCES || code == EAGAIN)
      return Error("cannot open for exclusive read and write", path,
                   "another program holds a lock on it (fcntl)", code);
    return Error("cannot lock", path, code);
  }
  return std::nullopt;
}

}  // namespace

// On success result.file holds the open file; otherwise result.error says why and no descriptor is
// left open. Update alone takes the locks and tests the write permissions.
OpenResult OpenImageFile(const std::string& path, OpenMode mode) {
  OpenResult result;
  if (path.empty()) {
    result.error = Error("cannot open", path, "the path is empty", ENOENT);
    return result;
  }
  int flags = O_CLOEXEC;
  switch (mode) {
    case OpenMode::Read: flags |= O_RDONLY; break;
    case OpenMode::Update: flags |= O_RDWR; break;
    // With O_EXCL an existing path fails with EEXIST instead of being opened, which MakeImage uses
    // to try another temporary name. The descriptor is write-only, so ReadAt on such a file fails.
    case OpenMode::Create: flags |= O_WRONLY | O_CREAT | O_EXCL; break;
  }
  const char* action = mode == OpenMode::Update ? "cannot open for exclusive read and write" : "cannot open";
  // A folder opens for reading on Linux, and a pipe would wait for a writer: tell them first.
  struct stat before {};
  // A failing stat is passed over on purpose: open then meets the same path and reports the
  // reason.
  if (mode != OpenMode::Create && ::stat(path.c_str(), &before) == 0 && !S_ISREG(before.st_mode)) {
    const bool folder = S_ISDIR(before.st_mode);
    result.error = Error(action, path, folder ? "it is a directory" : "it is not a regular file", folder ? EISDIR : EINVAL);
    return result;
  }
  // The 0666 counts only when O_CREAT makes the file, and the process umask takes bits away from
  // it.
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) {
    result.error = Error(action, path, errno);
    return result;
  }
  // The path could have changed between stat and open, so the type is tested again on the
  // descriptor itself. This result also becomes the identity that CheckStillAtPath compares with.
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // The error is built before close, which may overwrite errno.
    result.error = Error(action, path, errno);
    ::close(fd);
    return result;
  }
  if (!S_ISREG(st.st_mode)) {
    result.error = Error(action, path, "it is not a regular file", EINVAL);
    ::close(fd);
    return result;
  }
  if (mode == OpenMode::Update) {
    // The read-only attribute, as Windows keeps it: no write permission for anyone. Root could
    // write such a file all the same; Norvane.exe could not.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      result.error = Error(action, path, "it is read-only (mode " + Mode(st.st_mode) + ")", EACCES);
      ::close(fd);
      return result;
    }
    if (auto locked = TakeExclusiveLocks(fd, path)) {
      result.error = *locked;
      ::close(fd);
      return result;
    }
  }
  // From here the object owns the descriptor; every earlier return after the open had to close it
  // by hand.
  result.file = std::make_unique<PosixFile>(path, fd, st);
  return result;
}

bool RemoveFile(const std::string& path) { return ::unlink(path.c_str()) == 0; }

// rename replaces an existing target in one step, so other programs see either the old file or the
// new one. Both paths must lie on the same file system, otherwise it fails.
std::optional<FileError> MoveIntoPlace(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error("cannot put the new file in place of", to, errno);
  return std::nullopt;
}

}  // namespace nv::tools::mi4tool
