#include "app/run_files.h"

#include <cstdint>
#include <string>

#include "app/messages.h"
#include "app/run_metrics.h"
#include "app/run_report.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "os/files/regular_file.h"
#include "os/files/safe_file.h"

namespace app {

namespace {

// The tool's metrics file is a few KB; a larger one is none of its making,
// and is replaced without its series being kept.
constexpr uint64_t kMaxMetricsFileBytes = 1 << 20;

// Replaces `path` with `text`; on failure prints `failure` with the path and
// the reason, adds that line to the record and the summary, and gives false.
bool WriteRunFile(const std::string& path, const std::string& text, Message failure,
                  RunRecord* record, RunSummary* summary) {
  std::string error;
  if (base::ReplaceFile(path, text, &error)) return true;
  const std::string detail = job::WriteFailureReason(path, error);
  PrintMessage(failure, detail);
  const std::string line = MessageText(failure, detail);
  record->lines.push_back(line);
  AddFailure(summary, line);
  return false;
}

}  // namespace

int WriteRunFiles(RunRecord* record, RunSummary* summary, int status) {
  const job::Deployment& deployment = job::CurrentDeployment();
  const bool detailed = deployment.exit_status == job::ExitStatusStyle::kDetailed;
  bool written = true;
  if (!deployment.metrics_file.empty() && !record->dry_run && record->mode >= 1 &&
      record->mode <= 3) {
    // A previous file that cannot be read gives no series to keep: the
    // mode's last success then starts again from this run.
    std::string previous;
    if (base::ReadRegularFile(deployment.metrics_file, &previous, kMaxMetricsFileBytes) !=
        base::ReadStatus::kOk) {
      previous.clear();
    }
    written &= WriteRunFile(deployment.metrics_file, RunMetricsText(*record, previous),
                            Message::kMetricsFailed, record, summary);
  }
  if (detailed && status == 0 && !written) status = kRunFileNotWrittenStatus;
  if (!deployment.report_file.empty()) {
    record->exit_status = status;
    written &= WriteRunFile(deployment.report_file, RunReportJson(*record), Message::kReportFailed,
                            record, summary);
  }
  if (detailed && status == 0 && !written) status = kRunFileNotWrittenStatus;
  return status;
}

}  // namespace app
