#include "base/run_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "testing/scratch_dir.h"

namespace base {
namespace {

// The lock is per process (flock on an open file): another holder must be
// another process.
int InChild(const std::function<int()>& body) {
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

LockStatus AcquireInChild(const std::string& folder) {
  return static_cast<LockStatus>(InChild([&] {
    RunLock lock;
    std::string error;
    return static_cast<int>(lock.Acquire(folder, 0, &error));
  }));
}

TEST(RunLockTest, OneHolderAtATime) {
  testutil::TempDir dir;
  std::string error;
  RunLock lock;
  EXPECT_FALSE(RunLock::AnyHeld());
  ASSERT_EQ(lock.Acquire(dir.path(), 0, &error), LockStatus::kLocked) << error;
  EXPECT_TRUE(lock.held());
  EXPECT_TRUE(RunLock::AnyHeld());
  struct stat info;
  ASSERT_EQ(stat(dir.Path(kRunLockName).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  EXPECT_EQ(AcquireInChild(dir.path()), LockStatus::kTimedOut);
  lock.Release();
  EXPECT_FALSE(RunLock::AnyHeld());
  EXPECT_EQ(AcquireInChild(dir.path()), LockStatus::kLocked);
  // The lock file stays: removing it would let two runs lock two files.
  EXPECT_TRUE(dir.Exists(kRunLockName));
}

TEST(RunLockTest, WaitsForTheHolderToLetGo) {
  testutil::TempDir dir;
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  std::fflush(nullptr);
  pid_t holder = fork();
  if (holder == 0) {
    RunLock lock;
    std::string error;
    if (lock.Acquire(dir.path(), 0, &error) != LockStatus::kLocked) _exit(1);
    if (write(ready[1], "x", 1) != 1) _exit(1);
    usleep(300 * 1000);
    _exit(0);  // the lock ends with the process
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  RunLock lock;
  std::string error;
  // The bound is far beyond what the holder takes; only the order matters.
  EXPECT_EQ(lock.Acquire(dir.path(), 60, &error), LockStatus::kLocked) << error;
  int status = 0;
  waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  close(ready[0]);
  close(ready[1]);
}

TEST(RunLockTest, RefusesWhatIsNoPlainLockFile) {
  testutil::TempDir dir;
  std::string error;
  RunLock lock;
  // A planted link is never followed, whatever it points to.
  dir.Write("elsewhere", "");
  ASSERT_EQ(symlink(dir.Path("elsewhere").c_str(), dir.Path(kRunLockName).c_str()), 0);
  EXPECT_EQ(lock.Acquire(dir.path(), 0, &error), LockStatus::kFailed);
  EXPECT_NE(error.find(kRunLockName), std::string::npos) << error;
  EXPECT_FALSE(lock.held());

  EXPECT_EQ(lock.Acquire(dir.Path("missing"), 0, &error), LockStatus::kFailed);
  EXPECT_FALSE(RunLock::AnyHeld());
}

}  // namespace
}  // namespace base
