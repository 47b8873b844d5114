/*
 * Tells whether two paths reach one file by comparing what stat, which follows links, reports.
 */
#include <sys/stat.h>

#include "os/files/file_identity.h"

namespace base {

bool SameFile(const std::string& a, const std::string& b) {
  struct stat first, second;
  return stat(a.c_str(), &first) == 0 && stat(b.c_str(), &second) == 0 &&
         first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

}  // namespace base
