/*
 * Builds the log line of a run as fields parted by blanks, in one of three ways: from a full
 * outcome, from what another run reported when this one was merged into it, or from a single
 * failure line. Values that must stay one field have their blanks escaped, while failure lines are
 * quoted and keep theirs. Alongside the text, each builder sets the failed flag, and AddFailure
 * can extend a finished summary afterwards.
 */
#include "app/run_summary.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "app/messages.h"
#include "job/db_login.h"
#include "job/diagnostics.h"

namespace app {
namespace {

// Shared by Field and ArgumentField, so that the length one counts is the length the other writes.
// Unlike Quoted, it takes in the blank, 0x20.
bool EscapedInField(unsigned char c) { return c <= 0x20 || c == 0x7F || c == '"' || c == '\\'; }

// A value that stays one field: control bytes, blanks, quotes and
// backslashes as \xNN.
std::string Field(std::string_view text) {
  std::string out;
  // The bytes are read as unsigned: where char is signed, a byte from 0x80 up would be negative,
  // pass the <= 0x20 test and be escaped by mistake.
  for (unsigned char c : text) {
    if (EscapedInField(c)) {
      // Four characters and the closing null, so "a b" becomes a\x20b.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// An argument as a field, only its start when it is long (as the printed
// lines show it), the mark's blanks escaped like any other.
std::string ArgumentField(const std::string& text) {
  // Measured in escaped length, 4 for each escaped byte, so an argument full of blanks is cut
  // earlier than one of letters. The mark is given the full length, not the shown one.
  const size_t shown =
      job::ShownLength(text, [](unsigned char c) -> size_t { return EscapedInField(c) ? 4 : 1; });
  if (shown == text.size()) return Field(text);
  return Field(std::string_view(text).substr(0, shown)) + Field(job::ShortenedMark(text.size()));
}

// A line as a quoted value: only quotes, backslashes and control bytes
// escaped, so the words read as printed.
std::string Quoted(const std::string& line) {
  std::string out = "\"";
  for (unsigned char c : line) {
    if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

const char* StepState(const job::StepOutcome& step) {
  switch (step.state) {
    case job::StepOutcome::State::kNotRun:
      return "not-run";
    case job::StepOutcome::State::kPassed:
      return "passed";
    case job::StepOutcome::State::kFailed:
      return "failed";
  }
  return "not-run";
}

// The log's own words, with hyphens where the report has underscores; anyone who searches the log
// depends on them.
const char* OutputState(job::OutputChange::State state) {
  switch (state) {
    case job::OutputChange::State::kUntouched:
      return "untouched";
    case job::OutputChange::State::kReplaced:
      return "changed";
    case job::OutputChange::State::kUnchanged:
      return "unchanged";
    case job::OutputChange::State::kWouldReplace:
      return "would-change";
  }
  return "untouched";
}

}  // namespace

RunSummary SummarizeRun(const job::Outcome& outcome, const std::string& host,
                        const std::string& peer, double seconds) {
  RunSummary summary;
  std::string& s = summary.text;
  s = "mode=" + std::to_string(outcome.mode) + " host=" + ArgumentField(host);
  if (outcome.mode == 3) s += " peer=" + ArgumentField(peer);
  if (outcome.dry_run) s += " dry_run=yes";
  // For a written run the first line is the result word, so the list must not be empty then; what
  // follows are failures. For any other run every line is a failure.
  const auto lines = OutcomeLines(outcome);
  s += " result=" + (outcome.written() ? MessageText(lines.front().first) : std::string("failed"));
  s += " rows_read=" + std::to_string(outcome.rows_read);
  s += " rows_kept=" + std::to_string(outcome.rows_kept);
  s += " rows_skipped=" + std::to_string(outcome.rows_skipped);
  if (outcome.mode != 1) s += " peers=" + std::to_string(outcome.peers);
  for (const job::OutputChange& output : outcome.outputs) {
    s += " " + Field(output.path) + "=" + OutputState(output.state);
  }
  // Mode 1 leaves out these two fields, like peers above, instead of showing them as not run.
  if (outcome.mode != 1) {
    s += std::string(" check=") + StepState(outcome.check);
    s += std::string(" reload=") + StepState(outcome.reload);
  }
  char taken[32];
  std::snprintf(taken, sizeof taken, " seconds=%.2f", seconds < 0 ? 0.0 : seconds);
  s += taken;
  // Starting at 1 skips the result word already shown. A written run whose reload failed therefore
  // reads result=OK_2 with a failure= behind it, and still counts as failed.
  for (size_t i = outcome.written() ? 1 : 0; i < lines.size(); ++i) {
    // The driver's words may echo a value of the login (a user name, a
    // database file's path): the log keeps the words, not the value.
    s +=
        " failure=" + Quoted(job::WithoutLoginValues(MessageText(lines[i].first, lines[i].second)));
    summary.failed = true;
  }
  return summary;
}

RunSummary SummarizeMergedRun(int mode, const std::string& host, const std::string& peer,
                              const std::string& result, const std::vector<std::string>& failures,
                              long pid, double seconds) {
  RunSummary summary;
  std::string& s = summary.text;
  s = "mode=" + std::to_string(mode) + " host=" + ArgumentField(host);
  if (mode == 3) s += " peer=" + ArgumentField(peer);
  // The word arrives as plain text, not as a message of this run's outcome, so it is escaped to
  // stay one field.
  s += " result=" + (result.empty() ? std::string("failed") : Field(result));
  s += " merged_with=" + std::to_string(pid);
  char taken[32];
  std::snprintf(taken, sizeof taken, " seconds=%.2f", seconds < 0 ? 0.0 : seconds);
  s += taken;
  for (const std::string& line : failures) s += " failure=" + Quoted(line);
  // A result word alone is not enough: with "OK_2" and one failure line the merged run counts as
  // failed, as it would in SummarizeRun.
  summary.failed = result.empty() || !failures.empty();
  return summary;
}

RunSummary SummarizeFailure(const std::string& failure_line) {
  RunSummary summary;
  summary.text = "result=failed failure=" + Quoted(failure_line);
  summary.failed = true;
  return summary;
}

// Only appends, so it can be called several times; an earlier result= stays as it was, and failed
// is never cleared.
void AddFailure(RunSummary* summary, const std::string& failure_line) {
  summary->text += " failure=" + Quoted(failure_line);
  summary->failed = true;
}

}  // namespace app
