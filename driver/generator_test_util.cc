/*
 * Moves a test into its own folder under /tmp and undoes that at the end. The constructor saves
 * the deployment and the old directory before it moves, and the destructor puts both back before
 * it deletes the folder. File names are joined to the folder's absolute path, so a later chdir
 * does not redirect them.
 */
#include "driver/generator_test_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testutil {

ScratchDirectory::ScratchDirectory() : old_deployment_(platform::CurrentDeployment()) {
  char* cwd = getcwd(nullptr, 0);
  old_cwd_ = cwd ? cwd : "/";
  std::free(cwd);
  std::string pattern = "/tmp/hostcfg-unit.XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so `pattern` holds the real path afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
  if (chdir(path_.c_str()) != 0) throw std::runtime_error("chdir failed");
}

ScratchDirectory::~ScratchDirectory() {
  platform::SetDeployment(old_deployment_);
  if (chdir(old_cwd_.c_str()) != 0) return;
  std::string command = "rm -rf '" + path_ + "'";
  if (std::system(command.c_str()) != 0) return;
}

void ScratchDirectory::Write(const std::string& name, const std::string& bytes) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary | std::ios::trunc);
  out << bytes;
}

std::string ScratchDirectory::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool ScratchDirectory::Exists(const std::string& name) const {
  // lstat does not follow links: a symbolic link with no target still exists here.
  struct stat st;
  return lstat((path_ + "/" + name).c_str(), &st) == 0;
}

}  // namespace testutil
