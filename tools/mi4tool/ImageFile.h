// The files mi4tool reads and writes: opened by path, read and written at offsets, errors with the system's reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace nv::tools::mi4tool {

// What went wrong with a file: what was tried, on which file, and the system's own reason.
struct FileError {
  std::string action;  // "cannot open", "cannot read", ...
  std::string path;
  std::string reason;  // the system's text ("No such file or directory", "Access is denied.")
  int code = 0;        // errno, or the Windows error number

  // "cannot open fw.mi4: No such file or directory"
  std::string Text() const;
};

template <class T>
struct IoResult {
  T value{};
  std::optional<FileError> error;
  bool ok() const { return !error; }
};

// An open file, reached only by offset. The tool's logic works through this, so tests can put a
// file in its place that fails at any step.
class IImageFile {
 public:
  virtual ~IImageFile() = default;
  virtual const std::string& path() const = 0;
  // The size now (another program may have changed it since the open).
  virtual IoResult<std::uint64_t> Size() = 0;
  // Up to bytes from offset; fewer only where the file ends.
  virtual IoResult<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t bytes) = 0;
  // The bytes written; fewer when the system stopped part way (a size limit, a full disk).
  virtual IoResult<std::size_t> WriteAt(std::uint64_t offset, const void* buffer, std::size_t bytes) = 0;
  // Hands what was written to the disk.
  virtual std::optional<FileError> Flush() = 0;
  // Fails when the path no longer names this file: removed or replaced since the open.
  virtual std::optional<FileError> CheckStillAtPath() = 0;
};

enum class OpenMode {
  Read,    // reading; others may read and write meanwhile
  Update,  // read and write of an existing file, for this process alone, as Norvane.exe opens an
           // image: refused for a read-only file, one another program holds open (Windows) or
           // holds a lock on (flock or fcntl, elsewhere); never created, never truncated
  Create,  // a new file for writing; refused when the path exists
};

struct OpenResult {
  std::unique_ptr<IImageFile> file;
  FileError error;  // when file is null
};

OpenResult OpenImageFile(const std::string& path, OpenMode mode);

// Removes a file; false when it could not be removed.
bool RemoveFile(const std::string& path);
// Puts from in the place of to, replacing a file there in one step.
std::optional<FileError> MoveIntoPlace(const std::string& from, const std::string& to);

}  // namespace nv::tools::mi4tool
