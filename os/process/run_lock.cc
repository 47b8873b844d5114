// What both platforms' run locks share.
#include "os/process/run_lock.h"

#include <atomic>

namespace base {

const char kRunLockName[] = ".hostcfg.lock";

namespace {

std::atomic<int> g_held_locks{0};

}  // namespace

RunLock::RunLock() = default;

RunLock::~RunLock() { Release(); }

bool RunLock::AnyHeld() { return g_held_locks.load() > 0; }

void RunLock::CountHeld(int change) { g_held_locks += change; }

}  // namespace base
