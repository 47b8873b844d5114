// Running a helper program (the proxy's own configuration check, a reload
// command) without a shell, with a time bound, its output captured.
//
//   base::CommandResult result;
//   base::RunCommand({"/usr/sbin/squid", "-k", "parse", "-f", path}, 60, &result);
//   if (result.outcome == base::CommandResult::kExited && result.status == 0) ...
#ifndef HOSTCFG_OS_PROCESS_RUN_COMMAND_H_
#define HOSTCFG_OS_PROCESS_RUN_COMMAND_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

struct CommandResult {
  enum Outcome {
    kExited,     // ended by itself; `status` is its exit status
    kSignaled,   // killed by a signal; `status` is the signal number
    kTimedOut,   // still running at the time bound; it was killed
    kCannotRun,  // could not be started; `status` is the errno
  };
  Outcome outcome = kCannotRun;
  int status = 0;
  /// What it wrote on standard output and standard error, interleaved as it
  /// came, up to kMaxCapturedOutput bytes (the rest is read and dropped).
  std::string output;
};

/// Output kept of one command: a check's report is a few kilobytes; the cap
/// only guards against a program that floods its output.
constexpr size_t kMaxCapturedOutput = 1 << 20;

/// Receives every byte of a command's output, in pieces as they arrive (a
/// piece may end inside a line).
using OutputReader = std::function<void(std::string_view piece)>;

/// Runs `argv` (argv[0] is a path, or a name looked up in PATH) with standard
/// input from /dev/null, in a process group of its own. When it has not ended
/// after `timeout_seconds`, the whole group gets SIGTERM, and SIGKILL after
/// kHelperGraceMilliseconds (os/process/signal_cleanup.h), and the outcome is
/// kTimedOut. While it runs, SIGTERM, SIGINT or SIGHUP that end the caller
/// end the group the same way first (POSIX). All of its output also goes to `reader` when one is
/// given, so a caller can look at output of any size without holding it. An empty `argv` is
/// kCannotRun with EINVAL. Never throws; the caller's signal dispositions and descriptors are left
/// as they were.
void RunCommand(const std::vector<std::string>& argv, int timeout_seconds, CommandResult* result,
                const OutputReader& reader = nullptr);

/// While it lives, the open descriptor `fd` is handed to every helper that
/// RunCommand starts, under its own number, so that the helper can open it as
/// /dev/fd/<fd>; every other descriptor of the caller stays closed to them. A
/// few at a time (the rest are not handed on). Nothing on Windows.
class ScopedHelperDescriptor {
 public:
  explicit ScopedHelperDescriptor(int fd);
  ~ScopedHelperDescriptor();
  ScopedHelperDescriptor(const ScopedHelperDescriptor&) = delete;
  ScopedHelperDescriptor& operator=(const ScopedHelperDescriptor&) = delete;

 private:
  int slot_ = -1;
};

/// `command` split into words at blanks (spaces and tabs). No quoting or
/// escaping is understood: a word cannot hold a blank.
std::vector<std::string> SplitCommandWords(const std::string& command);

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_RUN_COMMAND_H_
