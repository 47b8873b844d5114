// The tool's entry: platform start-up, the argument test, the mode and the
// dispatch to the generator of the mode.
//
//   hostcfg 1 HOST         filter configuration (the host is not used)
//   hostcfg 2 HOST         proxy configuration for HOST's bindings
//   hostcfg 3 HOST PEER    the same, every domain sent to PEER
//   hostcfg --help | -h | --version
//
// Options a run takes stand before the mode; an unknown one ("--bogus") is
// refused with the usage and status 2, before the settings are read, and so
// is any argument after the mode that starts with a dash ("-dry-run", or a
// Unicode dash an editor put in place of "--"):
//
//   --dry-run       everything but replacing the outputs and reloading; the
//                   diff of each output against its current file follows
//   --allow-shrink  this run is let through the shrink guard
#ifndef HOSTCFG_APP_ENTRY_H_
#define HOSTCFG_APP_ENTRY_H_

#include <string>

#include "job/outcome.h"

namespace app {

/// Runs the tool with the deployment settings at `deployment_path`. Gives the
/// exit status: 1 when the platform cannot start or the run runs out of
/// memory (one line on standard error, no output replaced); 2 for an unknown
/// or misplaced option, or (modes 2 and 3) a ProxyFolder that names no
/// folder. Otherwise, with ExitStatus=always-zero (the default), 0 whatever
/// the generator's outcome (callers read the result word); with
/// ExitStatus=detailed, 0 when the outputs are in place, 3 when they are but
/// the reload failed, 2 when they are not (nothing or not all was written,
/// too few arguments, an unknown mode). A first argument of --help, -h or
/// --version prints its answer and gives 0 before anything is read.
int RunTool(int argc, char** argv, const std::string& deployment_path);

/// The run after start-up: `argv` holds the mode, the host and the peer
/// (argc of them, no program name). Prints the run's lines and gives the
/// exit status as RunTool does. RunTool calls it once the platform has
/// started; a test that puts its own database client in place calls it
/// directly.
int RunJob(int argc, char** argv, const job::RunOptions& options = job::RunOptions());

/// The mode number as atoi reads it: leading white space, an optional sign and
/// the digits after it; no digits give 0.
int ReadMode(const char* text);

}  // namespace app

#endif  // HOSTCFG_APP_ENTRY_H_
