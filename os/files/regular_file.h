// Reading an input file (settings, templates) whole, and only when it is a
// regular file: a FIFO would block the open until a writer comes, and a
// device such as /dev/zero would never end. The file is opened without
// blocking and checked before the first read.
#ifndef HOSTCFG_OS_FILES_REGULAR_FILE_H_
#define HOSTCFG_OS_FILES_REGULAR_FILE_H_

#include <cstdint>
#include <string>

namespace base {

enum class ReadStatus {
  kOk,
  kCannotOpen,  // missing, no permission, or another open failure
  kNotRegular,  // a folder, FIFO, socket or device
  kTooLarge,    // larger than the caller's bound
  kReadError,   // a read failed part-way; `bytes` holds what came before
};

/// Reads the regular file at `path` into `bytes` (replacing its contents).
/// `max_bytes` bounds the size the file may have when opened. Out of memory
/// is not caught here: std::bad_alloc reaches the caller. On any status but
/// kOk and kReadError `bytes` is left empty; `*err` (when given) receives the
/// errno of a failed open or read, or EINVAL / EFBIG for the other statuses.
ReadStatus ReadRegularFile(const std::string& path, std::string* bytes,
                           uint64_t max_bytes = UINT64_MAX, int* err = nullptr);

/// What a path names, a link followed to what it points at.
enum class PathKind {
  kRegularFile,
  kOther,    // a folder, FIFO, socket or device
  kMissing,  // nothing of that name, or a component on the way is no folder
  kUnknown,  // the look-up failed otherwise (no permission on a folder on the way)
};

/// The kind of `path`, without opening it. `*err` (when given) receives the
/// errno of a failed look-up (ENOENT or ENOTDIR for kMissing), 0 otherwise.
PathKind KindOfPath(const std::string& path, int* err = nullptr);

}  // namespace base

#endif  // HOSTCFG_OS_FILES_REGULAR_FILE_H_
