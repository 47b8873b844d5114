// Reading one secret value from standard input, for a command that turns a
// login into its stored form: the value is never shown on the terminal and
// is wiped from memory once used.
#ifndef HOSTCFG_OS_CONSOLE_SECRET_INPUT_H_
#define HOSTCFG_OS_CONSOLE_SECRET_INPUT_H_

#include <cstddef>
#include <string>

namespace base {

/// Reads one value from standard input. From a terminal: turns echo off,
/// prints `prompt` as one line on standard error and reads one line; the
/// terminal's settings come back afterwards, also when SIGINT, SIGTERM, SIGHUP
/// or SIGQUIT end the process while it waits. From anything else: reads to
/// the end of the input. One line end at the end (LF or CR LF) is dropped.
/// False, with the reason in `error`, when standard input cannot be read or
/// brings more than `limit` bytes.
bool ReadSecretValue(const char* prompt, size_t limit, std::string* value, std::string* error);

/// Overwrites the bytes of `text` with zeros (in a way the compiler keeps)
/// and empties it.
void Wipe(std::string* text);

}  // namespace base

#endif  // HOSTCFG_OS_CONSOLE_SECRET_INPUT_H_
