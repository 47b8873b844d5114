/*
 * Reads one secret from standard input byte by byte, with the console's echo off during the read;
 * EndSecretRead then drops the line end or wipes what a failed read brought.
 */
#include <windows.h>

#include <cstdio>

#include "os/console/console.h"
#include "os/console/secret_input.h"
#include "os/console/secret_input_end.h"

namespace base {

bool ReadSecretValue(const char* prompt, size_t limit, std::string* value, std::string* error) {
  value->clear();
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  // GetConsoleMode fails on a pipe or a file, so its success both tells a console and yields the
  // mode to put back.
  const bool console = GetConsoleMode(in, &saved) != 0;
  if (console) {
    PrintLine(stderr, prompt);
    SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  }
  bool ok = true;
  for (;;) {
    char c;
    DWORD got = 0;
    if (!ReadFile(in, &c, 1, &got, nullptr)) {
      // A pipe whose writer has gone is the end of the input.
      if (GetLastError() == ERROR_BROKEN_PIPE) break;
      *error = "standard input cannot be read: error " + std::to_string(GetLastError());
      ok = false;
      break;
    }
    if (got == 0) break;
    // Checked before the push, so `limit` bytes pass and one more fails. A typed CR LF counts too:
    // a limit of 8 leaves room for six characters.
    if (value->size() == limit) {
      *error = "standard input brings more than " + std::to_string(limit) + " bytes";
      ok = false;
      break;
    }
    value->push_back(c);
    if (console && c == '\n') break;
  }
  if (console) {
    SetConsoleMode(in, saved);
    std::fputs("\n", stderr);  // the Enter was not echoed
    std::fflush(stderr);
  }
  return EndSecretRead(ok, value);
}

}  // namespace base
