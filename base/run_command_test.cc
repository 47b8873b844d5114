#include "base/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace base {
namespace {

TEST(RunCommandTest, ExitStatusAndBothStreamsAreCaptured) {
  CommandResult r;
  RunCommand({"/bin/sh", "-c", "echo out; echo err >&2; exit 3"}, 30, &r);
  EXPECT_EQ(CommandResult::kExited, r.outcome);
  EXPECT_EQ(3, r.status);
  EXPECT_EQ("out\nerr\n", r.output);
}

TEST(RunCommandTest, ArgumentsReachTheProgramAsTheyAreWithoutAShell) {
  CommandResult r;
  RunCommand({"printf", "%s|", "a b", "$HOME", ";", "`x`"}, 30, &r);
  EXPECT_EQ(CommandResult::kExited, r.outcome);
  EXPECT_EQ("a b|$HOME|;|`x`|", r.output);
}

TEST(RunCommandTest, MissingProgramCannotRun) {
  CommandResult r;
  RunCommand({"/nonexistent/program"}, 30, &r);
  EXPECT_EQ(CommandResult::kCannotRun, r.outcome);
  EXPECT_EQ(ENOENT, r.status);
  RunCommand({}, 30, &r);
  EXPECT_EQ(CommandResult::kCannotRun, r.outcome);
}

TEST(RunCommandTest, ProgramStillRunningAtTheBoundIsKilledWithItsChildren) {
  CommandResult r;
  // The inner sleep holds the output pipe too; killing the group ends it.
  RunCommand({"/bin/sh", "-c", "echo started; sleep 100 & sleep 100"}, 1, &r);
  EXPECT_EQ(CommandResult::kTimedOut, r.outcome);
  EXPECT_EQ("started\n", r.output);
}

TEST(RunCommandTest, ADaemonKeepingTheOutputOpenDoesNotHoldTheCaller) {
  CommandResult r;
  RunCommand({"/bin/sh", "-c", "(sleep 30 &) ; echo done"}, 20, &r);
  EXPECT_EQ(CommandResult::kExited, r.outcome);
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("done\n", r.output);
}

TEST(RunCommandTest, TheCallersDescriptorsDoNotReachTheProgram) {
  int fd = open("/dev/null", O_RDONLY);  // without O_CLOEXEC, as a library might
  ASSERT_GE(fd, 0);
  ASSERT_EQ(50, dup2(fd, 50));
  CommandResult r;
  RunCommand({"/bin/sh", "-c", "[ -e /proc/$$/fd/50 ] && echo leaked || echo closed"}, 30, &r);
  close(50);
  close(fd);
  EXPECT_EQ("closed\n", r.output);
}

TEST(RunCommandTest, SignalIsReported) {
  CommandResult r;
  RunCommand({"/bin/sh", "-c", "kill -TERM $$"}, 30, &r);
  EXPECT_EQ(CommandResult::kSignaled, r.outcome);
  EXPECT_EQ(SIGTERM, r.status);
}

TEST(SplitCommandWordsTest, BlanksSeparateWords) {
  EXPECT_EQ((std::vector<std::string>{"/usr/sbin/squid", "-k", "reconfigure"}),
            SplitCommandWords("  /usr/sbin/squid\t-k  reconfigure "));
  EXPECT_TRUE(SplitCommandWords(" \t ").empty());
  EXPECT_EQ((std::vector<std::string>{"a;b", "$(x)"}), SplitCommandWords("a;b $(x)"));
}

}  // namespace
}  // namespace base
