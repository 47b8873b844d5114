#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "os/process/burst_merge.h"
#include "os/process/signal_cleanup.h"

namespace base {

namespace {

// How often a waiting run looks at the slot and the lock, as the run lock's
// own retry.
constexpr long kPollMilliseconds = 50;

// The slot's own flock is held for a read and a rewrite of a few bytes. A run
// that cannot have it for this long (one stopped while holding it) makes the
// others run alone, as before merging.
constexpr double kSlotLockSeconds = 5;

// A quiet period is given up after this many of itself, so that runs that
// keep coming still get their rows read.
constexpr int kMaxQuietPeriods = 10;

// The ticket's first bytes, and the mark that completes its report. The
// version lets a run tell a ticket of another build's format from its own.
constexpr char kTicketMagic[] = "hostcfg burst 1\n";
constexpr char kReportEnd[] = "\nend\n";

BurstMerge* g_waiting = nullptr;

double MonotonicSeconds() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void PauseMilliseconds(long millis) {
  struct timespec pause = {millis / 1000, (millis % 1000) * 1000L * 1000L};
  nanosleep(&pause, nullptr);
}

bool Flock(int fd, int operation) {
  for (;;) {
    if (flock(fd, operation) == 0) return true;
    if (errno != EINTR) return false;
  }
}

bool WriteAll(int fd, const char* data, size_t size, uint64_t offset) {
  while (size > 0) {
    ssize_t n = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

// Reads up to `size` bytes at `offset`; fewer only at the end of the file.
bool ReadAt(int fd, uint64_t offset, size_t size, std::string* out) {
  out->resize(size);
  size_t got = 0;
  while (got < size) {
    ssize_t n = pread(fd, &(*out)[got], size - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  out->resize(got);
  return true;
}

// A name the slot may hold: a ticket's, with no way out of the folder.
bool IsTicketName(const std::string& name) {
  const size_t prefix = std::strlen(kBurstTicketPrefix);
  if (name.size() <= prefix || name.size() > 64 || name.compare(0, prefix, kBurstTicketPrefix) != 0)
    return false;
  for (size_t i = prefix; i < name.size(); ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == '.')) return false;
  }
  return true;
}

// Opens an existing file of the folder for reading: never through a link,
// never blocking, a regular file only. -1 otherwise.
int OpenExisting(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return -1;
  }
  return fd;
}

// True while the run of ticket `fd` lives: it holds its exclusive flock.
bool HeldByItsRun(int fd) {
  if (Flock(fd, LOCK_SH | LOCK_NB)) {
    Flock(fd, LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

// A run marks its ticket read-only when it begins to read the rows. A run
// that finds the mark does not join: the rows may already be read. A run that
// saw no mark began before the rows were read, which is all a join needs, so
// the mark needs no lock of its own and holds even where the slot's flock
// cannot be had.
constexpr mode_t kWaitingMode = 0600;
constexpr mode_t kBegunMode = 0400;

bool Begun(int ticket) {
  struct stat info;
  return fstat(ticket, &info) != 0 || (info.st_mode & 0777) != kWaitingMode;
}

// What the slot holds. Its text:
//   waiter <ticket or -> <monotonic ns of the last join> <joins>
//   holder <ticket or ->
struct SlotState {
  std::string waiter;  // the ticket of the waiting run, or empty
  int64_t last_join_ns = 0;
  long joins = 0;
  std::string holder;  // the ticket of the run that left the slot last, or empty
};

SlotState ReadSlot(int fd) {
  SlotState state;
  std::string text;
  if (!ReadAt(fd, 0, 512, &text)) return state;
  char waiter[80] = "", holder[80] = "";
  long long last = 0;
  long joins = 0;
  if (std::sscanf(text.c_str(), "waiter %79s %lld %ld\nholder %79s", waiter, &last, &joins,
                  holder) == 4) {
    if (IsTicketName(waiter)) {
      state.waiter = waiter;
      state.last_join_ns = last;
      state.joins = joins;
    }
    if (IsTicketName(holder)) state.holder = holder;
  }
  return state;
}

void WriteSlot(int fd, const SlotState& state) {
  char text[256];
  const int n = std::snprintf(text, sizeof text, "waiter %s %lld %ld\nholder %s\n",
                              state.waiter.empty() ? "-" : state.waiter.c_str(),
                              static_cast<long long>(state.last_join_ns), state.joins,
                              state.holder.empty() ? "-" : state.holder.c_str());
  if (n <= 0 || static_cast<size_t>(n) >= sizeof text) return;
  if (WriteAll(fd, text, static_cast<size_t>(n), 0)) {
    if (ftruncate(fd, n) != 0) {
      // The text is whole and ends in its own line; stale bytes after it
      // are never read.
    }
  }
}

int64_t MonotonicNanoseconds() { return static_cast<int64_t>(MonotonicSeconds() * 1e9); }

// Holds the slot's flock while it lives; held() is false when it could not
// be had in kSlotLockSeconds.
class SlotGuard {
 public:
  explicit SlotGuard(int fd) : fd_(fd) {
    const double give_up = MonotonicSeconds() + kSlotLockSeconds;
    for (;;) {
      if (Flock(fd_, LOCK_EX | LOCK_NB)) {
        held_ = true;
        return;
      }
      if (errno != EWOULDBLOCK || MonotonicSeconds() >= give_up) return;
      PauseMilliseconds(1);
    }
  }
  ~SlotGuard() {
    if (held_) Flock(fd_, LOCK_UN);
  }
  SlotGuard(const SlotGuard&) = delete;
  SlotGuard& operator=(const SlotGuard&) = delete;
  bool held() const { return held_; }

 private:
  int fd_;
  bool held_ = false;
};

// True when the run of ticket `name` in `folder` lives.
bool TicketAlive(const std::string& folder, const std::string& name) {
  if (name.empty()) return false;
  int fd = OpenExisting(folder + "/" + name);
  if (fd < 0) return false;
  const bool alive = HeldByItsRun(fd);
  close(fd);
  return alive;
}

// The job a ticket was made for, from its header:
//   hostcfg burst 1
//   pid <pid>
//   key <bytes>
//   <key>
// False for any other text.
bool ReadTicketHeader(int fd, long* pid, std::string* key, uint64_t* header_end) {
  std::string text;
  if (!ReadAt(fd, 0, 4096, &text)) return false;
  const size_t magic = std::strlen(kTicketMagic);
  if (text.compare(0, magic, kTicketMagic) != 0) return false;
  unsigned long long key_size = 0;
  int used = 0;
  if (std::sscanf(text.c_str() + magic, "pid %ld\nkey %llu\n%n", pid, &key_size, &used) != 2 ||
      used == 0) {
    return false;
  }
  const size_t key_at = magic + static_cast<size_t>(used);
  if (key_size > text.size() || key_at + key_size + 1 > text.size() ||
      text[key_at + key_size] != '\n') {
    return false;
  }
  key->assign(text, key_at, key_size);
  *header_end = key_at + key_size + 1;
  return true;
}

// Removes the tickets no run holds any more: those of runs that died, and
// those whose joined runs have all read them. Called under the slot's flock,
// so no run is between finding a ticket in the slot and opening it.
void SweepTickets(const std::string& folder) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (!IsTicketName(name)) continue;
    const std::string path = folder + "/" + name;
    int fd = OpenExisting(path);
    if (fd < 0) continue;
    if (Flock(fd, LOCK_EX | LOCK_NB)) unlink(path.c_str());
    close(fd);
  }
  closedir(dir);
}

}  // namespace

const char kBurstSlotName[] = ".hostcfg.wait";
const char kBurstTicketPrefix[] = ".hostcfg.run.";

BurstMerge::BurstMerge() = default;

BurstMerge::~BurstMerge() {
  if (role_ == BurstRole::kWaiting) {
    report_broken_ = true;  // no report: the joined runs run themselves
    Leave();
  }
  if (ticket_handle_ >= 0) close(static_cast<int>(ticket_handle_));
  if (slot_handle_ >= 0) close(static_cast<int>(slot_handle_));
}

BurstMerge* BurstMerge::Waiting() { return g_waiting; }

BurstRole BurstMerge::Enter(const std::string& folder, const std::string& key) {
  folder_ = folder;
  entered_at_ = MonotonicSeconds();
  const std::string slot_path = folder + "/" + kBurstSlotName;
  int slot = open(slot_path.c_str(),
                  O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
  if (slot < 0) return role_ = BurstRole::kAlone;
  struct stat info;
  if (fstat(slot, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(slot);
    return role_ = BurstRole::kAlone;
  }
  slot_handle_ = slot;
  SlotGuard guard(slot);
  if (!guard.held()) return role_ = BurstRole::kAlone;
  SlotState state = ReadSlot(slot);

  if (!state.waiter.empty()) {
    int ticket = OpenExisting(folder + "/" + state.waiter);
    if (ticket >= 0 && HeldByItsRun(ticket) && !Begun(ticket)) {
      long pid = 0;
      std::string waiting_key;
      uint64_t header_end = 0;
      if (ReadTicketHeader(ticket, &pid, &waiting_key, &header_end) && waiting_key == key) {
        state.last_join_ns = MonotonicNanoseconds();
        ++state.joins;
        WriteSlot(slot, state);
        ticket_handle_ = ticket;
        joined_pid_ = pid;
        return role_ = BurstRole::kJoined;
      }
      // Another job waits: this run queues for the lock on its own.
      close(ticket);
      return role_ = BurstRole::kAlone;
    }
    if (ticket >= 0) close(ticket);
  }

  // The slot is free (or names a run that died): this run takes it.
  SweepTickets(folder);
  const long pid = static_cast<long>(getpid());
  std::string header = kTicketMagic;
  header += "pid " + std::to_string(pid) + "\nkey " + std::to_string(key.size()) + "\n";
  header += key;
  header += '\n';
  int ticket = -1;
  std::string name;
  for (int attempt = 0; attempt < 8 && ticket < 0; ++attempt) {
    char tag[32];
    std::snprintf(
        tag, sizeof tag, "%" PRIx64,
        static_cast<uint64_t>(MonotonicNanoseconds()) ^ (static_cast<uint64_t>(attempt) << 56));
    name = std::string(kBurstTicketPrefix) + std::to_string(pid) + "." + tag;
    const std::string path = folder + "/" + name;
    ScopedHoldCleanupSignals hold_signals;  // the name is in the table before a signal can end us
    ticket = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                  kWaitingMode);
    if (ticket >= 0) signal_slot_ = RegisterSignalTemporary(path);
    if (ticket < 0 && errno != EEXIST) break;
  }
  if (ticket < 0) return role_ = BurstRole::kAlone;
  if (!Flock(ticket, LOCK_EX) || fchmod(ticket, kWaitingMode) != 0 ||
      !WriteAll(ticket, header.data(), header.size(), 0)) {
    unlink((folder + "/" + name).c_str());
    UnregisterSignalTemporary(&signal_slot_);
    close(ticket);
    return role_ = BurstRole::kAlone;
  }
  ticket_handle_ = ticket;
  ticket_name_ = name;
  report_end_ = header.size();
  state.waiter = name;
  state.last_join_ns = MonotonicNanoseconds();
  state.joins = 0;
  WriteSlot(slot, state);
  g_waiting = this;
  return role_ = BurstRole::kWaiting;
}

bool BurstMerge::AwaitReport(const std::function<void(std::string_view)>& take) {
  if (role_ != BurstRole::kJoined) return false;
  const int fd = static_cast<int>(ticket_handle_);
  // The joined run holds its ticket for as long as it lives.
  if (!Flock(fd, LOCK_SH)) return false;
  long pid;
  std::string key;
  uint64_t header_end;
  struct stat info;
  if (!ReadTicketHeader(fd, &pid, &key, &header_end) || fstat(fd, &info) != 0) return false;
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  const size_t end_mark = std::strlen(kReportEnd);
  std::string piece;
  if (size < header_end + end_mark || !ReadAt(fd, size - end_mark, end_mark, &piece) ||
      piece != kReportEnd) {
    return false;
  }
  const uint64_t report_end = size - end_mark;
  constexpr size_t kPiece = 64 * 1024;
  for (uint64_t at = header_end; at < report_end; at += piece.size()) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kPiece, report_end - at));
    if (!ReadAt(fd, at, want, &piece) || piece.size() != want) return false;
    take(piece);
  }
  return true;
}

void BurstMerge::MarkBegun() {
  if (role_ != BurstRole::kWaiting || left_slot_) return;
  if (fchmod(static_cast<int>(ticket_handle_), kBegunMode) != 0) {
    // Without the mark a run could still join after the rows are read. With
    // no report, every run that joined runs itself and reads them anew.
    report_broken_ = true;
  }
  left_slot_ = true;
}

LockStatus BurstMerge::TakeLock(RunLock* lock, const std::string& folder, int wait_seconds,
                                int quiet_seconds, std::string* error) {
  if (role_ != BurstRole::kWaiting || left_slot_ || folder != folder_) {
    // Whatever this run locks now, it reads the rows after it: no run may
    // join it from here on.
    MarkBegun();
    return lock->Acquire(folder, wait_seconds, error);
  }
  const int slot = static_cast<int>(slot_handle_);
  const double quiet = quiet_seconds > 0 ? quiet_seconds : 0;
  const double quiet_cap = entered_at_ + kMaxQuietPeriods * quiet;
  // True once `quiet` has passed since the last run joined.
  auto quiet_now = [&]() {
    if (quiet <= 0) return true;
    const double now = MonotonicSeconds();
    if (now >= quiet_cap) return true;
    SlotGuard guard(slot);
    if (!guard.held()) return true;
    const SlotState state = ReadSlot(slot);
    return state.waiter != ticket_name_ || now >= state.last_join_ns / 1e9 + quiet;
  };
  while (!quiet_now()) PauseMilliseconds(kPollMilliseconds);

  double deadline = MonotonicSeconds() + (wait_seconds > 0 ? wait_seconds : 0);
  for (;;) {
    const LockStatus status = lock->Acquire(folder_, 0, error);
    if (status == LockStatus::kFailed) return status;
    if (status == LockStatus::kLocked) break;
    std::string holder;
    {
      SlotGuard guard(slot);
      if (guard.held()) holder = ReadSlot(slot).holder;
    }
    const double now = MonotonicSeconds();
    if (TicketAlive(folder_, holder)) {
      deadline = std::max(deadline, now + (wait_seconds > 0 ? wait_seconds : 0));
    } else if (now >= deadline) {
      return LockStatus::kTimedOut;
    }
    PauseMilliseconds(kPollMilliseconds);
  }
  // Runs that join while the lock is taken are merged too; the quiet period
  // still counts from the last of them.
  while (!quiet_now()) PauseMilliseconds(kPollMilliseconds);

  MarkBegun();
  // Every run that joined has now counted itself: a run that comes later
  // finds the mark. Without the slot's flock the count cannot be read, and
  // the report stays wanted.
  SlotGuard guard(slot);
  if (guard.held()) {
    SlotState state = ReadSlot(slot);
    if (state.waiter == ticket_name_) {
      joined_by_any_ = state.joins > 0;
      state.waiter.clear();
    }
    state.holder = ticket_name_;
    WriteSlot(slot, state);
  }
  return LockStatus::kLocked;
}

bool BurstMerge::ReportWanted() const {
  return role_ == BurstRole::kWaiting && !report_broken_ && (!left_slot_ || joined_by_any_);
}

void BurstMerge::AppendReport(std::string_view bytes) {
  if (role_ != BurstRole::kWaiting || report_broken_ || bytes.empty()) return;
  if (!WriteAll(static_cast<int>(ticket_handle_), bytes.data(), bytes.size(), report_end_)) {
    report_broken_ = true;
    return;
  }
  report_end_ += bytes.size();
}

void BurstMerge::Publish() {
  if (role_ != BurstRole::kWaiting) return;
  Leave();
}

void BurstMerge::Leave() {
  const int ticket = static_cast<int>(ticket_handle_);
  if (!report_broken_) {
    if (!WriteAll(ticket, kReportEnd, std::strlen(kReportEnd), report_end_)) {
      // A partial mark is no mark: the joined runs run themselves.
    }
  }
  {
    // No run may join once the report is done; and the next waiting run
    // need not wait behind a run that has ended.
    const int slot = static_cast<int>(slot_handle_);
    SlotGuard guard(slot);
    if (guard.held()) {
      SlotState state = ReadSlot(slot);
      if (state.waiter == ticket_name_) state.waiter.clear();
      if (state.holder == ticket_name_) state.holder.clear();
      WriteSlot(slot, state);
    }
  }
  // The joined runs hold the ticket open; its name is no longer needed.
  unlink((folder_ + "/" + ticket_name_).c_str());
  UnregisterSignalTemporary(&signal_slot_);
  close(ticket);
  ticket_handle_ = -1;
  role_ = BurstRole::kAlone;
  if (g_waiting == this) g_waiting = nullptr;
}

}  // namespace base
