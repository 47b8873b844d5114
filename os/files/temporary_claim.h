// Which run a staged temporary file belongs to (POSIX). A run that makes a
// temporary file beside an output holds an exclusive flock on it for as
// long as the file exists; the sweep of a later run removes only a file it
// can lock itself (no live run holds it) or one too old for any live run to
// own. So a run whose lock on the folder was lost, and that still writes,
// never has its staged files swept away by the next run.
//
// Used by the platform files of os/ only.
#ifndef HOSTCFG_OS_FILES_TEMPORARY_CLAIM_H_
#define HOSTCFG_OS_FILES_TEMPORARY_CLAIM_H_

#include <string>

namespace base {

/// A file whose owner cannot be tested (it cannot be opened, or its file
/// system has no flock) is removed by the sweep only when it has not changed
/// for this long. A live run writes its staged files as the rows arrive and
/// renames them within minutes of the last write.
constexpr long kUnprovenAbandonedSeconds = 24L * 60 * 60;

/// Takes the flock of the new temporary file `fd`, just made as `path`, and
/// checks that `path` still names it. False when a sweep holds it or has
/// removed it: the caller then closes it, leaves the name alone and makes
/// another.
bool ClaimTemporary(int fd, const char* path);

/// Makes a new file (owner-only) in `folder` under a staged name of the
/// output `output_name` (os/files/staged_name.h), puts it in the signal table
/// (its slot in `slot`) and claims it; a name a sweep got to first, or one
/// that is taken, is given up and another made. The open descriptor
/// (close-on-exec) with its path in `path`, or -1 with errno set.
int MakeClaimedTemporary(const std::string& folder, const std::string& output_name,
                         std::string* path, int* slot);

/// The sweep's rule for the regular file `name` in the folder `dir_fd`:
/// removes it when no live run holds it (its flock can be had, and `name`
/// still names the file that was locked), or when it cannot be told and the
/// file has not changed for kUnprovenAbandonedSeconds. True when it was
/// removed.
bool RemoveIfAbandoned(int dir_fd, const char* name);

}  // namespace base

#endif  // HOSTCFG_OS_FILES_TEMPORARY_CLAIM_H_
