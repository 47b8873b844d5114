// What a run leaves behind when SIGTERM, SIGINT or SIGHUP ends it (POSIX):
// nothing. While it lives, the table here names the temporary files the run
// has made and the process group of a helper program it is running; the
// handler removes the files, ends the group (SIGTERM, then SIGKILL after
// kHelperGraceMilliseconds) and lets the signal end the process as it would
// have. The handler is installed for each of the three signals whose
// disposition is still the default: an ignored signal (nohup) stays ignored,
// and a handler the program installed itself stays in charge.
//
// Used by the platform files of os/ only.
#ifndef HOSTCFG_OS_PROCESS_SIGNAL_CLEANUP_H_
#define HOSTCFG_OS_PROCESS_SIGNAL_CLEANUP_H_

#include <string>

namespace base {

/// How long a helper's process group is given to end after SIGTERM before it
/// is killed outright, on a signal to the run and on a helper's time-out.
/// The proxy's parse ends at once on SIGTERM; a helper that ignores it is
/// killed.
constexpr int kHelperGraceMilliseconds = 2000;

/// Puts `path` in the table; gives its slot, or -1 when the table is full or
/// the path too long (the file is then only removed by the next run's sweep).
/// Call it with the signals held (ScopedHoldCleanupSignals) between the
/// file's creation and this call, so no signal falls between them.
int RegisterSignalTemporary(const std::string& path);

/// Takes the slot out of the table and sets it to -1; nothing for -1.
void UnregisterSignalTemporary(int* slot);

/// The process group of the helper that is running now (its leader's pid),
/// or 0 for none. A signal that ends the run ends the group first.
void SetRunningHelperGroup(int group);

/// Sends SIGTERM to the process group `group`, waits up to
/// kHelperGraceMilliseconds for all of it to end (reaping the leader, a
/// child of this process), then sends SIGKILL to what is left. Calls only
/// async-signal-safe functions, so the handler can use it too. True when the
/// leader ended within the grace and was reaped; otherwise the caller reaps
/// it.
bool EndProcessGroup(int group);

/// Holds SIGTERM, SIGINT and SIGHUP back while it lives; one that arrives
/// meanwhile is delivered when it ends.
class ScopedHoldCleanupSignals {
 public:
  ScopedHoldCleanupSignals();
  ~ScopedHoldCleanupSignals();
  ScopedHoldCleanupSignals(const ScopedHoldCleanupSignals&) = delete;
  ScopedHoldCleanupSignals& operator=(const ScopedHoldCleanupSignals&) = delete;

 private:
  alignas(16) unsigned char saved_[128];  // the old signal mask (a sigset_t)
};

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_SIGNAL_CLEANUP_H_
