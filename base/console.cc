#include "base/console.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace base {
namespace {

#ifdef _WIN32
// Console tools on Windows end their lines in CR LF. The streams are put in
// binary mode so the C library adds no CR of its own and the bytes that
// arrive through a pipe are exactly the ones written here.
constexpr char kLineEnd[] = "\r\n";

void UseBinaryMode(std::FILE* stream) {
  static bool done_stdout = false, done_stderr = false;
  bool* done = stream == stdout ? &done_stdout : stream == stderr ? &done_stderr : nullptr;
  if (done == nullptr || *done) return;
  std::fflush(stream);
  _setmode(_fileno(stream), _O_BINARY);
  *done = true;
}
#else
constexpr char kLineEnd[] = "\n";

void UseBinaryMode(std::FILE*) {}
#endif

}  // namespace

void PrintLine(std::FILE* stream, std::string_view text) {
  UseBinaryMode(stream);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fputs(kLineEnd, stream);
  std::fflush(stream);
}

}  // namespace base
