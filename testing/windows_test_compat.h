// The few POSIX calls that the unit tests make to set up scratch files, for
// the Windows build of the tests (forced in with -include). The tool itself
// never uses them.
#ifndef HOSTCFG_TESTING_WINDOWS_TEST_COMPAT_H_
#define HOSTCFG_TESTING_WINDOWS_TEST_COMPAT_H_

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <cstdio>

// Windows folders have no permission bits: the mode is ignored.
inline int mkdir(const char* path, int /*mode*/) { return _mkdir(path); }

// Fills the trailing XXXXXX of `pattern` and creates that folder; a pattern
// under /tmp is put in the system's temporary folder.
inline char* mkdtemp(char* pattern) {
  size_t n = strlen(pattern);
  if (n < 6 || strcmp(pattern + n - 6, "XXXXXX") != 0) return nullptr;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (_mktemp(pattern) == nullptr) return nullptr;
    if (_mkdir(pattern) == 0) return pattern;
    memcpy(pattern + n - 6, "XXXXXX", 6);
  }
  return nullptr;
}
#endif  // _WIN32

#endif  // HOSTCFG_TESTING_WINDOWS_TEST_COMPAT_H_
