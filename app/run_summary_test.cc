#include "app/run_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace app {
namespace {

// Leaves result and reload at their defaults, which the summary prints as OK_ plus the mode and as
// not-run.
job::Outcome ProxyOutcome(int mode) {
  job::Outcome outcome;
  outcome.mode = mode;
  outcome.rows_read = 4;
  outcome.rows_kept = 3;
  outcome.rows_skipped = 1;
  outcome.peers = 2;
  outcome.outputs = {{"./squid.conf", job::OutputChange::State::kReplaced},
                     {"./domain.list", job::OutputChange::State::kUnchanged}};
  outcome.check.state = job::StepOutcome::State::kPassed;
  return outcome;
}

TEST(RunSummaryTest, WrittenRun) {
  // 0.125 is exact in binary, so rounding to two decimals is a tie, and the expected 0.12 is the
  // even neighbour.
  RunSummary s = SummarizeRun(ProxyOutcome(3), "192.0.2.10", "10.9.9.9", 0.125);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ(
      "mode=3 host=192.0.2.10 peer=10.9.9.9 result=OK_3 rows_read=4 rows_kept=3 rows_skipped=1 "
      "peers=2 ./squid.conf=changed ./domain.list=unchanged check=passed reload=not-run "
      "seconds=0.12",
      s.text);
}

// The host and peer come from the command line: whatever they hold, the
// line stays one line and its fields stay apart.
TEST(RunSummaryTest, CommandLineTextStaysOneField) {
  RunSummary s = SummarizeRun(ProxyOutcome(3), "a b\"c\\", "x\ny=1", 1);
  EXPECT_NE(std::string::npos, s.text.find(" host=a\\x20b\\x22c\\x5C "));
  EXPECT_NE(std::string::npos, s.text.find(" peer=x\\x0Ay=1 "));
  EXPECT_EQ(std::string::npos, s.text.find('\n'));
}

TEST(RunSummaryTest, FailureLinesEndTheSummary) {
  job::Outcome reload = ProxyOutcome(2);
  // The result field stays OK_2 while the flag turns true, so success is told by the flag, not by
  // that field.
  reload.reload = {job::StepOutcome::State::kFailed, "\"/bin/false\" exited with status 1"};
  RunSummary s = SummarizeRun(reload, "h", "", 0);
  EXPECT_TRUE(s.failed);
  EXPECT_NE(std::string::npos, s.text.find(" result=OK_2 "));
  EXPECT_NE(std::string::npos, s.text.find(" reload=failed "));
  // Spaces stay as they are inside the quoted value; only its inner quotes need escaping here.
  EXPECT_NE(std::string::npos,
            s.text.find(" failure=\"Reload Failed: \\x22/bin/false\\x22 exited with status 1\""));

  job::Outcome filter;
  filter.mode = 1;
  filter.result = job::RunResult::kCannotConnect;
  filter.reason = "Login failed for user 'web'.";
  filter.outputs = {{"./IISFILTER.CFG", job::OutputChange::State::kUntouched}};
  s = SummarizeRun(filter, "h", "", 0);
  EXPECT_TRUE(s.failed);
  // Mode 1 has no peers, check or reload.
  EXPECT_EQ(
      "mode=1 host=h result=failed rows_read=0 rows_kept=0 rows_skipped=0 "
      "./IISFILTER.CFG=untouched seconds=0.00 "
      "failure=\"Cannot Connect Database: Login failed for user 'web'.\"",
      s.text);

  s = SummarizeFailure("Not Enough Para!");
  EXPECT_TRUE(s.failed);
  EXPECT_EQ("result=failed failure=\"Not Enough Para!\"", s.text);
}

// A merged run's line names the run that read its rows; it failed with that
// run, and says why in that run's words.
TEST(RunSummaryTest, MergedRun) {
  RunSummary s = SummarizeMergedRun(3, "192.0.2.10", "10.9.9.9", "OK_3", {}, 4242, 12.314);
  EXPECT_FALSE(s.failed);
  EXPECT_EQ("mode=3 host=192.0.2.10 peer=10.9.9.9 result=OK_3 merged_with=4242 seconds=12.31",
            s.text);
  s = SummarizeMergedRun(2, "a b", "", "", {"Check Failed: \"x\""}, 7, 0);
  EXPECT_TRUE(s.failed);
  EXPECT_EQ(
      "mode=2 host=a\\x20b result=failed merged_with=7 seconds=0.00 "
      "failure=\"Check Failed: \\x22x\\x22\"",
      s.text);
  s = SummarizeMergedRun(2, "h", "", "OK_2", {"Reload Failed: it timed out"}, 7, 0);
  EXPECT_TRUE(s.failed);
}

}  // namespace
}  // namespace app
