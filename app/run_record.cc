/*
 * Boils a run down to what its report and metrics need: one name for its result, a yes or no for
 * its success, and a bounded list of the rows it left out. While the run goes on, RecordingNotes
 * has each note printed and hands the skipped rows to SkippedRows. Afterwards ResultName and
 * Succeeded read the finished RunRecord, where a null outcome stands for a run that ended early.
 */
#include "app/run_record.h"

#include <string_view>

#include "app/messages.h"
#include "job/diagnostics.h"

namespace app {

namespace {

// How many bytes of `text` its line shows: the same cut as the printed line.
size_t ShownBytes(std::string_view text) {
  // A byte costs its length once escaped: 2 for a doubled backslash, 4 for a control byte such as
  // \x09, 1 for the rest.
  return job::ShownLength(text, [](unsigned char c) -> size_t {
    return c == '\\' ? 2 : (c < 0x20 || c == 0x7F) ? 4 : 1;
  });
}

}  // namespace

// ResultName picks from this table by position, so a name put in the middle would shift the
// results after it. No case there returns the last two, which have no RunResult.
const char* const kResultNames[] = {
    "written",          "bad_peer_address",     "run_locked",
    "run_lock_failed",  "template_unreadable",  "cannot_connect",
    "query_failed",     "output_not_written",   "domain_list_not_written",
    "check_failed",     "run_lock_lost",        "shrink_refused",
    "shrink_uncounted", "not_enough_arguments", "proxy_folder_missing",
};
const size_t kResultNameCount = sizeof kResultNames / sizeof kResultNames[0];

const char* ResultName(const RunRecord& record) {
  if (record.outcome == nullptr) return record.early_result;
  switch (record.outcome->result) {
    case job::RunResult::kWritten:
      return kResultNames[0];
    case job::RunResult::kBadPeerAddress:
      return kResultNames[1];
    case job::RunResult::kRunLocked:
      return kResultNames[2];
    case job::RunResult::kRunLockFailed:
      return kResultNames[3];
    case job::RunResult::kTemplateUnreadable:
      return kResultNames[4];
    case job::RunResult::kCannotConnect:
      return kResultNames[5];
    case job::RunResult::kQueryFailed:
      return kResultNames[6];
    case job::RunResult::kOutputNotWritten:
      return kResultNames[7];
    case job::RunResult::kDomainListNotWritten:
      return kResultNames[8];
    case job::RunResult::kCheckFailed:
      return kResultNames[9];
    case job::RunResult::kRunLockLost:
      return kResultNames[10];
    case job::RunResult::kShrinkRefused:
      return kResultNames[11];
    case job::RunResult::kShrinkUncounted:
      return kResultNames[12];
  }
  // A result without a case above is reported as query_failed.
  return kResultNames[6];
}

bool Succeeded(const RunRecord& record) {
  // The null check comes first because the rest reads through the pointer. A reload that did not
  // run is no obstacle, only one that failed.
  return record.outcome != nullptr && !record.dry_run && record.outcome->written() &&
         record.outcome->reload.state != job::StepOutcome::State::kFailed;
}

void SkippedRows::Add(const job::Note& note) {
  // The count and the column flag come before the cap: of 1200 rows total() tells 1200 while
  // kept() holds 1000, and a row past the cap can still set id_column_.
  ++total_;
  if (note.id.state != job::RowId::State::kNoColumn) id_column_ = true;
  if (kept_.size() >= kKeptSkippedRows) return;
  SkippedRowEntry entry;
  entry.field = note.field;
  entry.reason = note.text;
  // The whole length comes from the note, as the stored value may be just its start; the report
  // compares the two to tell whether it was cut.
  entry.value_bytes = note.value.size();
  entry.value.assign(note.value, 0, ShownBytes(note.value));
  entry.id.state = note.id.state;
  entry.id.number = note.id.number;
  if (note.id.state == job::RowId::State::kText) {
    entry.id_bytes = note.id.text.size();
    entry.id.text.assign(note.id.text, 0, ShownBytes(note.id.text));
  }
  kept_.push_back(std::move(entry));
}

void RecordingNotes::Take(const job::Note& note) {
  PrintNote(note);
  if (note.kind == job::Note::Kind::kSkippedRow) skipped_.Add(note);
}

}  // namespace app
