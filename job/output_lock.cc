#include "job/output_lock.h"

#include <cstdio>

#include "base/console.h"
#include "base/system_paths.h"
#include "job/deployment.h"
#include "job/diagnostics.h"

namespace job {

bool LockOutputFolder(std::initializer_list<const char*> outputs, base::RunLock* lock) {
  const int wait = job::CurrentDeployment().run_lock_wait;
  const std::string folder = outputs.size() > 0 ? base::FolderOfPath(*outputs.begin()) : ".";
  std::string error;
  switch (lock->Acquire(folder, wait, &error)) {
    case base::LockStatus::kLocked:
      break;
    case base::LockStatus::kTimedOut:
      base::PrintLine(stderr, "Run Locked: " + EscapeControlBytes(error) +
                                  " still held by another run after RunLockWait=" +
                                  std::to_string(wait) + "; nothing was written");
      return false;
    case base::LockStatus::kFailed:
      base::PrintLine(stderr,
                      "Run Lock Failed: " + EscapeControlBytes(error) + "; nothing was written");
      return false;
  }
  for (const char* output : outputs) base::RemoveStaleTemporaries(output);
  return true;
}

void ReportRefusedOutput(const base::FileError& error) {
  if (error.kind == base::FileError::Kind::kUntrustedLink) {
    base::PrintLine(stderr, "Refused Output: " + EscapeControlBytes(error.text));
  }
}

}  // namespace job
