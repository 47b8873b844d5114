#include "os/console/console.h"

#include <string>

namespace base {

namespace {

LineObserver g_observer = nullptr;
void* g_observer_context = nullptr;

}  // namespace

void ObservePrintedLines(LineObserver observer, void* context) {
  g_observer = observer;
  g_observer_context = context;
}

// On Windows the C library keeps standard output and standard error in text
// mode, which writes each "\n" as CR LF, as console tools there end their
// lines; the other bytes pass unchanged (no GBK character holds 0x0A).
//
// The line and its end go in one fwrite: standard error has no buffer, so
// two calls would be two writes, between which another writer to the same
// stream could put its own bytes.
void PrintLine(std::FILE* stream, std::string_view text) {
  thread_local std::string line;  // its room is kept from line to line
  line.assign(text.data(), text.size());
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
  if (g_observer != nullptr) g_observer(g_observer_context, stream == stderr, text);
}

}  // namespace base
