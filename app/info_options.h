// The two options that answer without running a job: --help (and -h) prints
// the usage, --version the version and the deploy.cfg in use. Both write to
// standard output and end the run with status 0, before the platform starts,
// so a broken deploy.cfg does not hide them.
#ifndef HOSTCFG_APP_INFO_OPTIONS_H_
#define HOSTCFG_APP_INFO_OPTIONS_H_

#include <cstdio>
#include <string>

namespace app {

/// True when `arg` (the first argument) is --help, -h or --version; the
/// answer has then been printed. False for anything else (a mode), and
/// nothing is printed.
bool HandleInfoOption(const char* arg, const std::string& deployment_path);

/// Prints the usage text (several lines) on `stream`, flushed.
void PrintUsage(std::FILE* stream);

}  // namespace app

#endif  // HOSTCFG_APP_INFO_OPTIONS_H_
