#include "job/output_lock.h"

#include <string>

#include "job/deployment.h"
#include "job/diagnostics.h"
#include "os/files/safe_file.h"
#include "os/process/burst_merge.h"
#include "os/system/system_paths.h"

namespace job {

bool LockOutputFolder(std::initializer_list<const char*> outputs, base::RunLock* lock,
                      Outcome* outcome) {
  const int wait = job::CurrentDeployment().run_lock_wait;
  const std::string folder = outputs.size() > 0 ? base::FolderOfPath(*outputs.begin()) : ".";
  std::string error;
  // The waiting run of a burst takes the lock for every run that joined it,
  // and leaves the slot as it does, before the rows are read.
  base::BurstMerge* burst = base::BurstMerge::Waiting();
  const base::LockStatus status =
      burst != nullptr
          ? burst->TakeLock(lock, folder, wait, job::CurrentDeployment().merge_quiet, &error)
          : lock->Acquire(folder, wait, &error);
  switch (status) {
    case base::LockStatus::kLocked:
      break;
    case base::LockStatus::kTimedOut:
      outcome->result = RunResult::kRunLocked;
      outcome->reason = EscapeControlBytes(error) +
                        " still held by another run after RunLockWait=" + std::to_string(wait) +
                        "; nothing was written";
      return false;
    case base::LockStatus::kFailed:
      outcome->result = RunResult::kRunLockFailed;
      outcome->reason = EscapeControlBytes(error) + "; nothing was written";
      return false;
  }
  for (const char* output : outputs) base::RemoveStaleTemporaries(output);
  return true;
}

bool StillLocked(const base::RunLock& lock, Outcome* outcome) {
  if (!lock.Lost()) return true;
  outcome->result = RunResult::kRunLockLost;
  outcome->reason =
      EscapeControlBytes(lock.path()) + " was removed while this run held it; nothing was written";
  return false;
}

}  // namespace job
