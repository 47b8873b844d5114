#include <errno.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "os/process/run_command.h"
#include "os/process/signal_cleanup.h"

namespace base {
namespace {

// The descriptors handed to helpers; -1: a free slot. Read by the child
// between fork and exec, so a plain array.
constexpr int kMaxHelperDescriptors = 4;
int g_helper_fds[kMaxHelperDescriptors] = {-1, -1, -1, -1};

int64_t NowMillis() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// In the child, between fork and exec: only async-signal-safe calls. A
// failure to exec is sent back as the errno through `error_fd`, which closes
// on a successful exec.
[[noreturn]] void ExecChild(char* const* argv, int output_fd, int error_fd) {
  setpgid(0, 0);
  // The parent may ignore signals (SIGPIPE); the helper starts with defaults.
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  int null_fd = open("/dev/null", O_RDONLY);
  if (null_fd >= 0) {
    dup2(null_fd, 0);
    if (null_fd > 2) close(null_fd);
  }
  dup2(output_fd, 1);
  dup2(output_fd, 2);
  if (output_fd > 2) close(output_fd);
  // Nothing else of the caller's (database sockets, staged files) reaches
  // the helper, which may outlive the caller (a daemon it starts). `error_fd`
  // already closes on exec.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0 || max > 65536) max = 65536;
    for (int fd = 3; fd < max; ++fd) fcntl(fd, F_SETFD, FD_CLOEXEC);
  }
  for (int fd : g_helper_fds) {
    if (fd >= 0) fcntl(fd, F_SETFD, 0);
  }
  execvp(argv[0], argv);
  int err = errno;
  ssize_t ignored = write(error_fd, &err, sizeof err);
  (void)ignored;
  _exit(127);
}

// Appends what can be read from `fd` now, up to the cap. False once the
// writers have all closed it.
bool Drain(int fd, std::string* output, const OutputReader& reader) {
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return true;  // EAGAIN: nothing more for now
    if (n == 0) return false;
    if (reader) reader(std::string_view(chunk, static_cast<size_t>(n)));
    size_t room = kMaxCapturedOutput - std::min(output->size(), kMaxCapturedOutput);
    output->append(chunk, std::min(static_cast<size_t>(n), room));
  }
}

// Reads the child's output until the child has ended or the deadline has
// passed; true when it ended in time, with its wait status. The end of the
// child, not of its output, ends the wait: a daemon it started may keep the
// pipe open for good.
bool WaitWithOutput(pid_t pid, int fd, int64_t deadline, int* wait_status, std::string* output,
                    const OutputReader& reader) {
  bool open = true;
  for (;;) {
    pid_t rc = waitpid(pid, wait_status, WNOHANG);
    if (rc == pid || (rc < 0 && errno != EINTR)) {
      if (open) Drain(fd, output, reader);
      return true;
    }
    int64_t left = deadline - NowMillis();
    if (left <= 0) return false;
    int slice = static_cast<int>(left < 50 ? left : 50);
    if (open) {
      struct pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, slice) > 0) open = Drain(fd, output, reader);
    } else {
      struct timespec pause = {0, slice * 1000 * 1000L};
      nanosleep(&pause, nullptr);
    }
  }
}

}  // namespace

ScopedHelperDescriptor::ScopedHelperDescriptor(int fd) {
  for (int i = 0; i < kMaxHelperDescriptors; ++i) {
    if (g_helper_fds[i] >= 0) continue;
    g_helper_fds[i] = fd;
    slot_ = i;
    return;
  }
}

ScopedHelperDescriptor::~ScopedHelperDescriptor() {
  if (slot_ >= 0) g_helper_fds[slot_] = -1;
}

void RunCommand(const std::vector<std::string>& argv, int timeout_seconds, CommandResult* result,
                const OutputReader& reader) {
  *result = CommandResult();
  if (argv.empty()) {
    result->status = EINVAL;
    return;
  }
  std::vector<char*> args;
  for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
  args.push_back(nullptr);

  int output[2] = {-1, -1};
  int exec_error[2] = {-1, -1};
  if (pipe2(output, O_CLOEXEC) != 0 || pipe2(exec_error, O_CLOEXEC) != 0) {
    result->status = errno;
    CloseFd(&output[0]);
    CloseFd(&output[1]);
    return;
  }
  pid_t pid;
  {
    // A signal that ends the run from here on ends the helper's group too:
    // the group is in the signal table before a signal can be delivered.
    ScopedHoldCleanupSignals hold_signals;
    pid = fork();
    if (pid < 0) {
      result->status = errno;
      for (int* fd : {&output[0], &output[1], &exec_error[0], &exec_error[1]}) CloseFd(fd);
      return;
    }
    if (pid == 0) ExecChild(args.data(), output[1], exec_error[1]);
    // Also from the parent, so that a kill of the group cannot race the
    // child's own setpgid.
    setpgid(pid, pid);
    SetRunningHelperGroup(pid);
  }
  CloseFd(&output[1]);
  CloseFd(&exec_error[1]);

  fcntl(output[0], F_SETFL, fcntl(output[0], F_GETFL) | O_NONBLOCK);
  const int64_t deadline = NowMillis() + static_cast<int64_t>(timeout_seconds) * 1000;
  int wait_status = 0;
  bool in_time = WaitWithOutput(pid, output[0], deadline, &wait_status, &result->output, reader);
  if (!in_time) {
    // SIGTERM to the whole group, SIGKILL to what is left after the grace.
    // The output stays open meanwhile, so a helper that acts on SIGTERM is
    // not cut off by SIGPIPE, and what it says last is kept.
    if (!EndProcessGroup(pid)) {
      kill(pid, SIGKILL);  // the leader, should it have left its group
      while (waitpid(pid, &wait_status, 0) < 0 && errno == EINTR) {
      }
    }
    SetRunningHelperGroup(0);
    Drain(output[0], &result->output, reader);
    CloseFd(&output[0]);
    CloseFd(&exec_error[0]);
    result->outcome = CommandResult::kTimedOut;
    return;
  }
  CloseFd(&output[0]);
  // The helper has ended; what it started in its group may live on (a
  // daemon it launched), and is no longer this run's to end.
  SetRunningHelperGroup(0);

  int err = 0;
  ssize_t n;
  do {
    n = read(exec_error[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  CloseFd(&exec_error[0]);
  if (n == static_cast<ssize_t>(sizeof err)) {
    result->outcome = CommandResult::kCannotRun;
    result->status = err;
  } else if (WIFSIGNALED(wait_status)) {
    result->outcome = CommandResult::kSignaled;
    result->status = WTERMSIG(wait_status);
  } else {
    result->outcome = CommandResult::kExited;
    result->status = WEXITSTATUS(wait_status);
  }
}

}  // namespace base
