/*
 * Gives tests real files on disk: whole-file byte reads and writes, and a uniquely named folder
 * whose destructor clears it away with its contents. The derived class also moves the process into
 * that folder and steps out again before the base destructor deletes it. The current directory
 * belongs to the whole process, so nested ScratchDirectory objects must end in the reverse of the
 * order they began.
 */
#include "testing/scratch_dir.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef _WIN32
#include <windows.h>

#include <filesystem>
#endif

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testutil {

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

#ifdef _WIN32
TempDir::TempDir() {
  char base[MAX_PATH + 1];
  DWORD n = GetTempPathA(sizeof base, base);
  if (n == 0 || n > MAX_PATH) throw std::runtime_error("GetTempPath failed");
  // Shared by all TempDir objects, so a number is not reused within the process; the process id
  // separates test programs that run at once.
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string path = std::string(base) + "hostcfg-unit." + std::to_string(GetCurrentProcessId()) +
                       "." + std::to_string(++counter);
    if (CreateDirectoryA(path.c_str(), nullptr)) {
      path_ = path;
      return;
    }
  }
  throw std::runtime_error("CreateDirectory failed");
}

TempDir::~TempDir() {
  // Tests may leave read-only files behind, which remove_all cannot delete.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path_, ignored)) {
    SetFileAttributesW(entry.path().c_str(), FILE_ATTRIBUTE_NORMAL);
  }
  std::filesystem::remove_all(path_, ignored);
}
#else
TempDir::TempDir() {
  // mkdtemp replaces the six X characters in place, so the string holds the real path afterwards.
  std::string pattern = "/tmp/hostcfg-unit.XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // Tests may leave folders without write or search permission behind.
  std::string command = "chmod -R u+rwx '" + path_ + "' 2>/dev/null; rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) return;
}
#endif

std::string TempDir::Write(const std::string& name, const std::string& bytes) const {
  std::string path = Path(name);
  WriteFile(path, bytes);
  return path;
}

bool TempDir::Exists(const std::string& name) const {
#ifdef _WIN32
  return GetFileAttributesA(Path(name).c_str()) != INVALID_FILE_ATTRIBUTES;
#else
  // lstat looks at the link itself; stat would follow it and miss a dangling one.
  struct stat st;
  return lstat(Path(name).c_str(), &st) == 0;
#endif
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  if (DIR* d = opendir(path_.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// The base has already made the folder here. If chdir throws, only the base destructor runs, and
// it still removes the folder.
ScratchDirectory::ScratchDirectory() : old_deployment_(job::CurrentDeployment()) {
  char* cwd = getcwd(nullptr, 0);
  old_cwd_ = cwd ? cwd : "/";
  // getcwd allocated the buffer with malloc; freeing null after a failure is harmless.
  std::free(cwd);
  if (chdir(path().c_str()) != 0) throw std::runtime_error("chdir failed");
}

// Runs before ~TempDir, so the process has left the folder when it is deleted; Windows refuses to
// remove a current directory.
ScratchDirectory::~ScratchDirectory() {
  job::SetDeployment(old_deployment_);
  if (chdir(old_cwd_.c_str()) != 0) return;
}

}  // namespace testutil
