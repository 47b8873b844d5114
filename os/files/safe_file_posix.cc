#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "os/files/safe_file.h"
#include "os/files/staged_name.h"
#include "os/files/temporary_claim.h"
#include "os/process/run_lock.h"
#include "os/process/signal_cleanup.h"
#include "os/system/file_error_text.h"
#include "os/system/system_paths.h"

namespace base {
namespace {

FileOps g_ops = RealFileOps();

// Symbolic links followed before giving up, as the kernel does.
constexpr int kMaxLinkHops = 40;

FileError IoError(const std::string& what, const std::string& path, int err) {
  return FileError{FileError::Kind::kIo, DescribeFileError(what, path, err)};
}

std::string Basename(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// ---------------------------------------------------------------------------
// Links.

// A world-writable sticky folder lets anyone plant a name in it. A link there
// is followed only when it belongs to this process's user or to the folder's
// owner, the rule the kernel applies itself where protected_symlinks is on.
bool LinkIsTrusted(const std::string& link, const struct stat& link_info, FileError* error) {
  const std::string folder = FolderOfPath(link);
  struct stat folder_info;
  if (stat(folder.c_str(), &folder_info) != 0) return true;  // the open will say why
  const bool shared = (folder_info.st_mode & S_ISVTX) && (folder_info.st_mode & S_IWOTH);
  if (!shared || link_info.st_uid == geteuid() || link_info.st_uid == folder_info.st_uid) {
    return true;
  }
  *error = FileError{FileError::Kind::kUntrustedLink,
                     "not following " + link + ": a link owned by uid " +
                         std::to_string(link_info.st_uid) + " in the shared folder " + folder};
  return false;
}

// Follows symbolic links to the file that is to be replaced, so the link
// itself stays a link. A link to a missing file gives the missing file.
bool ResolveLinks(std::string path, std::string* resolved, FileError* error) {
  for (int hops = 0; hops < kMaxLinkHops; ++hops) {
    struct stat info;
    if (lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *resolved = path;
      return true;
    }
    if (!LinkIsTrusted(path, info, error)) return false;
    std::vector<char> target(info.st_size > 0 ? info.st_size + 1 : PATH_MAX);
    ssize_t n = readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) {
      *error = IoError("cannot read link", path, n < 0 ? errno : ENAMETOOLONG);
      return false;
    }
    std::string next(target.data(), n);
    path = next[0] == '/' ? next : FolderOfPath(path) + "/" + next;
  }
  *error = IoError("cannot follow", path, ELOOP);
  return false;
}

// ---------------------------------------------------------------------------
// Writing.

// Writes all of `bytes` at the file's current offset, going on after short
// writes and interruptions.
bool WriteAll(int fd, std::string_view bytes, int* err) {
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = g_ops.write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (n == 0) {
      *err = EIO;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, std::string* out) {
  char chunk[65536];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    out->append(chunk, static_cast<size_t>(n));
  }
}

// Puts `bytes` in place of what the open file holds: write from the start,
// cut to length, sync.
bool OverwriteOpenFile(int fd, std::string_view bytes, int* err) {
  if (lseek(fd, 0, SEEK_SET) < 0) {
    *err = errno;
    return false;
  }
  if (!WriteAll(fd, bytes, err)) return false;
  if (ftruncate(fd, static_cast<off_t>(bytes.size())) != 0 || g_ops.fsync(fd) != 0) {
    *err = errno;
    return false;
  }
  return true;
}

// The fallback where no new file can take the output's name: the output is
// overwritten where it stands. The old bytes are read first so that a failed
// write can put them back. SIGTERM and the like wait until the write is done:
// ending part-way would leave the output cut short.
bool WriteInPlace(const std::string& path, std::string_view bytes, std::string* error) {
  ScopedHoldCleanupSignals hold_signals;
  std::string old_bytes;
  bool have_old = false;
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) {
    have_old = ReadAll(fd, &old_bytes);
  } else if (errno == EACCES) {
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  }
  if (fd < 0) {
    *error = DescribeFileError("cannot open", path, errno);
    return false;
  }
  int err = 0;
  if (!OverwriteOpenFile(fd, bytes, &err)) {
    if (have_old) {
      int ignored;
      OverwriteOpenFile(fd, old_bytes, &ignored);
    }
    close(fd);
    *error = DescribeFileError("cannot write", path, err);
    return false;
  }
  if (close(fd) != 0) {
    *error = DescribeFileError("cannot close", path, errno);
    return false;
  }
  return true;
}

// A device or a pipe has no old bytes to keep and may not be cut or synced;
// it is opened and written to, and only the write and the close are checked.
// The open does not block: a named pipe that nobody reads would otherwise
// hold the run, and its lock, for good (it fails with ENXIO instead). The
// writes then block as usual.
bool WriteToSpecialFile(const std::string& path, std::string_view bytes, std::string* error) {
  int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = DescribeFileError("cannot open", path, errno);
    return false;
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *error = DescribeFileError("cannot open", path, errno);
    close(fd);
    return false;
  }
  int err = 0;
  if (!WriteAll(fd, bytes, &err)) {
    close(fd);
    *error = DescribeFileError("cannot write", path, err);
    return false;
  }
  if (close(fd) != 0) {
    *error = DescribeFileError("cannot close", path, errno);
    return false;
  }
  return true;
}

// The permission bits a file created by open(..., 0666) would get.
mode_t NewFileMode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Gives the new file the old output's owner and mode. Owner first: a change
// of owner clears the set-id bits that the mode puts back. Where the process
// may not give the file away, it keeps the group if it can and otherwise
// becomes the owner.
bool AdoptOwnerAndMode(int fd, const struct stat* existing, const std::string& temp,
                       FileError* error) {
  if (existing != nullptr && (existing->st_uid != geteuid() || existing->st_gid != getegid())) {
    if (fchown(fd, existing->st_uid, existing->st_gid) != 0 &&
        fchown(fd, static_cast<uid_t>(-1), existing->st_gid) != 0) {
      // Neither: the file stays the running user's, group included.
    }
  }
  mode_t mode = existing != nullptr ? (existing->st_mode & 07777) : NewFileMode();
  if (fchmod(fd, mode) != 0) {
    *error = IoError("cannot set the mode of", temp, errno);
    return false;
  }
  return true;
}

// Under a file-size limit the kernel would end the process at the first
// write past it, leaving the temporary file behind; with the signal ignored
// the write fails with EFBIG instead and is handled like any other failure.
// It is ignored while a staged file is written, from its first write to its
// Finish or Abort: once a file, not once a chunk. The setting is the
// process's and both outputs are written side by side, so the files that
// ignore it are counted: the first keeps the caller's setting and the last
// one done puts it back. A command started while a file is written would
// inherit the ignored signal: the tool runs its check and its reload only
// once the outputs are finished.
int g_files_ignoring_file_size_signal = 0;
struct sigaction g_saved_file_size_action;

void IgnoreFileSizeSignal() {
  if (g_files_ignoring_file_size_signal++ > 0) return;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &g_saved_file_size_action);
}

void RestoreFileSizeSignal() {
  if (--g_files_ignoring_file_size_signal > 0) return;
  sigaction(SIGXFSZ, &g_saved_file_size_action, nullptr);
}

}  // namespace

FileOps RealFileOps() {
  return FileOps{
      [](int fd, const void* buf, size_t count) -> long { return ::write(fd, buf, count); },
      ::fsync, ::rename};
}

ScopedFileOpsForTesting::ScopedFileOpsForTesting(const FileOps& ops) : saved_(g_ops) {
  g_ops = ops;
}

ScopedFileOpsForTesting::~ScopedFileOpsForTesting() { g_ops = saved_; }

bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error) {
  StagedFile staged;
  if (!staged.Open(path, error)) return false;
  staged.Write(bytes);
  return staged.Finish(error) && staged.Commit(error);
}

int RemoveStaleTemporaries(const std::string& path) {
  std::string target;
  FileError ignored;
  if (!ResolveLinks(path, &target, &ignored)) return 0;
  const std::string folder = FolderOfPath(target);
  const std::string base = Basename(target);
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return 0;
  int removed = 0;
  while (dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsStagedNameOf(name, base, false)) continue;
    // Only a regular file: a link or a folder of that name is not ours.
    struct stat info;
    if (fstatat(dirfd(dir), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(info.st_mode)) {
      continue;
    }
    // Only one no live run holds: a run that lost the folder's lock may
    // still be writing its own.
    if (RemoveIfAbandoned(dirfd(dir), name.c_str())) ++removed;
  }
  closedir(dir);
  return removed;
}

StagedFile::StagedFile() = default;

StagedFile::~StagedFile() { Abort(); }

void StagedFile::Fail(const char* step, const std::string& path, int err) {
  if (error_.empty()) error_ = DescribeFileError(step, path, err);
}

bool StagedFile::Open(const std::string& path, std::string* error) {
  FileError why;
  if (Open(path, &why)) return true;
  *error = why.text;
  return false;
}

bool StagedFile::Open(const std::string& path, FileError* error) {
  Abort();
  target_.clear();
  exists_ = false;
  size_ = 0;
  error_.clear();
  if (!ResolveLinks(path, &target_, error)) return false;

  struct stat existing;
  exists_ = stat(target_.c_str(), &existing) == 0;
  if (exists_) {
    if (S_ISDIR(existing.st_mode)) {
      *error = IoError("cannot replace", target_, EISDIR);
      return false;
    }
    // Renaming over a device or a pipe would put a plain file in its place;
    // such an output is written to where it stands.
    if (!S_ISREG(existing.st_mode)) {
      kind_ = Kind::kSpecial;
      return true;
    }
    // The rename needs only the folder to be writable; an output that was
    // made read-only must still refuse the write.
    if (faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
      *error = IoError("cannot write", target_, errno);
      return false;
    }
  }
  if (!CreateTemporary(exists_ ? &existing : nullptr, error)) return false;
  if (exists_) StartComparison();
  return true;
}

// The old output is read in step with the writes, so that a run that makes
// the same bytes again can leave it alone. Reading it costs a pass over the
// page cache beside the writes; a second pass after them would read both
// files again, and for a configuration of a million bindings that is a
// hundred megabytes more.
void StagedFile::StartComparison() {
  old_fd_ = open(target_.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
}

void StagedFile::CompareWithOld(std::string_view bytes) {
  if (old_fd_ < 0) return;
  char chunk[65536];
  uint64_t offset = size_;
  while (!bytes.empty()) {
    const size_t want = bytes.size() < sizeof chunk ? bytes.size() : sizeof chunk;
    ssize_t n = pread(old_fd_, chunk, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A short or failed read, or an old file that ends sooner, is a
    // difference like any other: the output is then replaced as always.
    if (n <= 0 || std::memcmp(chunk, bytes.data(), static_cast<size_t>(n)) != 0) {
      EndComparison();
      return;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
}

void StagedFile::EndComparison() {
  if (old_fd_ >= 0) close(old_fd_);
  old_fd_ = -1;
}

bool StagedFile::CreateTemporary(const struct stat* existing, FileError* error) {
  const std::string dir = FolderOfPath(target_);
  std::string temp;
  // Claimed (flocked) for as long as it exists, so that no other run's sweep
  // takes it; the claim is held by a second descriptor, which stays open
  // after Finish has closed the one written through.
  int fd = MakeClaimedTemporary(dir, Basename(target_), &temp, &live_slot_);
  if (fd >= 0) claim_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    int err = errno;
    // A folder that takes no new file, holding an output that may be
    // written: the output can only be replaced in place, which is safe only
    // while no other run writes it.
    if (existing != nullptr && (err == EACCES || err == EPERM || err == EROFS)) {
      if (RunLock::AnyHeld()) {
        kind_ = Kind::kInPlace;
        return true;
      }
      *error =
          FileError{FileError::Kind::kIo, DescribeFileError("cannot create a file in", dir, err) +
                                              " (writing in place needs the run lock)"};
      return false;
    }
    *error = IoError("cannot create a file in", dir, err);
    return false;
  }
  kind_ = Kind::kTemporary;
  temp_ = temp;
  fd_ = fd;
  if (!AdoptOwnerAndMode(fd, existing, temp, error)) {
    Abort();
    return false;
  }
  return true;
}

bool StagedFile::Write(std::string_view bytes) {
  if (!error_.empty() || kind_ == Kind::kNone || finished_) return false;
  CompareWithOld(bytes);
  size_ += bytes.size();
  if (kind_ != Kind::kTemporary) {
    held_.append(bytes.data(), bytes.size());
    return true;
  }
  if (!ignores_file_size_signal_) {
    IgnoreFileSizeSignal();
    ignores_file_size_signal_ = true;
  }
  int err = 0;
  if (!WriteAll(fd_, bytes, &err)) {
    Fail("cannot write", temp_, err);
    return false;
  }
  return true;
}

bool StagedFile::WriteCopy(uint64_t offset, uint64_t length) {
  if (!error_.empty() || kind_ == Kind::kNone || finished_) return false;
  if (offset > size_ || length > size_ - offset) {
    Fail("cannot copy within", kind_ == Kind::kTemporary ? temp_ : target_, EINVAL);
    return false;
  }
  if (kind_ != Kind::kTemporary) {
    held_.append(held_, static_cast<size_t>(offset), static_cast<size_t>(length));
    CompareWithOld(std::string_view(held_).substr(static_cast<size_t>(size_)));
    size_ += length;
    return true;
  }
  char chunk[65536];
  while (length > 0) {
    size_t want = length < sizeof chunk ? static_cast<size_t>(length) : sizeof chunk;
    ssize_t n = pread(fd_, chunk, want, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("cannot read back", temp_, n < 0 ? errno : EIO);
      return false;
    }
    if (!Write(std::string_view(chunk, static_cast<size_t>(n)))) return false;
    offset += static_cast<uint64_t>(n);
    length -= static_cast<uint64_t>(n);
  }
  return true;
}

void StagedFile::EndWrites() {
  if (!ignores_file_size_signal_) return;
  RestoreFileSizeSignal();
  ignores_file_size_signal_ = false;
}

bool StagedFile::Finish(std::string* error) {
  EndWrites();
  if (kind_ == Kind::kNone) {
    *error = error_.empty() ? "nothing is staged" : error_;
    return false;
  }
  // Every byte matched; the old file must also end where the new one does,
  // and still be the file named by the output (not one put there since).
  if (old_fd_ >= 0 && error_.empty()) {
    struct stat old_info, now_info;
    unchanged_ = fstat(old_fd_, &old_info) == 0 && stat(target_.c_str(), &now_info) == 0 &&
                 old_info.st_dev == now_info.st_dev && old_info.st_ino == now_info.st_ino &&
                 static_cast<uint64_t>(old_info.st_size) == size_;
  }
  EndComparison();
  // A copy of what the output already holds is not going to be put in
  // place: its sync, the dearest step of a large output, is left to Commit,
  // which makes it should the caller put the file in place all the same.
  if (kind_ == Kind::kTemporary && error_.empty() && !finished_ && !unchanged_ && sync_at_finish_) {
    if (!SyncAndClose()) Fail("cannot sync", temp_, errno);
  }
  if (!error_.empty()) {
    *error = error_;
    Abort();
    return false;
  }
  finished_ = true;
  return true;
}

bool StagedFile::SyncAndClose() {
  if (fd_ < 0) return true;
  bool ok = g_ops.fsync(fd_) == 0;
  int err = errno;
  if (close(fd_) != 0 && ok) {
    ok = false;
    err = errno;
  }
  fd_ = -1;
  errno = err;
  return ok;
}

bool StagedFile::Commit(FileError* error, FolderSync sync) {
  error->kind = FileError::Kind::kIo;
  return Commit(&error->text, sync);
}

bool StagedFile::Commit(std::string* error, FolderSync sync) {
  if (!finished_ && !Finish(error)) return false;
  if (kind_ == Kind::kTemporary && !SyncAndClose()) {
    *error = DescribeFileError("cannot sync", temp_, errno);
    Abort();
    return false;
  }
  bool ok = false;
  switch (kind_) {
    case Kind::kTemporary:
      ok = CommitTemporary(error, sync);
      break;
    case Kind::kInPlace:
      ok = WriteInPlace(target_, held_, error);
      break;
    case Kind::kSpecial:
      ok = WriteToSpecialFile(target_, held_, error);
      break;
    case Kind::kNone:
      *error = "nothing is staged";
      return false;
  }
  if (ok) kind_ = Kind::kNone;  // in place: nothing left to remove
  return ok;
}

bool StagedFile::CommitTemporary(std::string* error, FolderSync sync) {
  if (g_ops.rename(temp_.c_str(), target_.c_str()) != 0) {
    int err = errno;
    // A file bind-mounted on its own cannot be renamed over: its new bytes
    // are written where it stands, which only the run lock makes safe.
    if (exists_ && (err == EBUSY || err == EXDEV) && RunLock::AnyHeld()) {
      return CommitInPlaceFromTemporary(error);
    }
    *error = DescribeFileError("cannot rename over", target_, err);
    return false;
  }
  temp_.clear();
  UnregisterSignalTemporary(&live_slot_);
  ReleaseClaim();
  return sync == FolderSync::kByCaller || SyncFolderOf(target_, error);
}

bool StagedFile::CommitInPlaceFromTemporary(std::string* error) {
  std::string bytes;
  int fd = open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
  bool read = fd >= 0 && ReadAll(fd, &bytes);
  if (fd >= 0) close(fd);
  if (!read) {
    *error = DescribeFileError("cannot read back", temp_, errno);
    return false;
  }
  unlink(temp_.c_str());
  temp_.clear();
  UnregisterSignalTemporary(&live_slot_);
  ReleaseClaim();
  return WriteInPlace(target_, bytes, error);
}

// The new name is only durable once the folder is synced. A file system that
// cannot sync folders says EINVAL, and a folder the process may write to but
// not list cannot be opened for it; neither is a failure.
bool StagedFile::SyncFolderOf(const std::string& path, std::string* error) {
  const std::string dir = FolderOfPath(path);
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    if (errno == EACCES) return true;
    *error = DescribeFileError("cannot open", dir, errno);
    return false;
  }
  if (g_ops.fsync(dir_fd) != 0 && errno != EINVAL) {
    int err = errno;
    close(dir_fd);
    *error = DescribeFileError("cannot sync", dir, err);
    return false;
  }
  close(dir_fd);
  return true;
}

void StagedFile::ReleaseClaim() {
  if (claim_fd_ >= 0) close(claim_fd_);
  claim_fd_ = -1;
}

void StagedFile::Abort() {
  EndWrites();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  // Removed before it leaves the signal-time list, so that no moment passes
  // in which a signal would leave it behind.
  if (!temp_.empty()) unlink(temp_.c_str());
  temp_.clear();
  UnregisterSignalTemporary(&live_slot_);
  ReleaseClaim();
  held_.clear();
  EndComparison();
  unchanged_ = false;
  kind_ = Kind::kNone;
  finished_ = false;
  sync_at_finish_ = true;
}

}  // namespace base
