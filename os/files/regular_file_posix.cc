#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/files/regular_file.h"

namespace base {
namespace {

// Closes the descriptor on every path out of ReadRegularFile, an exception
// included.
class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  ~FdCloser() { close(fd_); }
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;

 private:
  int fd_;
};

ReadStatus Fail(ReadStatus status, int code, int* err) {
  if (err != nullptr) *err = code;
  return status;
}

}  // namespace

ReadStatus ReadRegularFile(const std::string& path, std::string* bytes, uint64_t max_bytes,
                           int* err) {
  bytes->clear();
  // O_NONBLOCK makes the open of a FIFO return at once instead of waiting for
  // a writer; on a regular file it changes nothing.
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return Fail(ReadStatus::kCannotOpen, errno, err);
  FdCloser closer(fd);

  struct stat info;
  if (fstat(fd, &info) != 0) return Fail(ReadStatus::kCannotOpen, errno, err);
  if (!S_ISREG(info.st_mode)) return Fail(ReadStatus::kNotRegular, EINVAL, err);
  if (static_cast<uint64_t>(info.st_size) > max_bytes) {
    return Fail(ReadStatus::kTooLarge, EFBIG, err);
  }

  // One allocation for the size the file has now; a file that grows while it
  // is read is read on to its end.
  bytes->reserve(static_cast<size_t>(info.st_size));
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(ReadStatus::kReadError, errno, err);
    }
    if (n == 0) return ReadStatus::kOk;
    bytes->append(chunk, static_cast<size_t>(n));
    if (bytes->size() > max_bytes) {
      bytes->clear();
      return Fail(ReadStatus::kTooLarge, EFBIG, err);
    }
  }
}

PathKind KindOfPath(const std::string& path, int* err) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    const int code = errno;
    if (err != nullptr) *err = code;
    return code == ENOENT || code == ENOTDIR ? PathKind::kMissing : PathKind::kUnknown;
  }
  if (err != nullptr) *err = 0;
  return S_ISREG(st.st_mode) ? PathKind::kRegularFile : PathKind::kOther;
}

}  // namespace base
