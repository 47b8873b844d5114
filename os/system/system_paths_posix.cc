#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "os/system/system_paths.h"

namespace base {

std::string FolderOfPath(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

const char kPathSeparator = '/';
const bool kSettingsInSystemFolder = true;

bool ExecutableFolder(std::string* folder) {
  std::vector<char> buffer(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string exe(buffer.data(), static_cast<size_t>(n));
      size_t slash = exe.rfind('/');
      *folder = slash == std::string::npos ? "." : slash == 0 ? "/" : exe.substr(0, slash);
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

bool CurrentFolder(std::string* folder) {
  std::unique_ptr<char, decltype(&std::free)> cwd(getcwd(nullptr, 0), &std::free);
  if (!cwd) return false;
  *folder = cwd.get();
  return true;
}

std::string SystemSettingsFolder() { return "/etc/hostcfg"; }

std::vector<std::string> ArgumentsAsUtf8() { return {}; }

}  // namespace base
