/*
 * Formats a failed file step as text.
 */
#include "os/system/file_error_text.h"

#include <cstring>

namespace base {

std::string DescribeFileError(const std::string& what, const std::string& path, int err) {
  // The concatenation copies strerror's text, whose buffer later calls may overwrite.
  return what + " " + path + ": " + std::strerror(err);
}

}  // namespace base
