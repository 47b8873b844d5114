// The start of a generator's database phase: one run at a time per output
// folder, and what earlier runs left behind cleared away.
//
//   base::RunLock lock;
//   if (!LockOutputFolder({"./squid.conf", "./domain.list"}, &lock)) return;
#ifndef HOSTCFG_JOB_OUTPUT_LOCK_H_
#define HOSTCFG_JOB_OUTPUT_LOCK_H_

#include <initializer_list>
#include <string>

#include "base/run_lock.h"
#include "base/safe_file.h"

namespace job {

/// Takes the run lock of the folder of `outputs` (which lie in one folder),
/// waiting for another run as long as the deployment's RunLockWait allows,
/// then removes the temporary files earlier runs left beside each output.
/// False, with one line on standard error, when the lock cannot be had; the
/// caller then writes nothing and prints no result word.
bool LockOutputFolder(std::initializer_list<const char*> outputs, base::RunLock* lock);

/// The line on standard error that goes with a create-failure message when
/// the operator must know why: an output refused as an untrusted link.
/// Nothing for an ordinary failure, whose message says enough.
void ReportRefusedOutput(const base::FileError& error);

}  // namespace job

#endif  // HOSTCFG_JOB_OUTPUT_LOCK_H_
