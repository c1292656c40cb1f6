// The tool's files on Windows: CreateFileW with the host's share rules, ReadFile and WriteFile at offsets, MoveFileExW.
#include "ImageFile.h"
#include "WindowsGate.h"

#include <algorithm>
#include <string>

namespace nv::tools::mi4tool {
namespace {

// Converts in two calls: the first, without a buffer, returns the length needed, and the second
// fills the string. The length is passed explicitly, so no terminating NUL is counted. Empty text
// returns early because the system call rejects a length of 0.
std::wstring Wide(const std::string& utf8) {
  if (utf8.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// The reverse of Wide, with the same two calls. The length is a parameter because the caller
// already has it from FormatMessageW.
std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, length, out.data(), n, nullptr, nullptr);
  return out;
}

// Turns a system error code into one line that can stand inside a longer message. Where the system
// has no text, the number itself serves, as in "error 1234".
std::string SystemText(DWORD code) {
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the function allocates the text and stores its address, so the buffer
  // argument is really a pointer to the pointer, hence the cast. IGNORE_INSERTS leaves
  // placeholders such as %1 alone; without it the call would look for arguments that are not
  // passed.
  const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out = n > 0 ? Utf8(text, static_cast<int>(n)) : std::string();
  // The buffer came from the system's local heap, so LocalFree must release it. The text was
  // copied into out before this.
  if (text) ::LocalFree(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == ' ')) out.pop_back();
  if (out.empty()) out = "error " + std::to_string(code);
  return out;
}

FileError Error(const char* action, const std::string& path, DWORD code) {
  return FileError{action, path, SystemText(code), static_cast<int>(code)};
}

// Splits the offset into the two 32-bit halves the structure wants: 0x100000200 becomes Offset
// 0x200 and OffsetHigh 1. The handles here are opened without FILE_FLAG_OVERLAPPED, so the calls
// still finish before they return and the structure only supplies the position.
OVERLAPPED At(std::uint64_t offset) {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

// Owns the handle and closes it on destruction, which also ends the sharing limits set at opening.
// Copying is deleted so that the handle is closed once.
class Win32File : public IImageFile {
 public:
  Win32File(std::string path, HANDLE file) : path_(std::move(path)), file_(file) {}
  ~Win32File() override { ::CloseHandle(file_); }
  Win32File(const Win32File&) = delete;
  Win32File& operator=(const Win32File&) = delete;

  const std::string& path() const override { return path_; }

  IoResult<std::uint64_t> Size() override {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(file_, &size)) return {0, Error("cannot read the size of", path_, ::GetLastError())};
    return {static_cast<std::uint64_t>(size.QuadPart), std::nullopt};
  }

  // Keeps the same contract as the POSIX reader: a short count without an error means the end of
  // the file, and an error comes with the number of bytes read before it.
  IoResult<std::size_t> ReadAt(std::uint64_t offset, void* buffer, std::size_t bytes) override {
    std::size_t done = 0;
    auto* out = static_cast<unsigned char*>(buffer);
    while (done < bytes) {
      OVERLAPPED at = At(offset + done);
      // ReadFile takes a 32-bit count, so a larger request is cut into pieces of at most 1 GiB:
      // 2.5 GiB takes calls of 1, 1 and 0.5 GiB. Without the limit the cast would drop the high
      // bits.
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes - done, 1u << 30));
      DWORD got = 0;
      if (!::ReadFile(file_, out + done, ask, &got, &at)) {
        const DWORD code = ::GetLastError();
        // A read at or past the end with an explicit offset fails with this code instead of
        // returning zero bytes. It is the normal end of the file, so the bytes gathered so far are
        // returned without an error.
        if (code == ERROR_HANDLE_EOF) break;
        return {done, Error("cannot read", path_, code)};
      }
      if (got == 0) break;
      done += got;
    }
    return {done, std::nullopt};
  }

  IoResult<std::size_t> WriteAt(std::uint64_t offset, const void* buffer, std::size_t bytes) override {
    std::size_t done = 0;
    const auto* in = static_cast<const unsigned char*>(buffer);
    while (done < bytes) {
      OVERLAPPED at = At(offset + done);
      const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes - done, 1u << 30));
      DWORD put = 0;
      if (!::WriteFile(file_, in + done, ask, &put, &at)) return {done, Error("cannot write", path_, ::GetLastError())};
      // No progress and no system error: reported with code 0, because repeating the same write
      // might never end.
      if (put == 0) return {done, FileError{"cannot write", path_, "the system took no more bytes", 0}};
      done += put;
    }
    return {done, std::nullopt};
  }

  // FlushFileBuffers needs a handle with write access, so this works for Update and Create but
  // returns an error for a file opened with Read.
  std::optional<FileError> Flush() override {
    if (!::FlushFileBuffers(file_)) return Error("cannot flush", path_, ::GetLastError());
    return std::nullopt;
  }

  // Without FILE_SHARE_DELETE nobody can remove or rename the file while it is open here; a
  // file opened for reading may go, but nothing is written through such a handle.
  std::optional<FileError> CheckStillAtPath() override { return std::nullopt; }

 private:
  std::string path_;
  HANDLE file_;
};

}  // namespace

OpenResult OpenImageFile(const std::string& path, OpenMode mode) {
  OpenResult result;
  const char* action = mode == OpenMode::Update ? "cannot open for exclusive read and write" : "cannot open";
  if (path.empty()) {
    result.error = FileError{action, path, "the path is empty", static_cast<int>(ERROR_PATH_NOT_FOUND)};
    return result;
  }
  const std::wstring wide = Wide(path);
  // Create skips these questions: CREATE_NEW refuses an existing path by itself.
  if (mode != OpenMode::Create) {
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would
    // pass for a folder. When the attributes cannot be read, CreateFileW below gives the reason.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      result.error = FileError{action, path, "it is a folder", static_cast<int>(ERROR_ACCESS_DENIED)};
      return result;
    }
    // The attribute is the file's own refusal; asked first, since a privileged Wine lets the
    // open itself pass.
    if (mode == OpenMode::Update && attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY)) {
      result.error = FileError{action, path, "it is read-only (the read-only attribute is set)",
                               static_cast<int>(ERROR_ACCESS_DENIED)};
      return result;
    }
  }
  // These starting values are the ones for Read, whose case changes nothing. Other programs may
  // read and write the file meanwhile.
  DWORD access = GENERIC_READ, share = FILE_SHARE_READ | FILE_SHARE_WRITE, disposition = OPEN_EXISTING;
  switch (mode) {
    case OpenMode::Read: break;
    case OpenMode::Update:
      access = GENERIC_READ | GENERIC_WRITE;
      // Sharing nothing takes the place of the POSIX locks: the open fails if another program
      // already has the file open for reading or writing, and others are kept out until the handle
      // closes.
      share = 0;
      break;
    case OpenMode::Create:
      access = GENERIC_WRITE;
      share = 0;
      // Fails with ERROR_FILE_EXISTS when the path is taken, the 80 that MakeImage answers with
      // another name.
      disposition = CREATE_NEW;
      break;
  }
  HANDLE file = ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // Kept before anything else runs, since building the message makes system calls that can
    // replace the last error.
    const DWORD code = ::GetLastError();
    result.error = Error(action, path, code);
    if (code == ERROR_SHARING_VIOLATION)
      result.error.reason += " (another program has it open)";
    return result;
  }
  result.file = std::make_unique<Win32File>(path, file);
  return result;
}

bool RemoveFile(const std::string& path) { return ::DeleteFileW(Wide(path).c_str()) != 0; }

// Replaces an existing target, and with WRITE_THROUGH returns only once the move has reached the
// disk. Copying is not allowed by the flags, so a move to another volume fails. A handle that
// still has the source open without delete sharing blocks it.
std::optional<FileError> MoveIntoPlace(const std::string& from, const std::string& to) {
  if (!::MoveFileExW(Wide(from).c_str(), Wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return Error("cannot put the new file in place of", to, ::GetLastError());
  return std::nullopt;
}

}  // namespace nv::tools::mi4tool
