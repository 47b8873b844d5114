#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "os/files/staged_name.h"
#include "os/files/temporary_claim.h"
#include "os/process/signal_cleanup.h"

namespace base {
namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The random part of a new name. Where the system has no random source to
// give, the clock and the process id stand in: a name taken is only tried
// again, never reused (O_EXCL).
void FillEntropy(unsigned char* bytes, size_t count) {
  if (getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count)) return;
  static unsigned long long counter = 0;
  struct timespec now;
  clock_gettime(CLOCK_REALTIME, &now);
  unsigned long long seed = static_cast<unsigned long long>(now.tv_nsec) ^
                            (static_cast<unsigned long long>(now.tv_sec) << 30) ^
                            (static_cast<unsigned long long>(getpid()) << 20) ^
                            (++counter * 0x9E3779B97F4A7C15ull);
  for (size_t i = 0; i < count; ++i) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    bytes[i] = static_cast<unsigned char>(seed >> 56);
  }
}

bool LockNow(int fd) {
  for (;;) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace

bool ClaimTemporary(int fd, const char* path) {
  if (!LockNow(fd)) {
    // A sweep holds it (EWOULDBLOCK). A file system without flock cannot
    // hold a claim; the file is still this run's, and the sweep leaves such
    // files to the age rule.
    return errno != EWOULDBLOCK;
  }
  struct stat opened, named;
  return fstat(fd, &opened) == 0 && lstat(path, &named) == 0 && SameFile(opened, named);
}

int MakeClaimedTemporary(const std::string& folder, const std::string& output_name,
                         std::string* path, int* slot) {
  // A name another file holds is tried again with new random letters; a
  // sweep can only have got to a name in the moment between its making and
  // its claim. A few tries are plenty for either.
  constexpr int kTries = 16;
  int err = EEXIST;
  for (int attempt = 0; attempt < kTries; ++attempt) {
    unsigned char entropy[kStagedRandomLength];
    FillEntropy(entropy, sizeof entropy);
    *path = folder + "/" + StagedName(output_name, entropy);
    int fd;
    {
      // The name is in the signal table before a signal can end the run.
      ScopedHoldCleanupSignals hold_signals;
      fd = open(path->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
      if (fd >= 0) *slot = RegisterSignalTemporary(*path);
    }
    if (fd < 0) {
      err = errno;
      if (err == EEXIST) continue;
      path->clear();
      errno = err;
      return -1;
    }
    if (ClaimTemporary(fd, path->c_str())) return fd;
    // The sweep that holds it removes it; it is not this run's to touch.
    UnregisterSignalTemporary(slot);
    close(fd);
    err = EAGAIN;
  }
  path->clear();
  errno = err;
  return -1;
}

bool RemoveIfAbandoned(int dir_fd, const char* name) {
  int fd = openat(dir_fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd >= 0) {
    if (LockNow(fd)) {
      // Nobody holds it. While this lock is held no run can claim it, so it
      // is removed if the name still leads to it.
      struct stat locked, named;
      bool removed = fstat(fd, &locked) == 0 &&
                     fstatat(dir_fd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                     SameFile(locked, named) && unlinkat(dir_fd, name, 0) == 0;
      close(fd);
      return removed;
    }
    const bool held = errno == EWOULDBLOCK;
    close(fd);
    if (held) return false;  // a live run's
  }
  // Whose it is cannot be told: only an old one goes.
  struct stat info;
  if (fstatat(dir_fd, name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) {
    return false;
  }
  const time_t now = time(nullptr);
  const time_t changed = info.st_mtime > info.st_ctime ? info.st_mtime : info.st_ctime;
  if (now - changed < kUnprovenAbandonedSeconds) return false;
  return unlinkat(dir_fd, name, 0) == 0;
}

}  // namespace base
