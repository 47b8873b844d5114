// A burst of runs on one output folder becomes one run. Of the runs that wait
// for the folder's run lock, one at a time is the waiting run: the one that
// holds the folder's waiting slot. A run that finds a waiting run of the same
// job (the same key), one that has not begun to read the rows, joins it
// instead of queueing: it waits for that run to end and takes the report that
// run left for it. The waiting run reads the rows only after it has left the
// slot, and a run joins only while the slot names it, so every joined run
// began before the rows were read and no change it was run for is missed.
//
//   base::BurstMerge burst;
//   switch (burst.Enter(folder, key)) {
//     case base::BurstRole::kJoined:  burst.AwaitReport(take); ...
//     case base::BurstRole::kWaiting: burst.TakeLock(&lock, ...); ... burst.Publish(...);
//     case base::BurstRole::kAlone:   run as any run
//   }
//
// The files, in the output folder, all made owner-only and never followed
// through a link:
//   .hostcfg.wait             the slot: which run waits (and when the last run
//                             joined it), which began reading last; changed
//                             only under an flock of its own, held briefly
//   .hostcfg.run.<pid>.<tag>  a run's ticket: its job, then its report; its
//                             run holds an exclusive flock on it for as long
//                             as it lives, so the joined runs wake when it
//                             ends, however it ends, and makes it read-only
//                             when it begins to read the rows
// A report is complete only once its end mark is written: a run that dies
// before that leaves its joined runs without a report, and they run
// themselves. A ticket that no run holds is removed by the next waiting run.
//
// POSIX only: on Windows Enter always gives kAlone, and every run waits for
// the lock on its own as before.
#ifndef HOSTCFG_OS_PROCESS_BURST_MERGE_H_
#define HOSTCFG_OS_PROCESS_BURST_MERGE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "os/process/run_lock.h"

namespace base {

/// The slot's file name inside the output folder.
extern const char kBurstSlotName[];
/// The start of every ticket's file name.
extern const char kBurstTicketPrefix[];

enum class BurstRole {
  kAlone,    // no merging: run as any run
  kWaiting,  // this run is the one the burst merges into
  kJoined,   // another run is; wait for its report
};

class BurstMerge {
 public:
  BurstMerge();
  /// A waiting run that did not publish leaves the slot and ends its ticket
  /// without a report: the runs that joined it run themselves.
  ~BurstMerge();
  BurstMerge(const BurstMerge&) = delete;
  BurstMerge& operator=(const BurstMerge&) = delete;

  /// Enters the burst of runs on `folder` as the job `key` (runs merge only
  /// with a run of the same key): kJoined when a live run of that key holds
  /// the slot, kWaiting when the slot was free and this run now holds it,
  /// kAlone when a run of another job holds it, or the slot cannot be used
  /// (its file cannot be opened or made, or another run keeps it busy for
  /// seconds), or on Windows. Call it once per object.
  BurstRole Enter(const std::string& folder, const std::string& key);

  BurstRole role() const { return role_; }
  const std::string& folder() const { return folder_; }

  /// kJoined: the process id of the run joined.
  long joined_pid() const { return joined_pid_; }

  /// kJoined: waits for as long as the joined run lives. When it left a
  /// complete report, hands it to `take` in pieces, in order, and gives
  /// true; false, with nothing handed over, when it ended without one.
  bool AwaitReport(const std::function<void(std::string_view)>& take);

  /// kWaiting: takes `lock` on `folder` (the one entered). First waits until `quiet_seconds`
  /// have passed since the last run joined (at most ten quiet periods in
  /// all, so a steady stream of runs still gets its rows read), then for
  /// the lock as RunLock::Acquire does, except that the `wait_seconds`
  /// bound counts from the end of the run that holds the lock when that run
  /// is itself a run of the burst that is still alive: a run ahead keeps
  /// its own bounds, and this one waits behind it as its joined runs wait
  /// for this one. On kLocked this run has left the slot: from then on no
  /// run joins it. On kTimedOut and kFailed it stays in the slot until it
  /// publishes, so runs that join meanwhile get its outcome too.
  /// A `folder` other than the one entered is locked as RunLock::Acquire
  /// does, and no run joins this one any more.
  LockStatus TakeLock(RunLock* lock, const std::string& folder, int wait_seconds, int quiet_seconds,
                      std::string* error);

  /// kWaiting: true while a report is wanted: before TakeLock succeeded (a
  /// run may still join), or after it when a run did join.
  bool ReportWanted() const;

  /// kWaiting: adds `bytes` to the report. A write that fails leaves the
  /// report incomplete, so that the joined runs run themselves.
  void AppendReport(std::string_view bytes);

  /// kWaiting: completes the report, leaves the slot and ends the ticket:
  /// the joined runs wake and take the report. Nothing after the first call.
  void Publish();

  /// The waiting run of this process, or nullptr (for the output lock).
  static BurstMerge* Waiting();

 private:
  void Leave();
  void MarkBegun();  // no run joins this one from now on

  BurstRole role_ = BurstRole::kAlone;
  std::string folder_;
  std::string ticket_name_;  // kWaiting: this run's ticket
  intptr_t slot_handle_ = -1;
  intptr_t ticket_handle_ = -1;
  int signal_slot_ = -1;     // the ticket in the signal table
  uint64_t report_end_ = 0;  // where the report goes on
  bool report_broken_ = false;
  bool left_slot_ = false;
  bool joined_by_any_ = true;  // kWaiting, after TakeLock: did a run join
  double entered_at_ = 0;
  long joined_pid_ = 0;
};

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_BURST_MERGE_H_
