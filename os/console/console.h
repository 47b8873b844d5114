// Console messages: every message is one line, written and flushed at once,
// so that a caller reading the tool's streams sees each line as it happens
// and the order across standard output and standard error is kept.
#ifndef HOSTCFG_OS_CONSOLE_CONSOLE_H_
#define HOSTCFG_OS_CONSOLE_CONSOLE_H_

#include <cstdio>
#include <string_view>

namespace base {

/// Writes `text` and an end of line to `stream` and flushes it. The end of
/// line is "\n"; a stream in text mode on Windows writes it as CR LF.
void PrintLine(std::FILE* stream, std::string_view text);

/// While set, PrintLine hands each line it has written to `observer` too,
/// with whether it went to standard error: a run whose lines other runs
/// print again keeps them so. nullptr stops it.
using LineObserver = void (*)(void* context, bool to_stderr, std::string_view text);
void ObservePrintedLines(LineObserver observer, void* context);

}  // namespace base

#endif  // HOSTCFG_OS_CONSOLE_CONSOLE_H_
