// The run lock on Windows. A LockFileEx range belongs to the handle, so two
// RunLock objects of one process already exclude each other, as two runs do.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <thread>

#include "base/regular_file.h"
#include "base/run_lock.h"
#include "testing/scratch_dir.h"

namespace base {
namespace {

TEST(RunLockWindowsTest, OneHolderAtATimeAndTheFileStays) {
  testutil::TempDir dir;
  std::string error;
  // Declared after the folder, so both locks are destroyed first and no open handle still keeps
  // the lock file from being deleted.
  RunLock first, second;
  ASSERT_EQ(LockStatus::kLocked, first.Acquire(dir.path(), 0, &error)) << error;
  EXPECT_TRUE(RunLock::AnyHeld());
  // A wait of 0 still makes one attempt; the deadline has then passed, and the error is the lock
  // file's path alone.
  EXPECT_EQ(LockStatus::kTimedOut, second.Acquire(dir.path(), 0, &error));
  EXPECT_NE(std::string::npos, error.find(kRunLockName)) << error;
  EXPECT_FALSE(second.held());
  first.Release();
  EXPECT_FALSE(RunLock::AnyHeld());
  EXPECT_EQ(LockStatus::kLocked, second.Acquire(dir.path(), 0, &error)) << error;
  EXPECT_TRUE(dir.Exists(kRunLockName));
}

TEST(RunLockWindowsTest, WaitsForTheHolderToLetGo) {
  testutil::TempDir dir;
  std::string error;
  RunLock holder;
  ASSERT_EQ(LockStatus::kLocked, holder.Acquire(dir.path(), 0, &error)) << error;
  // The waiter retries every 50 ms, so it should get the lock soon after the 300 ms; the 30 s are
  // only an upper bound.
  std::thread releaser([&holder] {
    Sleep(300);
    holder.Release();
  });
  RunLock waiter;
  EXPECT_EQ(LockStatus::kLocked, waiter.Acquire(dir.path(), 30, &error)) << error;
  // Joined before `holder` goes out of scope, since the thread uses it by reference.
  releaser.join();
}

TEST(RunLockWindowsTest, AMissingFolderFails) {
  testutil::TempDir dir;
  std::string error;
  RunLock lock;
  // OPEN_ALWAYS makes a missing file but not its folder, so the open fails before any waiting.
  EXPECT_EQ(LockStatus::kFailed, lock.Acquire(dir.Path("missing"), 0, &error));
  EXPECT_NE(std::string::npos, error.find("missing")) << error;
}

TEST(ReadRegularFileWindowsTest, ReadsOnlyFilesOnDisk) {
  testutil::TempDir dir;
  // The length is given because the text holds a NUL, which would otherwise end it after 4 of its
  // 7 bytes.
  const std::string bytes("a\r\nb\0c\xff", 7);
  dir.Write("plain", bytes);
  ASSERT_TRUE(CreateDirectoryA(dir.Path("folder").c_str(), nullptr));
  struct Case {
    std::string path;
    ReadStatus status;
  } cases[] = {
      {dir.Path("plain"), ReadStatus::kOk},
      {dir.Path("missing"), ReadStatus::kCannotOpen},
      {dir.Path("folder"), ReadStatus::kNotRegular},
      {"NUL", ReadStatus::kNotRegular},
  };
  for (const Case& c : cases) {
    // Starts non-empty to show that a failed read clears the old contents.
    std::string read = "stale";
    EXPECT_EQ(c.status, ReadRegularFile(c.path, &read)) << c.path;
    EXPECT_EQ(c.status == ReadStatus::kOk ? bytes : "", read) << c.path;
  }
  std::string read;
  // One byte under the file's 7.
  EXPECT_EQ(ReadStatus::kTooLarge, ReadRegularFile(dir.Path("plain"), &read, 6));
}

}  // namespace
}  // namespace base
