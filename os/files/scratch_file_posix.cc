#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "os/files/scratch_file.h"
#include "os/files/temporary_claim.h"
#include "os/process/run_command.h"
#include "os/process/signal_cleanup.h"
#include "os/system/system_paths.h"

namespace base {

struct ScratchFile::State {
  int fd = -1;
  int slot = -1;       // the entry in the signal table (a file in the folder)
  bool named = false;  // a file in the output's folder, removed at the end
  std::string path;
  std::string error;                               // the first failure
  std::unique_ptr<ScopedHelperDescriptor> handed;  // a file in memory, for the helper
};

ScratchFile::ScratchFile() : state_(std::make_unique<State>()) {}

ScratchFile::~ScratchFile() {
  state_->handed.reset();
  if (state_->named) unlink(state_->path.c_str());
  UnregisterSignalTemporary(&state_->slot);
  if (state_->fd >= 0) close(state_->fd);  // ends the claim
}

bool ScratchFile::Create(const std::string& output, std::string* error) {
  const std::string folder = FolderOfPath(output);
  size_t slash = output.find_last_of('/');
  std::string path;
  int fd = MakeClaimedTemporary(
      folder, slash == std::string::npos ? output : output.substr(slash + 1), &path, &state_->slot);
  if (fd >= 0) {
    state_->fd = fd;
    state_->named = true;
    state_->path = path;
    return true;
  }
  const int folder_errno = errno;
  // A folder that takes no new file: a file in memory, handed to the helper
  // under its own number, which the helper opens as /dev/fd/<n>.
  fd = memfd_create("hostcfg-check", MFD_CLOEXEC);
  if (fd < 0) {
    *error = "cannot make a copy to check in " + folder + ": " + std::strerror(folder_errno);
    return false;
  }
  state_->fd = fd;
  state_->handed = std::make_unique<ScopedHelperDescriptor>(fd);
  state_->path = "/dev/fd/" + std::to_string(fd);
  return true;
}

bool ScratchFile::Write(std::string_view bytes) {
  if (!state_->error.empty() || state_->fd < 0) return false;
  while (!bytes.empty()) {
    ssize_t n = write(state_->fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      state_->error = "cannot write the copy to check " + state_->path + ": " +
                      std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool ScratchFile::Finish(std::string* error) {
  if (state_->fd < 0) {
    *error = "no copy to check was made";
    return false;
  }
  if (!state_->error.empty()) {
    *error = state_->error;
    return false;
  }
  return true;
}

const std::string& ScratchFile::path() const { return state_->path; }

}  // namespace base
