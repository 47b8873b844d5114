// The start of a generator's database phase: one run at a time per output
// folder, and what earlier runs left behind cleared away.
//
//   base::RunLock lock;
//   if (!LockOutputFolder({"./squid.conf", "./domain.list"}, &lock, &outcome)) return outcome;
#ifndef HOSTCFG_JOB_OUTPUT_LOCK_H_
#define HOSTCFG_JOB_OUTPUT_LOCK_H_

#include <initializer_list>

#include "job/outcome.h"
#include "os/process/run_lock.h"

namespace job {

/// Takes the run lock of the folder of `outputs` (which lie in one folder),
/// waiting for another run as long as the deployment's RunLockWait allows
/// (for the waiting run of a burst, base::BurstMerge::TakeLock, with the
/// deployment's MergeQuiet), then removes the temporary files earlier runs left beside each output.
/// False when the lock cannot be had, with `outcome`'s result (kRunLocked or
/// kRunLockFailed) and reason set; the caller then writes nothing. Prints
/// nothing.
bool LockOutputFolder(std::initializer_list<const char*> outputs, base::RunLock* lock,
                      Outcome* outcome);

/// Asked just before the outputs are renamed: false when the lock file that
/// `lock` holds was removed or replaced (base::RunLock::Lost), so that
/// another run may be writing the folder; `outcome` then has kRunLockLost
/// and its reason, and the caller puts nothing in place.
bool StillLocked(const base::RunLock& lock, Outcome* outcome);

}  // namespace job

#endif  // HOSTCFG_JOB_OUTPUT_LOCK_H_
