// A variable of the environment that every helper started afterwards
// (RunCommand) inherits: how the tool hands a helper a fact it cannot read
// from its command line, such as when the reload it is to verify began.
#ifndef HOSTCFG_OS_PROCESS_HELPER_ENVIRONMENT_H_
#define HOSTCFG_OS_PROCESS_HELPER_ENVIRONMENT_H_

#include <string>

namespace base {

/// Sets `name` to `value` in this process's environment. False when the
/// system refuses it (no memory).
bool SetHelperVariable(const char* name, const std::string& value);

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_HELPER_ENVIRONMENT_H_
