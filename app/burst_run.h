// A burst of runs of one job becomes one run. The platform runs the tool
// after every change of a binding; a run that finds another run of the same
// job on the same output folder waiting for the lock, one that has not begun
// to read the rows, does not queue behind it: it waits for that run to end
// and ends as it did, with its lines, after one line of its own
// ("Merged: the rows were read by the run with pid N"), and its exit status.
// The run it joined reads the rows after the joining run began, so the change
// it was run for is in that run's outputs. os/process/burst_merge.h holds
// how the runs find each other.
//
// The report a waiting run leaves, in order, one record per printed line and
// its exit status last:
//   o <bytes>\n<line>\n     a line on standard output
//   e <bytes>\n<line>\n     a line on standard error
//   x <status>\n            the exit status
#ifndef HOSTCFG_APP_BURST_RUN_H_
#define HOSTCFG_APP_BURST_RUN_H_

#include <string>

#include "job/outcome.h"

namespace app {

/// How the job itself runs (RunJob): `argv` holds the mode, host and peer.
using JobRunner = int (*)(int argc, char** argv, const job::RunOptions& options);

/// Runs the job of `argv` (argc of them: the mode, the host and the peer)
/// with `run`, merged into a waiting run of the same job where there is one:
/// the same mode, host, peer and --allow-shrink, on the same output folder,
/// with the same deploy.cfg (`deployment_path`). Gives the exit status of
/// the run that read the rows. A run that cannot be merged (a dry run, too
/// few arguments, an unknown mode, another job waiting, Windows) runs as
/// before; one whose joined run dies without a report runs itself.
int RunInBurst(int argc, char** argv, const job::RunOptions& options,
               const std::string& deployment_path, JobRunner run);

}  // namespace app

#endif  // HOSTCFG_APP_BURST_RUN_H_
