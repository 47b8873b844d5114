// The files a run leaves for machines beside its outputs: the metrics file
// (deploy.cfg MetricsFile, run_metrics.h) and the report (ReportFile,
// run_report.h), each replaced as the outputs are (os/files/safe_file.h), so
// that a reader sees the old file or the new one, never half of one.
#ifndef HOSTCFG_APP_RUN_FILES_H_
#define HOSTCFG_APP_RUN_FILES_H_

#include "app/run_record.h"
#include "app/run_summary.h"

namespace app {

/// The exit status (ExitStatus=detailed) of a run whose outputs are in place
/// but whose report or metrics file could not be written: the failure must
/// reach the caller, yet the outputs stay as they are.
constexpr int kRunFileNotWrittenStatus = 4;

/// Writes the metrics file (not for a dry run, which changes nothing the
/// metrics tell of, nor for a run without a mode of 1 to 3), then the report
/// with the exit status the run ends with, where deploy.cfg names them. A
/// file that cannot be written prints its line ("Report Failed: <path>:
/// <why>"), which also goes into `record` (for the report) and `summary`.
/// Gives the exit status: `status`, or kRunFileNotWrittenStatus for a file
/// not written under ExitStatus=detailed when `status` is 0.
int WriteRunFiles(RunRecord* record, RunSummary* summary, int status);

}  // namespace app

#endif  // HOSTCFG_APP_RUN_FILES_H_
