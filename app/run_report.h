// The report of a run for machines (deploy.cfg ReportFile): one JSON
// document, made anew by each run that gets past its start. The README's
// "A report of each run" gives its fields; for example
//
//   {"format": 1, "mode": 2, "host": "192.0.2.10", "peer": null,
//    "dry_run": false, "merged": false,
//    "start_time": "2027-01-02T10:40:25.123Z", "duration_seconds": 0.042,
//    "result": "written", "lines": ["OK_2"], "exit_status": 0,
//    "rows": {"read": 4, "kept": 3, "skipped": 1}, "peers": 2,
//    "skipped_rows": {"total": 1, "listed": 1, "id_column": true, "rows": [
//      {"field": "vpsBindDomain", "reason": "holds a blank", "value": "b c.test",
//       "value_bytes": 8, "value_shortened": false, "id": "42", "id_state": "number"}]},
//    "outputs": [{"path": "./squid.conf", "state": "replaced"}, ...],
//    "check": {"state": "passed", "reason": null},
//    "reload": {"state": "not_run", "reason": null, "pending": null}}
//
// Nothing secret goes in: the command line's host and peer, counts, output
// paths, the lines the run printed and the skipped rows' values, none of
// which holds a login. The skipped rows listed are bounded
// (kKeptSkippedRows, each value cut as its line cuts it), so the document
// stays under about 2 MB whatever the table holds.
#ifndef HOSTCFG_APP_RUN_REPORT_H_
#define HOSTCFG_APP_RUN_REPORT_H_

#include <string>

#include "app/run_record.h"

namespace app {

/// The report of `record`, one JSON document ending with a line end.
std::string RunReportJson(const RunRecord& record);

/// `seconds` since 1970 as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC).
std::string IsoTime(double seconds);

}  // namespace app

#endif  // HOSTCFG_APP_RUN_REPORT_H_
