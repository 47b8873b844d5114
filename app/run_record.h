// What a run's report file and metrics file are made from: the outcome, the
// command line, the times, the exit status, and the rows left out, which the
// run hands to its notes as it goes and which are kept here, the first
// kKeptSkippedRows of them, so that a table of a million bad rows cannot make
// a report (or the memory behind it) of any size.
#ifndef HOSTCFG_APP_RUN_RECORD_H_
#define HOSTCFG_APP_RUN_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "job/outcome.h"

namespace app {

/// The skipped rows a report lists; the count goes on past them.
constexpr size_t kKeptSkippedRows = 1000;

/// One skipped row as a report lists it. The value and the id's text are
/// kept as far as the printed line shows them (job::ShownLength), with their
/// whole lengths.
struct SkippedRowEntry {
  const char* field = "";
  std::string reason;  // the line's <why>
  std::string value;   // its start as the line shows it, not yet escaped
  uint64_t value_bytes = 0;
  job::RowId id;  // kText: its start as the line shows it
  uint64_t id_bytes = 0;
};

/// The skipped rows of a run: every one counted, the first kKeptSkippedRows
/// kept.
class SkippedRows {
 public:
  void Add(const job::Note& note);
  uint64_t total() const { return total_; }
  const std::vector<SkippedRowEntry>& kept() const { return kept_; }
  /// True once a row came with its vpsBindID (the result has the column).
  bool id_column() const { return id_column_; }

 private:
  uint64_t total_ = 0;
  bool id_column_ = false;
  std::vector<SkippedRowEntry> kept_;
};

/// The notes of a run the entry prints, its skipped rows also kept for the
/// report.
class RecordingNotes final : public job::NoteSink {
 public:
  void Take(const job::Note& note) override;
  const SkippedRows& skipped() const { return skipped_; }

 private:
  SkippedRows skipped_;
};

/// A run as its report and metrics tell it.
struct RunRecord {
  int mode = 0;
  std::string host;
  std::string peer;  // mode 3 only
  /// Null for a run that ended before its mode ran (too few arguments).
  const job::Outcome* outcome = nullptr;
  /// Without an outcome: the result, one of kResultNames.
  const char* early_result = "not_enough_arguments";
  const SkippedRows* skipped = nullptr;
  /// The lines the run printed about how it ended, as printed: its result
  /// word or failure line, and what followed it (a failed reload).
  std::vector<std::string> lines;
  int exit_status = 0;
  /// Seconds since 1970 (UTC) when the run began and ended, and what it took
  /// by the steady clock.
  double start_time = 0;
  double end_time = 0;
  double duration = 0;
  bool dry_run = false;
  bool merged = false;
};

/// The name of a run's result in the report and the metrics, one of
/// kResultNames: "written", "cannot_connect", ... .
const char* ResultName(const RunRecord& record);

/// Every result name, in a fixed order; the last two are those of a run that
/// ended before its mode ran: "not_enough_arguments" (too few arguments) and
/// "proxy_folder_missing".
extern const char* const kResultNames[];
extern const size_t kResultNameCount;

/// True when the run did its job: the outputs are in place (or already
/// were), and no reload of them failed. A dry run never is.
bool Succeeded(const RunRecord& record);

}  // namespace app

#endif  // HOSTCFG_APP_RUN_RECORD_H_
