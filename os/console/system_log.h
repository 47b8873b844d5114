// The system's log, for one line per run that outlives the console: syslog
// (facility daemon, ident "hostcfg"; journalctl -t hostcfg shows it on a
// systemd host) on POSIX, the Application event log (source "hostcfg") on
// Windows.
#ifndef HOSTCFG_OS_CONSOLE_SYSTEM_LOG_H_
#define HOSTCFG_OS_CONSOLE_SYSTEM_LOG_H_

namespace base {

enum class LogLevel {
  kInfo,   // a run that did its job
  kError,  // a run that failed
};

/// Sends `line` (one line, NUL-terminated) to the system's log. Best effort:
/// a log that cannot be reached, or stays full for about a second, loses the
/// line and nothing else happens (no console output, no wait beyond that
/// second).
void WriteSystemLog(LogLevel level, const char* line);

}  // namespace base

#endif  // HOSTCFG_OS_CONSOLE_SYSTEM_LOG_H_
