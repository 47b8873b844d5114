#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/process/run_lock.h"
#include "os/system/file_error_text.h"

namespace base {

namespace {

// How often a waiting run tries again. Short against any sensible bound, long
// enough that a wait costs next to nothing.
constexpr long kRetryNanoseconds = 50L * 1000 * 1000;

// How often a lock file that was replaced while it was being locked is
// opened and locked anew before the run gives up. Only someone removing the
// file over and over could use them all.
constexpr int kMaxReopens = 20;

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
int OpenLockTarget(const std::string& folder, const std::string& path, bool* folder_locked,
                   std::string* error) {
  *folder_locked = false;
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
      *folder_locked = true;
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

// True when the locked `fd` is what the folder's lock is taken on now: the
// file named kRunLockName, or, for a folder locked itself, still that folder
// and still no lock file in it (a run that came later would lock the file).
bool StillNamed(int fd, const std::string& folder, const std::string& path, bool folder_locked) {
  struct stat locked, named;
  if (fstat(fd, &locked) != 0) return false;
  if (folder_locked) {
    return lstat(path.c_str(), &named) != 0 && errno == ENOENT &&
           stat(folder.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
           named.st_ino == locked.st_ino;
  }
  return lstat(path.c_str(), &named) == 0 && named.st_dev == locked.st_dev &&
         named.st_ino == locked.st_ino;
}

}  // namespace

LockStatus RunLock::Acquire(const std::string& folder, int wait_seconds, std::string* error) {
  Release();
  const std::string path = folder + "/" + kRunLockName;
  const double deadline = MonotonicSeconds() + (wait_seconds > 0 ? wait_seconds : 0);
  for (int reopens = 0;; ++reopens) {
    bool folder_locked;
    int fd = OpenLockTarget(folder, path, &folder_locked, error);
    if (fd < 0) return LockStatus::kFailed;
    for (;;) {
      if (flock(fd, LOCK_EX | LOCK_NB) == 0) break;
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK) {
        *error = DescribeFileError("cannot lock", path, errno);
        close(fd);
        return LockStatus::kFailed;
      }
      if (MonotonicSeconds() >= deadline) {
        *error = path;
        close(fd);
        return LockStatus::kTimedOut;
      }
      struct timespec pause = {0, kRetryNanoseconds};
      nanosleep(&pause, nullptr);
    }
    // The file may have been removed or replaced while this run waited on
    // it; a lock on it would then exclude nobody.
    if (StillNamed(fd, folder, path, folder_locked)) {
      handle_ = fd;
      folder_ = folder;
      path_ = path;
      folder_locked_ = folder_locked;
      CountHeld(+1);
      return LockStatus::kLocked;
    }
    close(fd);
    if (reopens >= kMaxReopens) {
      *error = "cannot lock " + path + ": it was replaced each time it was locked";
      return LockStatus::kFailed;
    }
  }
}

bool RunLock::Lost() const {
  if (handle_ == kNoHandle) return false;
  return !StillNamed(static_cast<int>(handle_), folder_, path_, folder_locked_);
}

void RunLock::Release() {
  if (handle_ == kNoHandle) return;
  // Closing the descriptor ends the lock; the lock file stays for the next
  // run (removing it would let two runs lock two different files).
  close(static_cast<int>(handle_));
  handle_ = kNoHandle;
  CountHeld(-1);
}

}  // namespace base
