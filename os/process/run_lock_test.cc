// The run lock's contract, one table for both platforms. Two RunLock objects
// of one process exclude each other as two runs do (flock belongs to the open
// file, a LockFileEx range to the handle), so a second run is a second
// object here. Where the platforms differ by design, a row says how.
#include "os/process/run_lock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "testing/scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace base {
namespace {

#ifdef _WIN32
constexpr bool kPosix = false;
#else
constexpr bool kPosix = true;
#endif

struct Scene {
  testutil::TempDir dir;
  std::string Lock() const { return dir.Path(kRunLockName); }
};

TEST(RunLockTest, Contract) {
  struct Case {
    const char* name;
    std::function<void(Scene&)> check;
  } cases[] = {
      {"one holder at a time, and the file stays",
       [](Scene& s) {
         std::string error;
         RunLock first, second;
         EXPECT_FALSE(RunLock::AnyHeld());
         ASSERT_EQ(LockStatus::kLocked, first.Acquire(s.dir.path(), 0, &error)) << error;
         EXPECT_TRUE(first.held());
         EXPECT_TRUE(RunLock::AnyHeld());
         EXPECT_FALSE(first.Lost());
         EXPECT_NE(std::string::npos, first.path().find(kRunLockName));
         EXPECT_EQ(LockStatus::kTimedOut, second.Acquire(s.dir.path(), 0, &error));
         EXPECT_NE(std::string::npos, error.find(kRunLockName)) << error;
         EXPECT_FALSE(second.held());
         first.Release();
         EXPECT_FALSE(RunLock::AnyHeld());
         EXPECT_EQ(LockStatus::kLocked, second.Acquire(s.dir.path(), 0, &error)) << error;
         // Removing the file would let two runs lock two files.
         second.Release();
         EXPECT_TRUE(s.dir.Exists(kRunLockName));
#ifndef _WIN32
         struct stat info;
         ASSERT_EQ(0, stat(s.Lock().c_str(), &info));
         EXPECT_EQ(0600u, info.st_mode & 07777);
#endif
       }},
      {"a waiting run gets the lock once the holder lets go",
       [](Scene& s) {
         std::string error;
         RunLock holder, waiter;
         ASSERT_EQ(LockStatus::kLocked, holder.Acquire(s.dir.path(), 0, &error)) << error;
         std::thread releaser([&holder] {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           holder.Release();
         });
         // The bound is far beyond the holder's time; only the order matters.
         EXPECT_EQ(LockStatus::kLocked, waiter.Acquire(s.dir.path(), 60, &error)) << error;
         releaser.join();
       }},
      {"a missing folder fails",
       [](Scene& s) {
         std::string error;
         RunLock lock;
         EXPECT_EQ(LockStatus::kFailed, lock.Acquire(s.dir.Path("missing"), 0, &error));
         EXPECT_NE(std::string::npos, error.find("missing")) << error;
         EXPECT_FALSE(RunLock::AnyHeld());
       }},
      {"a lock file removed while held is lost; the next run locks a new one",
       [](Scene& s) {
         std::string error;
         RunLock first, second;
         ASSERT_EQ(LockStatus::kLocked, first.Acquire(s.dir.path(), 0, &error)) << error;
         const bool removed = std::remove(s.Lock().c_str()) == 0;
         // Windows refuses: the holder's handle does not share deletion.
         EXPECT_EQ(kPosix, removed);
         EXPECT_EQ(removed, first.Lost());
         EXPECT_EQ(removed ? LockStatus::kLocked : LockStatus::kTimedOut,
                   second.Acquire(s.dir.path(), 0, &error));
         EXPECT_FALSE(second.Lost());
         EXPECT_EQ(removed, first.Lost());
       }},
      {"a lock file replaced while held is lost",
       [](Scene& s) {
         std::string error;
         RunLock first;
         ASSERT_EQ(LockStatus::kLocked, first.Acquire(s.dir.path(), 0, &error)) << error;
         const std::string other = s.dir.Write("other", "");
         const bool replaced = std::rename(other.c_str(), s.Lock().c_str()) == 0;
         EXPECT_EQ(kPosix, replaced);
         EXPECT_EQ(replaced, first.Lost());
       }},
      {"a file removed while a run waits on it is not the one it ends up holding",
       [](Scene& s) {
         if (!kPosix) return;  // the file cannot be removed while it is held
         std::string error;
         RunLock holder, waiter;
         ASSERT_EQ(LockStatus::kLocked, holder.Acquire(s.dir.path(), 0, &error)) << error;
         std::thread remover([&holder, &s] {
           std::this_thread::sleep_for(std::chrono::milliseconds(300));
           std::remove(s.Lock().c_str());
           holder.Release();
         });
         // The waiter has opened the old file; once it gets that lock it
         // finds the name gone, and locks the new file instead.
         EXPECT_EQ(LockStatus::kLocked, waiter.Acquire(s.dir.path(), 60, &error)) << error;
         remover.join();
         EXPECT_FALSE(waiter.Lost());
         EXPECT_TRUE(s.dir.Exists(kRunLockName));
       }},
#ifndef _WIN32
      {"a planted link is never followed",
       [](Scene& s) {
         std::string error;
         RunLock lock;
         s.dir.Write("elsewhere", "");
         ASSERT_EQ(0, symlink(s.dir.Path("elsewhere").c_str(), s.Lock().c_str()));
         EXPECT_EQ(LockStatus::kFailed, lock.Acquire(s.dir.path(), 0, &error));
         EXPECT_NE(std::string::npos, error.find(kRunLockName)) << error;
         EXPECT_FALSE(lock.held());
       }},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Scene scene;
    c.check(scene);
    EXPECT_FALSE(RunLock::AnyHeld());
  }
}

}  // namespace
}  // namespace base
