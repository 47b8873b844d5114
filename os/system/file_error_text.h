// The one line that tells the operator which step on which file failed, and
// why: "cannot open /srv/out/squid.conf: Permission denied".
#ifndef HOSTCFG_OS_SYSTEM_FILE_ERROR_TEXT_H_
#define HOSTCFG_OS_SYSTEM_FILE_ERROR_TEXT_H_

#include <string>

namespace base {

/// `what` and `path`, then the C library's text for `err` (an errno value).
std::string DescribeFileError(const std::string& what, const std::string& path, int err);

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_FILE_ERROR_TEXT_H_
