#include <syslog.h>

#include "os/console/system_log.h"

namespace base {

void WriteSystemLog(LogLevel level, const char* line) {
  // LOG_PID ties the line to the run; no LOG_CONS, so an unreachable log
  // never writes to the system console instead.
  openlog("hostcfg", LOG_PID, LOG_DAEMON);
  syslog(level == LogLevel::kError ? LOG_ERR : LOG_INFO, "%s", line);
  closelog();
}

}  // namespace base
