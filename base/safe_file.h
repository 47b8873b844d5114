// Replacing a file so that a reader never sees it half-written and a failed
// write never costs the old contents.
//
//   std::string error;
//   if (!base::ReplaceFile("squid.conf", text, &error)) ...
//
// The bytes go to a temporary file in the output's own folder, which is
// flushed, synced and then renamed over the output; the folder is synced
// after the rename so the new name survives a crash.
#ifndef HOSTCFG_BASE_SAFE_FILE_H_
#define HOSTCFG_BASE_SAFE_FILE_H_

#include <sys/types.h>

#include <string>
#include <string_view>

namespace base {

/// Makes `path` hold exactly `bytes`. True when every byte was written,
/// flushed and synced and the file is in place.
///
/// An existing output keeps its permission bits, and its owner and group
/// where the process may set them. A symbolic link stays a link: the file it
/// points to is replaced. An output that exists but may not be written, or
/// that is a folder, is a failure. Where the rename cannot work because the
/// output is a mount point of its own (EBUSY, EXDEV), or the folder takes no
/// new file while the output itself may be written, the bytes are written in
/// place, checked, and the old bytes put back if that write fails.
///
/// False, with the reason in `error`, on any failure; the temporary file is
/// then gone and the old output (or its absence) is as it was. The one
/// exception is a failed sync of the folder after the rename: the new file is
/// then in place, but may not survive a crash, and the call still fails.
bool ReplaceFile(const std::string& path, std::string_view bytes, std::string* error);

/// The system calls through which ReplaceFile writes, so a test can make
/// one of them fail. The real calls by default.
struct FileOps {
  ssize_t (*write)(int fd, const void* buf, size_t count);
  int (*fsync)(int fd);
  int (*rename)(const char* from, const char* to);
};

/// The real system calls.
FileOps RealFileOps();

/// Makes ReplaceFile use `ops` until the object goes out of scope.
class ScopedFileOpsForTesting {
 public:
  explicit ScopedFileOpsForTesting(const FileOps& ops);
  ~ScopedFileOpsForTesting();
  ScopedFileOpsForTesting(const ScopedFileOpsForTesting&) = delete;
  ScopedFileOpsForTesting& operator=(const ScopedFileOpsForTesting&) = delete;

 private:
  FileOps saved_;
};

}  // namespace base

#endif  // HOSTCFG_BASE_SAFE_FILE_H_
