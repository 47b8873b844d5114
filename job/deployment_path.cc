#include "job/deployment_path.h"

#include <sys/stat.h>

#include <cerrno>

#include "job/deployment.h"

namespace job {

std::string ChooseDeploymentPath(const std::string& beside, const std::string& system) {
  if (beside.empty()) return system;
  struct stat st;
  if (stat(beside.c_str(), &st) == 0) return beside;
  // Only a name that is plainly absent falls through; any other failure
  // (no permission on the folder, say) keeps the local path so that loading
  // it reports the reason.
  if (errno == ENOENT || errno == ENOTDIR) return system;
  return beside;
}

std::string FindDeploymentPath() {
  std::string beside = DeploymentPathBesideExecutable();
#ifdef _WIN32
  // Windows has no system-wide settings folder of this kind: the settings
  // always lie beside the executable.
  return beside;
#else
  // Without /proc the executable's folder is unknown; a bare "deploy.cfg"
  // would be looked up in the current directory, where the outputs are
  // written, which is no place for the installation's settings.
  if (beside.find_first_of("/\\") == std::string::npos) beside.clear();
  return ChooseDeploymentPath(beside, kSystemDeploymentPath);
#endif
}

bool DeploymentFileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace job
