#include "app/run_summary.h"

#include <cstdio>

#include "app/messages.h"

namespace app {
namespace {

// A value that stays one field: control bytes, blanks, quotes and
// backslashes as \xNN.
std::string Field(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\\') {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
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
  s = "mode=" + std::to_string(outcome.mode) + " host=" + Field(host);
  if (outcome.mode == 3) s += " peer=" + Field(peer);
  if (outcome.dry_run) s += " dry_run=yes";
  const auto lines = OutcomeLines(outcome);
  s += " result=" + (outcome.written() ? MessageText(lines.front().first) : std::string("failed"));
  s += " rows_read=" + std::to_string(outcome.rows_read);
  s += " rows_kept=" + std::to_string(outcome.rows_kept);
  s += " rows_skipped=" + std::to_string(outcome.rows_skipped);
  if (outcome.mode != 1) s += " peers=" + std::to_string(outcome.peers);
  for (const job::OutputChange& output : outcome.outputs) {
    s += " " + Field(output.path) + "=" + OutputState(output.state);
  }
  if (outcome.mode != 1) {
    s += std::string(" check=") + StepState(outcome.check);
    s += std::string(" reload=") + StepState(outcome.reload);
  }
  char taken[32];
  std::snprintf(taken, sizeof taken, " seconds=%.2f", seconds < 0 ? 0.0 : seconds);
  s += taken;
  for (size_t i = outcome.written() ? 1 : 0; i < lines.size(); ++i) {
    s += " failure=" + Quoted(MessageText(lines[i].first, lines[i].second));
    summary.failed = true;
  }
  return summary;
}

RunSummary SummarizeFailure(const std::string& failure_line) {
  RunSummary summary;
  summary.text = "result=failed failure=" + Quoted(failure_line);
  summary.failed = true;
  return summary;
}

}  // namespace app
