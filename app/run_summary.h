// The one line a run leaves in the system's log (deploy.cfg Syslog=1): what
// the run was asked, what it did and how it ended, as key=value fields, for
// example
//
//   mode=2 host=192.0.2.10 result=OK_2 rows_read=3 rows_kept=3 rows_skipped=0
//   peers=2 ./squid.conf=changed ./domain.list=unchanged check=passed
//   reload=not-run seconds=0.04
//
// (one line). A failed run ends with its failure lines, each as
// failure="<line>". Nothing secret goes in: the fields are the command
// line's host and peer, counts, output paths and the lines the run printed.
#ifndef HOSTCFG_APP_RUN_SUMMARY_H_
#define HOSTCFG_APP_RUN_SUMMARY_H_

#include <string>
#include <vector>

#include "job/outcome.h"

namespace app {

struct RunSummary {
  std::string text;
  bool failed = false;  // any failure line, a failed reload included
};

/// The summary of a run of `outcome.mode` for `host` (and `peer`, mode 3)
/// that took `seconds`.
RunSummary SummarizeRun(const job::Outcome& outcome, const std::string& host,
                        const std::string& peer, double seconds);

/// The summary of a run of `mode` for `host` (and `peer`) merged into the run
/// `pid` of a burst, which printed the result word `result` (empty: none,
/// the run failed) and `failures`:
///   mode=2 host=192.0.2.10 result=OK_2 merged_with=4242 seconds=12.31
RunSummary SummarizeMergedRun(int mode, const std::string& host, const std::string& peer,
                              const std::string& result, const std::vector<std::string>& failures,
                              long pid, double seconds);

/// The summary of a run that ended before its mode ran, with `failure_line`.
RunSummary SummarizeFailure(const std::string& failure_line);

/// Adds `failure_line` to `summary` (a step after the run that failed: its
/// report could not be written, say).
void AddFailure(RunSummary* summary, const std::string& failure_line);

}  // namespace app

#endif  // HOSTCFG_APP_RUN_SUMMARY_H_
