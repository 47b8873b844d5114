#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/console/system_log.h"

namespace base {
namespace {

// The log's socket, as the C library's syslog(3) finds it.
constexpr char kLogSocket[] = "/dev/log";
constexpr int kFacilityDaemon = 3 << 3;
constexpr int kLevelError = 3;
constexpr int kLevelInfo = 6;
// How long a line may wait for room in a full log. The C library's own
// syslog(3) waits without end, which holds a run that has done its job
// (and a oneshot unit behind it) for as long as the log is stuck; a second
// covers a log that is only busy.
constexpr std::chrono::milliseconds kSendBound(1000);

// "<PRI>Mmm dd hh:mm:ss hostcfg[PID]: ", the header syslog(3) writes (its
// time in the local zone), with the month in English whatever the locale.
std::string Header(int priority) {
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const time_t now = time(nullptr);
  struct tm local;
  if (localtime_r(&now, &local) == nullptr) std::memset(&local, 0, sizeof local);
  char header[96];
  std::snprintf(header, sizeof header, "<%d>%s %2d %02d:%02d:%02d hostcfg[%ld]: ", priority,
                kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<long>(getpid()));
  return header;
}

// A socket connected to the log, of `type`; -1 when there is none.
int ConnectToLog(int type, int* err) {
  const int fd = socket(AF_UNIX, type | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    *err = errno;
    return -1;
  }
  struct sockaddr_un address;
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, kLogSocket, sizeof kLogSocket);
  if (connect(fd, reinterpret_cast<const struct sockaddr*>(&address), sizeof address) != 0) {
    *err = errno;
    close(fd);
    return -1;
  }
  return fd;
}

// Sends `message` whole before `deadline`, waiting for room only as long as
// that; false when it cannot (the log is full, gone or refuses).
bool SendBefore(int fd, const std::string& message, bool stream,
                std::chrono::steady_clock::time_point deadline) {
  size_t sent = 0;
  while (sent < message.size()) {
    const ssize_t n =
        send(fd, message.data() + sent, message.size() - sent, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      // A datagram goes whole or not at all; a stream may take a part.
      sent = stream ? sent + static_cast<size_t>(n) : message.size();
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    struct pollfd room = {fd, POLLOUT, 0};
    if (poll(&room, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
  }
  return true;
}

}  // namespace

void WriteSystemLog(LogLevel level, const char* line) {
  // No LOG_CONS: a log that cannot be reached never writes to the system
  // console instead. The line is dropped then, and the run ends as it would.
  const auto deadline = std::chrono::steady_clock::now() + kSendBound;
  const int priority = kFacilityDaemon | (level == LogLevel::kError ? kLevelError : kLevelInfo);
  std::string message = Header(priority) + line;
  int err = 0;
  bool stream = false;
  int fd = ConnectToLog(SOCK_DGRAM, &err);
  if (fd < 0 && err == EPROTOTYPE) {
    // A log daemon that listens on a stream socket: each message ends with
    // a zero byte there, as syslog(3) writes it.
    stream = true;
    fd = ConnectToLog(SOCK_STREAM, &err);
    message.push_back('\0');
  }
  if (fd < 0) return;
  SendBefore(fd, message, stream, deadline);
  close(fd);
}

}  // namespace base
