// The burst's protocol, with runs as objects of one process: flock belongs
// to the open file, so two objects exclude and see each other as two runs do.
#include "os/process/burst_merge.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "testing/scratch_dir.h"

namespace base {
namespace {

// The names in `folder` but . and ..
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (struct dirent* entry = dir ? readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir) closedir(dir);
  return names;
}

std::string ReadAll(BurstMerge* joined, bool* complete) {
  std::string report;
  *complete = joined->AwaitReport([&](std::string_view piece) { report.append(piece); });
  return report;
}

TEST(BurstMergeTest, RunsOfOneJobJoinTheWaitingRunAndGetItsReport) {
  testutil::TempDir dir;
  BurstMerge waiting, joined, other_job;
  ASSERT_EQ(BurstRole::kWaiting, waiting.Enter(dir.path(), "2 host"));
  EXPECT_EQ(&waiting, BurstMerge::Waiting());
  ASSERT_EQ(BurstRole::kJoined, joined.Enter(dir.path(), "2 host"));
  EXPECT_EQ(static_cast<long>(getpid()), joined.joined_pid());
  // Another job neither joins nor takes the slot.
  EXPECT_EQ(BurstRole::kAlone, other_job.Enter(dir.path(), "3 host peer"));

  EXPECT_TRUE(waiting.ReportWanted());
  waiting.AppendReport("first ");
  waiting.AppendReport(std::string(200000, 'x'));  // more than one piece
  waiting.Publish();
  EXPECT_EQ(nullptr, BurstMerge::Waiting());
  bool complete = false;
  EXPECT_EQ("first " + std::string(200000, 'x'), ReadAll(&joined, &complete));
  EXPECT_TRUE(complete);
  // The ticket's name went with its run; the slot stays for the next burst.
  EXPECT_EQ(std::vector<std::string>{kBurstSlotName}, Names(dir.path()));
}

TEST(BurstMergeTest, AWaitingRunThatEndsWithoutAReportLeavesItsJoinedRunsToRunThemselves) {
  testutil::TempDir dir;
  BurstMerge joined;
  {
    BurstMerge waiting;
    ASSERT_EQ(BurstRole::kWaiting, waiting.Enter(dir.path(), "k"));
    ASSERT_EQ(BurstRole::kJoined, joined.Enter(dir.path(), "k"));
    waiting.AppendReport("half a report");
  }
  bool complete = true;
  EXPECT_EQ("", ReadAll(&joined, &complete));
  EXPECT_FALSE(complete);
  // The slot no longer names it: the next run waits itself.
  BurstMerge next;
  EXPECT_EQ(BurstRole::kWaiting, next.Enter(dir.path(), "k"));
}

TEST(BurstMergeTest, ARunThatHasTakenTheLockIsJoinedNoMore) {
  testutil::TempDir dir;
  BurstMerge first;
  ASSERT_EQ(BurstRole::kWaiting, first.Enter(dir.path(), "k"));
  RunLock lock;
  std::string error;
  ASSERT_EQ(LockStatus::kLocked, first.TakeLock(&lock, dir.path(), 0, 0, &error)) << error;
  // Nobody joined before it began: nothing to report.
  EXPECT_FALSE(first.ReportWanted());
  // Even a slot that still names it (its flock was busy when it began) lets
  // no run join it: its ticket says it has begun.
  const std::string slot = dir.Read(kBurstSlotName);
  const size_t holder = slot.find("holder ") + 7;
  const std::string name = slot.substr(holder, slot.find('\n', holder) - holder);
  ASSERT_EQ(0u, name.find(kBurstTicketPrefix)) << slot;
  dir.Write(kBurstSlotName, "waiter " + name + " 0 0\nholder -\n");
  BurstMerge second;
  EXPECT_EQ(BurstRole::kWaiting, second.Enter(dir.path(), "k"));
  BurstMerge third;
  EXPECT_EQ(BurstRole::kJoined, third.Enter(dir.path(), "k"));
}

TEST(BurstMergeTest, AReportIsKeptOnlyWhenARunJoinedBeforeTheRowsWereRead) {
  testutil::TempDir dir;
  BurstMerge waiting, joined;
  ASSERT_EQ(BurstRole::kWaiting, waiting.Enter(dir.path(), "k"));
  ASSERT_EQ(BurstRole::kJoined, joined.Enter(dir.path(), "k"));
  RunLock lock;
  std::string error;
  ASSERT_EQ(LockStatus::kLocked, waiting.TakeLock(&lock, dir.path(), 0, 0, &error)) << error;
  EXPECT_TRUE(waiting.ReportWanted());
}

// A waiting run whose lock wait ends stays in the slot: runs that join it
// meanwhile end with its outcome too.
TEST(BurstMergeTest, ALockWaitThatEndsKeepsTheSlot) {
  testutil::TempDir dir;
  RunLock other;
  std::string error;
  ASSERT_EQ(LockStatus::kLocked, other.Acquire(dir.path(), 0, &error)) << error;
  BurstMerge waiting;
  ASSERT_EQ(BurstRole::kWaiting, waiting.Enter(dir.path(), "k"));
  RunLock lock;
  EXPECT_EQ(LockStatus::kTimedOut, waiting.TakeLock(&lock, dir.path(), 0, 0, &error));
  EXPECT_NE(std::string::npos, error.find(kRunLockName)) << error;
  BurstMerge late;
  EXPECT_EQ(BurstRole::kJoined, late.Enter(dir.path(), "k"));
}

// The run ahead (a run of the burst that holds the lock) keeps its own
// bounds; the waiting run waits behind it even with no lock wait at all,
// where a lock held by anything else ends the wait at once.
TEST(BurstMergeTest, TheWaitingRunWaitsBehindALiveRunOfTheBurst) {
  testutil::TempDir dir;
  BurstMerge ahead;
  ASSERT_EQ(BurstRole::kWaiting, ahead.Enter(dir.path(), "k"));
  RunLock ahead_lock;
  std::string error;
  ASSERT_EQ(LockStatus::kLocked, ahead.TakeLock(&ahead_lock, dir.path(), 0, 0, &error)) << error;

  BurstMerge waiting;
  ASSERT_EQ(BurstRole::kWaiting, waiting.Enter(dir.path(), "k"));
  RunLock lock;
  LockStatus status = LockStatus::kFailed;
  std::string waiting_error;
  std::thread waiter([&] { status = waiting.TakeLock(&lock, dir.path(), 0, 0, &waiting_error); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ahead_lock.Release();
  ahead.Publish();
  waiter.join();
  EXPECT_EQ(LockStatus::kLocked, status) << waiting_error;
}

TEST(BurstMergeTest, TicketsOfDeadRunsAreSweptAndForeignSlotTextIsIgnored) {
  testutil::TempDir dir;
  dir.Write(".hostcfg.run.99999.dead", "hostcfg burst 1\npid 99999\nkey 1\nk\n");
  // A slot that names a path outside the folder is not followed.
  dir.Write(kBurstSlotName, "waiter ../../etc/passwd 0 0\nholder -\n");
  dir.Write("squid.conf", "kept\n");
  BurstMerge run;
  ASSERT_EQ(BurstRole::kWaiting, run.Enter(dir.path(), "k"));
  EXPECT_FALSE(dir.Exists(".hostcfg.run.99999.dead"));
  EXPECT_TRUE(dir.Exists("squid.conf"));
}

}  // namespace
}  // namespace base
