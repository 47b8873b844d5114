#include <fnmatch.h>
#include <glob.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "os/files/path_pattern.h"

namespace base {

bool HasPatternCharacters(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos;
}

bool ExpandPathPattern(const std::string& pattern, std::vector<std::string>* paths,
                       std::string* error) {
  paths->clear();
  glob_t found;
  std::memset(&found, 0, sizeof found);
  // No GLOB_ERR: a folder on the way that cannot be read is passed over, as
  // the proxy's own expansion passes it over.
  const int status = glob(pattern.c_str(), 0, nullptr, &found);
  if (status == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) paths->emplace_back(found.gl_pathv[i]);
  }
  globfree(&found);
  if (status != 0 && status != GLOB_NOMATCH) {
    *error = "cannot expand " + pattern + ": " +
             (status == GLOB_NOSPACE ? std::string("out of memory") : std::strerror(errno));
    return false;
  }
  // glob sorts by the locale's collation; the proxy reads in the C locale's.
  std::sort(paths->begin(), paths->end());
  return true;
}

bool NameMatchesPattern(const std::string& pattern, const std::string& name) {
  return fnmatch(pattern.c_str(), name.c_str(), FNM_PATHNAME | FNM_PERIOD) == 0;
}

}  // namespace base
