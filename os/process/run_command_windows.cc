// Helper programs on Windows. The programs the tool runs are the proxy's own
// check and reload commands, and the proxy runs on POSIX hosts; the Windows
// build serves the web server's filter (mode 1). Rather than half a process
// launcher with its own quoting rules, a command is refused here with a
// reason the caller reports, so a ProxyCheck or ProxyReload setting on
// Windows fails clearly instead of being skipped.
#include <cerrno>
#include <string>
#include <vector>

#include "os/process/run_command.h"

namespace base {

void RunCommand(const std::vector<std::string>& argv, int /*timeout_seconds*/,
                CommandResult* result, const OutputReader& /*reader*/) {
  result->outcome = CommandResult::kCannotRun;
  result->status = argv.empty() ? EINVAL : ENOSYS;
  result->output.clear();
}

ScopedHelperDescriptor::ScopedHelperDescriptor(int /*fd*/) {}

ScopedHelperDescriptor::~ScopedHelperDescriptor() = default;

}  // namespace base
