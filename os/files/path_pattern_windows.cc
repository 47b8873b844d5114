#include "os/files/path_pattern.h"

namespace base {

// The proxy's configuration is read on POSIX hosts only; the check that
// needs these does not run on Windows.
bool HasPatternCharacters(const std::string& text) {
  return text.find_first_of("*?[") != std::string::npos;
}

bool ExpandPathPattern(const std::string& pattern, std::vector<std::string>* paths,
                       std::string* error) {
  paths->clear();
  *error = "cannot read the folders of " + pattern + ": not supported on Windows";
  return false;
}

bool NameMatchesPattern(const std::string& pattern, const std::string& name) {
  return pattern == name;
}

}  // namespace base
