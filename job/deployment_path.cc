#include "job/deployment_path.h"

#include "job/deployment.h"
#include "os/files/regular_file.h"
#include "os/system/system_paths.h"

namespace job {

std::string ChooseDeploymentPath(const std::string& beside, const std::string& system) {
  if (beside.empty()) return system;
  // Only a name that is plainly absent falls through; any other failure
  // (no permission on the folder, say) keeps the local path so that loading
  // it reports the reason.
  return base::KindOfPath(beside) == base::PathKind::kMissing ? system : beside;
}

std::string FindDeploymentPath() {
  std::string beside = DeploymentPathBesideExecutable();
  if (!base::kSettingsInSystemFolder) return beside;
  // Without /proc the executable's folder is unknown; a bare "deploy.cfg"
  // would be looked up in the current directory, where the outputs are
  // written, which is no place for the installation's settings.
  if (beside.find_first_of("/\\") == std::string::npos) beside.clear();
  return ChooseDeploymentPath(beside, kSystemDeploymentPath);
}

bool DeploymentFileExists(const std::string& path) {
  const base::PathKind kind = base::KindOfPath(path);
  return kind == base::PathKind::kRegularFile || kind == base::PathKind::kOther;
}

}  // namespace job
