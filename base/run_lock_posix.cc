#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "base/file_error_text.h"
#include "base/run_lock.h"

namespace base {

const char kRunLockName[] = ".hostcfg.lock";

namespace {

// How often a waiting run tries again. Short against any sensible bound, long
// enough that a wait costs next to nothing.
constexpr long kRetryNanoseconds = 50L * 1000 * 1000;

std::atomic<int> g_held_locks{0};

double MonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Opens what the lock is taken on: the lock file, made (owner-only) when
// missing. A folder that takes no new file and has no lock file yet (an
// output folder where only the outputs are writable) is locked itself: a
// folder can be opened read-only and flock()ed like a file. The lock file is
// never followed through a link, so a planted link cannot make the run create
// or lock a file elsewhere.
int OpenLockTarget(const std::string& folder, std::string* error) {
  const std::string path = folder + "/" + kRunLockName;
  const int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  int fd = open(path.c_str(), flags, 0600);
  if (fd < 0 && (errno == EACCES || errno == EPERM || errno == EROFS)) {
    int create_errno = errno;
    // Either the folder takes no new file, or the file exists and may not be
    // written: a read-only descriptor locks as well.
    fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno == ENOENT) {
      fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        *error = DescribeFileError("cannot open", folder, errno);
        return -1;
      }
      return fd;
    }
    if (fd < 0) errno = create_errno;
  }
  if (fd < 0) {
    *error = DescribeFileError("cannot open", path, errno);
    return -1;
  }
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = DescribeFileError("cannot lock", path, EINVAL) + " (not a regular file)";
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

RunLock::RunLock() = default;

RunLock::~RunLock() { Release(); }

bool RunLock::AnyHeld() { return g_held_locks.load() > 0; }

LockStatus RunLock::Acquire(const std::string& folder, int wait_seconds, std::string* error) {
  Release();
  int fd = OpenLockTarget(folder, error);
  if (fd < 0) return LockStatus::kFailed;

  const double deadline = MonotonicSeconds() + (wait_seconds > 0 ? wait_seconds : 0);
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = DescribeFileError("cannot lock", folder + "/" + kRunLockName, errno);
      close(fd);
      return LockStatus::kFailed;
    }
    if (MonotonicSeconds() >= deadline) {
      *error = folder + "/" + kRunLockName;
      close(fd);
      return LockStatus::kTimedOut;
    }
    struct timespec pause = {0, kRetryNanoseconds};
    nanosleep(&pause, nullptr);
  }
  handle_ = fd;
  ++g_held_locks;
  return LockStatus::kLocked;
}

void RunLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the descriptor ends the lock; the lock file stays for the next
  // run (removing it would let two runs lock two different files).
  close(static_cast<int>(handle_));
  handle_ = kNoHandle;
  --g_held_locks;
}

}  // namespace base
