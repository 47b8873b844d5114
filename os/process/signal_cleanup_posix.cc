#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/process/signal_cleanup.h"

namespace base {
namespace {

static_assert(sizeof(sigset_t) <= 128, "ScopedHoldCleanupSignals keeps the mask in 128 bytes");

// A fixed table of fixed buffers, so that the handler touches no allocator.
// A run stages at most a few files at once.
constexpr int kMaxLiveTemporaries = 8;
constexpr int kCleanupSignals[] = {SIGTERM, SIGINT, SIGHUP};

struct LiveTemporary {
  volatile sig_atomic_t used;
  char path[PATH_MAX];
};
LiveTemporary g_live[kMaxLiveTemporaries];
volatile sig_atomic_t g_helper_group = 0;

// Waits `millis` milliseconds (or less when a signal comes).
void Pause(long millis) {
  struct timespec pause = {millis / 1000, (millis % 1000) * 1000L * 1000L};
  nanosleep(&pause, nullptr);
}

extern "C" void CleanUpAndEnd(int signal_number) {
  int saved_errno = errno;
  for (LiveTemporary& live : g_live) {
    if (live.used) unlink(live.path);
  }
  const int group = g_helper_group;
  if (group > 0) EndProcessGroup(group);
  // SA_RESETHAND has put back the default action; raised again, the signal is
  // delivered when the handler returns and ends the process as it would have.
  raise(signal_number);
  errno = saved_errno;
}

void InstallHandlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (int signal_number : kCleanupSignals) {
    struct sigaction now;
    if (sigaction(signal_number, nullptr, &now) != 0 || now.sa_handler != SIG_DFL) continue;
    struct sigaction cleanup {};
    cleanup.sa_handler = CleanUpAndEnd;
    sigemptyset(&cleanup.sa_mask);
    for (int other : kCleanupSignals) sigaddset(&cleanup.sa_mask, other);
    cleanup.sa_flags = SA_RESETHAND;
    sigaction(signal_number, &cleanup, nullptr);
  }
}

}  // namespace

int RegisterSignalTemporary(const std::string& path) {
  InstallHandlers();
  if (path.size() >= PATH_MAX) return -1;
  for (int i = 0; i < kMaxLiveTemporaries; ++i) {
    if (g_live[i].used) continue;
    std::memcpy(g_live[i].path, path.c_str(), path.size() + 1);
    g_live[i].used = 1;
    return i;
  }
  return -1;
}

void UnregisterSignalTemporary(int* slot) {
  if (*slot >= 0) g_live[*slot].used = 0;
  *slot = -1;
}

void SetRunningHelperGroup(int group) {
  if (group > 0) InstallHandlers();
  g_helper_group = group;
}

bool EndProcessGroup(int group) {
  if (group <= 0) return false;
  kill(-group, SIGTERM);
  kill(-group, SIGCONT);  // a stopped member could not act on SIGTERM
  constexpr long kStepMilliseconds = 10;
  bool leader_reaped = false;
  for (long waited = 0; waited < kHelperGraceMilliseconds; waited += kStepMilliseconds) {
    if (!leader_reaped) {
      int status;
      leader_reaped = waitpid(group, &status, WNOHANG) == group;
    }
    // The group is gone once no member is left (a reaped leader's children,
    // if any, are reaped by init).
    if (leader_reaped && kill(-group, 0) != 0 && errno == ESRCH) return true;
    Pause(kStepMilliseconds);
  }
  kill(-group, SIGKILL);
  return leader_reaped;
}

ScopedHoldCleanupSignals::ScopedHoldCleanupSignals() {
  sigset_t block;
  sigemptyset(&block);
  for (int signal_number : kCleanupSignals) sigaddset(&block, signal_number);
  sigprocmask(SIG_BLOCK, &block, reinterpret_cast<sigset_t*>(saved_));
}

ScopedHoldCleanupSignals::~ScopedHoldCleanupSignals() {
  sigprocmask(SIG_SETMASK, reinterpret_cast<sigset_t*>(saved_), nullptr);
}

}  // namespace base
