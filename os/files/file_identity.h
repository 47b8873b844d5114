// Whether two paths lead to one file or folder (device and inode on POSIX,
// volume and file index on Windows), whatever their spelling or the links
// on the way.
#ifndef HOSTCFG_OS_FILES_FILE_IDENTITY_H_
#define HOSTCFG_OS_FILES_FILE_IDENTITY_H_

#include <string>

namespace base {

/// True when `a` and `b` both exist and are the same file or folder (links
/// followed). False when either cannot be looked at.
bool SameFile(const std::string& a, const std::string& b);

}  // namespace base

#endif  // HOSTCFG_OS_FILES_FILE_IDENTITY_H_
