#include <windows.h>

#include "os/console/system_log.h"

namespace base {

void WriteSystemLog(LogLevel level, const char* line) {
  // Without a registered message file the viewer shows the line as the
  // event's one insertion string, which is all it needs.
  HANDLE source = RegisterEventSourceA(nullptr, "hostcfg");
  if (source == nullptr) return;
  LPCSTR strings[] = {line};
  ReportEventA(source, level == LogLevel::kError ? EVENTLOG_ERROR_TYPE : EVENTLOG_INFORMATION_TYPE,
               0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace base
