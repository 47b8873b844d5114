/*
 * Keeps markers as names in a folder: looking uses lstat and removal uses unlink, so both act on
 * the name itself and not on a link's target. CreateMarker lets open settle new or already there
 * in one step, then writes the text, syncs the file and syncs its folder.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "os/files/marker_file.h"
#include "os/files/safe_file.h"
#include "os/system/file_error_text.h"

namespace base {

bool MarkerExists(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

MarkerKind InspectMarker(const std::string& path, std::string* what) {
  struct stat info;
  if (lstat(path.c_str(), &info) != 0) return MarkerKind::kNone;
  if (S_ISREG(info.st_mode)) return MarkerKind::kFile;
  if (what != nullptr) {
    if (S_ISDIR(info.st_mode)) {
      *what = "a directory";
    } else if (S_ISLNK(info.st_mode)) {
      *what = "a symbolic link";
    } else if (S_ISFIFO(info.st_mode)) {
      *what = "a named pipe";
    } else if (S_ISSOCK(info.st_mode)) {
      *what = "a socket";
    } else {
      *what = "a device";
    }
  }
  return MarkerKind::kOther;
}

bool CreateMarker(const std::string& path, std::string_view text, std::string* error) {
  // O_EXCL with O_CREAT never follows a link and never opens a file that
  // exists: the marker is this run's own new file, or there was one already.
  const int fd =
      open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    if (errno == EEXIST) return true;
    *error = DescribeFileError("cannot create", path, errno);
    return false;
  }
  // Holds the first failure, since a later close may change errno before the message is made.
  int err = 0;
  // write may take only a part: of 10 bytes, 4 taken leave 6 for the next turn. A result of 0
  // becomes EIO, so the loop cannot spin.
  while (!text.empty() && err == 0) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      err = n < 0 ? errno : EIO;
    } else {
      text.remove_prefix(static_cast<size_t>(n));
    }
  }
  if (err == 0 && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && err == 0) err = errno;
  if (err != 0) {
    *error = DescribeFileError("cannot write", path, err);
    unlink(path.c_str());
    return false;
  }
  return StagedFile::SyncFolderOf(path, error);
}

bool RemoveMarker(const std::string& path, std::string* error) {
  // ENOENT is success because the wanted state, no such name, already holds.
  if (unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  *error = DescribeFileError("cannot remove", path, errno);
  return false;
}

}  // namespace base
