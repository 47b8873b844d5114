// The metrics of the runs in the text format of the Prometheus node
// exporter's textfile collector (deploy.cfg MetricsFile), for example
//
//   # HELP hostcfg_last_success_timestamp_seconds When a run of the mode last ...
//   # TYPE hostcfg_last_success_timestamp_seconds gauge
//   hostcfg_last_success_timestamp_seconds{host="192.0.2.10",mode="2"} 1798800025.123
//   ...
//   hostcfg_run_result{host="192.0.2.10",mode="2",result="written"} 1
//   hostcfg_run_result{host="192.0.2.10",mode="2",result="cannot_connect"} 0
//
// Every metric is a gauge (none counts up, so none ends in _total), with
// its unit as its suffix where it has one, and the labels host and mode. The
// file holds one set of series for each mode: a run replaces its own mode's
// and keeps the others' from the file it replaces, so that modes 1 and 2 can
// share one file, and the last success of a mode is kept from that file when
// a run of it fails.
#ifndef HOSTCFG_APP_RUN_METRICS_H_
#define HOSTCFG_APP_RUN_METRICS_H_

#include <string>
#include <string_view>

#include "app/run_record.h"

namespace app {

/// The metrics file after `record`, from `previous`, the text of the file it
/// replaces (empty when there is none). Lines of `previous` that are not a
/// sample of one of these metrics with a mode label are dropped.
std::string RunMetricsText(const RunRecord& record, std::string_view previous);

}  // namespace app

#endif  // HOSTCFG_APP_RUN_METRICS_H_
