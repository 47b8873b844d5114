// One run at a time per output folder. A run that writes a folder's outputs
// first takes an exclusive lock on a lock file in that folder, waits a
// bounded time for a run that holds it, and keeps it until its outputs are in
// place. The lock belongs to the open file, so it ends with the process
// however that ends: a killed run never leaves a folder locked.
//
//   base::RunLock lock;
//   std::string error;
//   switch (lock.Acquire(".", 120, &error)) { ... }
#ifndef HOSTCFG_OS_PROCESS_RUN_LOCK_H_
#define HOSTCFG_OS_PROCESS_RUN_LOCK_H_

#include <cstdint>
#include <string>

namespace base {

/// The lock file's name inside the folder of the outputs.
extern const char kRunLockName[];

enum class LockStatus {
  kLocked,    // this run holds the folder
  kTimedOut,  // another run held it for the whole wait
  kFailed,    // the lock could not be taken at all (the reason in `error`)
};

class RunLock {
 public:
  RunLock();
  /// Releases the lock if held.
  ~RunLock();
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  /// Takes the lock of `folder`, waiting at most `wait_seconds` (0: do not
  /// wait) for another holder to let go. kFailed and kTimedOut leave nothing
  /// held; `error` then says why (for kTimedOut, which file was held). A lock
  /// already held by this object is released first.
  LockStatus Acquire(const std::string& folder, int wait_seconds, std::string* error);

  /// Lets the next run in. Nothing happens when no lock is held.
  void Release();

  bool held() const { return handle_ != kNoHandle; }

  /// True when the lock is held but the file it is held on is no longer the
  /// one named kRunLockName in the folder (removed, or replaced by another
  /// file): another run may then lock the new one, and this run must put
  /// nothing in place. Acquire itself never ends on such a file: a file
  /// replaced while it waited is opened and locked anew. On Windows the lock
  /// file cannot be removed or replaced while a run holds it open, so a lock
  /// is never lost there.
  bool Lost() const;

  /// The lock file, as messages name it ("./.hostcfg.lock").
  const std::string& path() const { return path_; }

  /// True while any RunLock of this process holds a folder.
  static bool AnyHeld();

 private:
  static constexpr intptr_t kNoHandle = -1;
  static void CountHeld(int change);  // keeps AnyHeld's count

  intptr_t handle_ = kNoHandle;  // the open lock file (a descriptor on POSIX)
  std::string folder_;
  std::string path_;
  bool folder_locked_ = false;  // POSIX: the folder itself (no lock file could be made)
};

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_RUN_LOCK_H_
