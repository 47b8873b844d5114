#include <errno.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os/console/console.h"
#include "os/console/secret_input.h"
#include "os/console/secret_input_end.h"

namespace base {
namespace {

// The terminal's settings while echo is off, for the signal handler to put
// back; `g_saved_valid` is set only while they differ from the terminal's.
struct termios g_saved;
volatile sig_atomic_t g_saved_valid = 0;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

void RestoreAndReraise(int signal_number) {
  if (g_saved_valid) tcsetattr(STDIN_FILENO, TCSAFLUSH, &g_saved);
  signal(signal_number, SIG_DFL);
  raise(signal_number);
}

// Reads bytes up to a line end (`one_line`) or the end of the input.
bool ReadBytes(bool one_line, size_t limit, std::string* value, std::string* error) {
  char c;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = std::string("standard input cannot be read: ") + std::strerror(errno);
      return false;
    }
    if (n == 0) break;
    if (value->size() == limit) {
      *error = "standard input brings more than " + std::to_string(limit) + " bytes";
      return false;
    }
    value->push_back(c);
    if (one_line && c == '\n') break;
  }
  return true;
}

}  // namespace

bool ReadSecretValue(const char* prompt, size_t limit, std::string* value, std::string* error) {
  value->clear();
  struct termios saved;
  const bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0;
  bool ok;
  if (terminal) {
    struct sigaction action = {};
    action.sa_handler = RestoreAndReraise;
    struct sigaction previous[sizeof kEndingSignals / sizeof kEndingSignals[0]];
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
      sigaction(kEndingSignals[i], &action, &previous[i]);
    }
    struct termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;  // the Enter still ends the line on the screen
    g_saved = saved;
    g_saved_valid = 1;
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    // Only now: what is typed after the prompt is not shown.
    PrintLine(stderr, prompt);
    ok = ReadBytes(true, limit, value, error);
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    g_saved_valid = 0;
    for (size_t i = 0; i < sizeof kEndingSignals / sizeof kEndingSignals[0]; ++i) {
      sigaction(kEndingSignals[i], &previous[i], nullptr);
    }
  } else {
    ok = ReadBytes(false, limit, value, error);
  }
  return EndSecretRead(ok, value);
}

}  // namespace base
