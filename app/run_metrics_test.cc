/*
 * Checks the text RunMetricsText returns for made-up runs, without touching a file. FakeRun fills
 * in an outcome and the record that points at it, and Value and Count look up the result by plain
 * string search. Three of the four tests hand the text of one call to a later one as its previous
 * file, the way successive runs follow each other on disk, so the order of the calls inside a test
 * is part of what it checks.
 */
#include "app/run_metrics.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

// The value of the sample line that starts with `series`, or "" without one.
std::string Value(const std::string& text, const std::string& series) {
  // The newline in front pins the match to the start of a line, and the blank behind demands the
  // whole series with its labels. The 2 below skips both: in "\nx 5\n" the series x is found at 0,
  // its value starts at 3 and the newline at 4 ends it, giving "5".
  const size_t at = text.find("\n" + series + " ");
  if (at == std::string::npos) return "";
  const size_t from = at + series.size() + 2;
  return text.substr(from, text.find('\n', from) - from);
}

size_t Count(const std::string& text, const std::string& what) {
  size_t count = 0;
  // Going on from at + 1, not from the end of the match, counts overlapping matches too: "aa" is
  // in "aaa" twice.
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

// The record points at the outcome in the same object, so a FakeRun has to be used where it was
// built: the record of a copy would still read the original's outcome.
struct FakeRun {
  job::Outcome outcome;
  RunRecord record;
  FakeRun(int mode, job::RunResult result, double end) {
    outcome.mode = mode;
    outcome.result = result;
    outcome.rows_read = 5;
    record.mode = mode;
    record.host = "192.0.2.10";
    record.outcome = &outcome;
    record.end_time = end;
  }
};

TEST(RunMetricsTest, AFailedRunKeepsItsModesLastSuccessAndTheOtherModes) {
  FakeRun ok2(2, job::RunResult::kWritten, 1000);
  const std::string first = RunMetricsText(ok2.record, "");
  EXPECT_EQ("1000", Value(first,
                          "hostcfg_last_success_timestamp_seconds{host=\"192.0.2.10\","
                          "mode=\"2\"}"));
  FakeRun ok1(1, job::RunResult::kWritten, 1500);
  const std::string second = RunMetricsText(ok1.record, first);
  // This run must leave the 1000 from two texts back as mode 2's last success, while its last run
  // moves to 2000.25. A time with a fraction comes out with three decimals, a whole one with none.
  FakeRun failed(2, job::RunResult::kCannotConnect, 2000.25);
  const std::string third = RunMetricsText(failed.record, second);
  const std::string mode2 = "{host=\"192.0.2.10\",mode=\"2\"}";
  EXPECT_EQ("1000", Value(third, "hostcfg_last_success_timestamp_seconds" + mode2));
  EXPECT_EQ("2000.250", Value(third, "hostcfg_last_run_timestamp_seconds" + mode2));
  EXPECT_EQ("1500", Value(third,
                          "hostcfg_last_success_timestamp_seconds{host=\"192.0.2.10\","
                          "mode=\"1\"}"));
  EXPECT_EQ("1", Value(third,
                       "hostcfg_run_result{host=\"192.0.2.10\",mode=\"2\","
                       "result=\"cannot_connect\"}"));
  EXPECT_EQ("1", Value(third,
                       "hostcfg_run_result{host=\"192.0.2.10\",mode=\"1\","
                       "result=\"written\"}"));
  // One HELP and TYPE each; mode 1's series before mode 2's.
  EXPECT_EQ(1u, Count(third, "# TYPE hostcfg_rows gauge"));
  EXPECT_LT(third.find("hostcfg_rows{host=\"192.0.2.10\",mode=\"1\""),
            third.find("hostcfg_rows{host=\"192.0.2.10\",mode=\"2\""));
}

TEST(RunMetricsTest, AReloadThatFailedStaysFailedUntilOneRuns) {
  FakeRun reload_failed(2, job::RunResult::kWritten, 10);
  // The result is kWritten, yet the last success is expected as 0 and not 10: the reload failed,
  // and there is no earlier text to take a success from.
  reload_failed.outcome.reload.state = job::StepOutcome::State::kFailed;
  const std::string first = RunMetricsText(reload_failed.record, "");
  const std::string series = "hostcfg_reload_success{host=\"192.0.2.10\",mode=\"2\"}";
  EXPECT_EQ("0", Value(first, series));
  EXPECT_EQ("0", Value(first,
                       "hostcfg_last_success_timestamp_seconds{host=\"192.0.2.10\","
                       "mode=\"2\"}"));
  // This run sets no reload state, so the 0 has to come from the text before it; the run at 30
  // then puts its own 1 in its place.
  FakeRun locked(2, job::RunResult::kRunLocked, 20);
  const std::string second = RunMetricsText(locked.record, first);
  EXPECT_EQ("0", Value(second, series));
  FakeRun reloaded(2, job::RunResult::kWritten, 30);
  reloaded.outcome.reload.state = job::StepOutcome::State::kPassed;
  EXPECT_EQ("1", Value(RunMetricsText(reloaded.record, second), series));
}

// What the file held that is not this tool's series, or is one twice, is
// not carried over: the collector would refuse the whole file.
TEST(RunMetricsTest, APreviousFileIsReadWithCare) {
  // Five of these lines carry mode="1", and just the one with 7 may survive a run of mode 2. The
  // others fall to a foreign metric name, a repeated series (the first value wins over 8), a value
  // that is no number and a missing brace. The survivor keeps its host, though the run is for
  // another.
  const std::string previous =
      "# a comment\n"
      "other_metric{mode=\"1\"} 4\n"
      "hostcfg_rows{host=\"a\",mode=\"1\",state=\"read\"} 7\n"
      "hostcfg_rows{host=\"a\",mode=\"1\",state=\"read\"} 8\n"
      "hostcfg_rows{host=\"a\",state=\"read\"} 9\n"
      "hostcfg_rows{host=\"a\",mode=\"1\",state=\"kept\"} not-a-number\n"
      "hostcfg_rows{host=\"a\",mode=\"1\",state=\"skipped\"\n"
      "garbage\r\n";
  FakeRun run(2, job::RunResult::kWritten, 1);
  const std::string text = RunMetricsText(run.record, previous);
  EXPECT_EQ(0u, Count(text, "other_metric"));
  EXPECT_EQ(1u, Count(text, "mode=\"1\""));
  EXPECT_EQ("7", Value(text, "hostcfg_rows{host=\"a\",mode=\"1\",state=\"read\"}"));
  EXPECT_EQ(0u, Count(text, "garbage"));
}

TEST(RunMetricsTest, AHostIsOneLabelValueWhateverItHolds) {
  FakeRun run(2, job::RunResult::kWritten, 1);
  // The expected text shows two rounds of escaping. The first doubles the backslash and turns the
  // newline into \x0A; the second doubles each backslash again and puts one before the quote. One
  // backslash thus ends up as four.
  run.record.host = "a\"b\\c\nd";
  const std::string text = RunMetricsText(run.record, "");
  EXPECT_NE(std::string::npos,
            text.find("hostcfg_rows{host=\"a\\\"b\\\\\\\\c\\\\x0Ad\",mode=\"2\",state=\"read\"} 5"))
      << text;
  // Read back as the previous file, the series is this mode's and replaced.
  const std::string again = RunMetricsText(run.record, text);
  EXPECT_EQ(text, again);
}

}  // namespace
}  // namespace app
