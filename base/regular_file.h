// Reading an input file (settings, templates) whole, and only when it is a
// regular file: a FIFO would block the open until a writer comes, and a
// device such as /dev/zero would never end. The file is opened without
// blocking and checked before the first read.
#ifndef HOSTCFG_BASE_REGULAR_FILE_H_
#define HOSTCFG_BASE_REGULAR_FILE_H_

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

}  // namespace base

#endif  // HOSTCFG_BASE_REGULAR_FILE_H_
