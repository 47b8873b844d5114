/*
 * Reduces each platform's environment call to one success flag.
 */
#include "os/process/helper_environment.h"

#include <cstdlib>

namespace base {

bool SetHelperVariable(const char* name, const std::string& value) {
#ifdef _WIN32
  // An empty value removes the variable here.
  return _putenv_s(name, value.c_str()) == 0;
#else
  return setenv(name, value.c_str(), 1) == 0;
#endif
}

}  // namespace base
