// Reading an input file whole on Windows, only when it is a file on disk: a
// folder, a pipe or a device (CON, NUL, COM1) is refused before any read.
#include <windows.h>

#include <cerrno>
#include <string>

#include "os/files/regular_file.h"
#include "os/system/windows_text.h"

namespace base {
namespace {

ReadStatus Fail(ReadStatus status, int code, int* err) {
  if (err != nullptr) *err = code;
  return status;
}

// The C library's number for the system's error code, for the callers'
// messages.
int ErrnoOf(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() { CloseHandle(h_); }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HANDLE h_;
};

}  // namespace

ReadStatus ReadRegularFile(const std::string& path, std::string* bytes, uint64_t max_bytes,
                           int* err) {
  bytes->clear();
  std::wstring wide;
  if (!SystemNarrowToWide(path, &wide)) return Fail(ReadStatus::kCannotOpen, ENOENT, err);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return Fail(ReadStatus::kNotRegular, EINVAL, err);
  }
  // Writers and renames are let in: the web server's own tools may be
  // replacing a template while it is read, as this tool replaces outputs.
  HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(ReadStatus::kCannotOpen, ErrnoOf(GetLastError()), err);
  HandleCloser closer(h);
  if (GetFileType(h) != FILE_TYPE_DISK) return Fail(ReadStatus::kNotRegular, EINVAL, err);
  LARGE_INTEGER size;
  if (!GetFileSizeEx(h, &size)) return Fail(ReadStatus::kCannotOpen, ErrnoOf(GetLastError()), err);
  if (static_cast<uint64_t>(size.QuadPart) > max_bytes) {
    return Fail(ReadStatus::kTooLarge, EFBIG, err);
  }

  bytes->reserve(static_cast<size_t>(size.QuadPart));
  char chunk[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, chunk, sizeof chunk, &n, nullptr)) {
      return Fail(ReadStatus::kReadError, ErrnoOf(GetLastError()), err);
    }
    if (n == 0) return ReadStatus::kOk;
    bytes->append(chunk, n);
    if (bytes->size() > max_bytes) {
      bytes->clear();
      return Fail(ReadStatus::kTooLarge, EFBIG, err);
    }
  }
}

PathKind KindOfPath(const std::string& path, int* err) {
  std::wstring wide;
  DWORD attributes = INVALID_FILE_ATTRIBUTES;
  DWORD code = ERROR_INVALID_NAME;
  if (SystemNarrowToWide(path, &wide)) {
    attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) code = GetLastError();
  }
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const int e = ErrnoOf(code);
    if (err != nullptr) *err = e;
    return e == ENOENT ? PathKind::kMissing : PathKind::kUnknown;
  }
  if (err != nullptr) *err = 0;
  // A device name (NUL, CON) has no attributes of a file on disk, and only
  // a file on disk is read (ReadRegularFile).
  const DWORD not_a_file = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  return (attributes & not_a_file) ? PathKind::kOther : PathKind::kRegularFile;
}

}  // namespace base
