#include "base/console.h"

namespace base {

// On Windows the C library keeps standard output and standard error in text
// mode, which writes each "\n" as CR LF, as console tools there end their
// lines; the other bytes pass unchanged (no GBK character holds 0x0A).
void PrintLine(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

}  // namespace base
