// Points in a run where a whole-program test may have the process killed
// outright, to show what a run killed at that moment leaves for the next:
// with HOSTCFG_TEST_KILL_AT naming the point, the process ends there as by
// SIGKILL (no handler runs, nothing is cleaned up). Unset, as in every
// production run, a point costs one look at the environment.
#ifndef HOSTCFG_OS_PROCESS_TEST_HOOK_H_
#define HOSTCFG_OS_PROCESS_TEST_HOOK_H_

namespace base {

/// Ends the process at once when HOSTCFG_TEST_KILL_AT equals `point`.
void KillPointForTests(const char* point);

}  // namespace base

#endif  // HOSTCFG_OS_PROCESS_TEST_HOOK_H_
