#include "os/process/run_command.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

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

// Whether each process named in `pids` (one per line) is gone: reaped, or a
// zombie waiting for init.
bool AllGone(const std::string& pids) {
  size_t start = 0;
  while (start < pids.size()) {
    size_t end = pids.find('\n', start);
    if (end == std::string::npos) end = pids.size();
    const std::string pid = pids.substr(start, end - start);
    start = end + 1;
    if (pid.empty()) continue;
    FILE* stat = std::fopen(("/proc/" + pid + "/stat").c_str(), "r");
    if (stat == nullptr) continue;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    if (state != nullptr && state[1] == ' ' && state[2] == 'Z') continue;
    return false;
  }
  return true;
}

// At the bound the group is asked to end (SIGTERM), and what does not is
// killed after the grace: a program that traps SIGTERM gets to act on it, one
// that ignores it, and its children, are killed all the same.
TEST(RunCommandTest, AtTheBoundTheGroupGetsSigtermThenSigkill) {
  struct Case {
    const char* name;
    const char* script;
    const char* output;
  } cases[] = {
      {"traps SIGTERM", "trap 'echo asked; exit 0' TERM; echo $$; sleep 100 & echo $!; wait",
       "asked\n"},
      {"ignores SIGTERM", "trap '' TERM; echo $$; sleep 100 & echo $!; wait; wait", ""},
  };
  for (const Case& c : cases) {
    CommandResult r;
    RunCommand({"/bin/sh", "-c", c.script}, 1, &r);
    EXPECT_EQ(CommandResult::kTimedOut, r.outcome) << c.name;
    const size_t pids_end = r.output.find('\n', r.output.find('\n') + 1) + 1;
    EXPECT_EQ(c.output, r.output.substr(pids_end)) << c.name;
    // SIGKILL takes effect a moment after it is sent: a bounded wait.
    const std::string pids = r.output.substr(0, pids_end);
    for (int i = 0; i < 200 && !AllGone(pids); ++i) usleep(50 * 1000);
    EXPECT_TRUE(AllGone(pids)) << c.name << ": " << r.output;
  }
}

TEST(RunCommandTest, AHandedDescriptorReachesTheProgram) {
  int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const std::string probe =
      "[ -e /proc/$$/fd/" + std::to_string(fd) + " ] && echo handed || echo closed";
  CommandResult r;
  {
    ScopedHelperDescriptor handed(fd);
    RunCommand({"/bin/sh", "-c", probe}, 30, &r);
    EXPECT_EQ("handed\n", r.output);
  }
  RunCommand({"/bin/sh", "-c", probe}, 30, &r);
  EXPECT_EQ("closed\n", r.output);
  close(fd);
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
