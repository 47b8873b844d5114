// Where the run's deploy.cfg lies. A copy beside the executable wins (a
// folder that holds the tool and its settings together, as the Windows build
// and the tests use it); an installed tool in /usr/sbin reads the system-wide
// file the package puts under /etc.
#ifndef HOSTCFG_JOB_DEPLOYMENT_PATH_H_
#define HOSTCFG_JOB_DEPLOYMENT_PATH_H_

#include <string>

namespace job {

/// The settings file the package installs.
inline constexpr char kSystemDeploymentPath[] = "/etc/hostcfg/deploy.cfg";

/// `beside` when something exists at that name (a file, or anything else:
/// an unreadable or wrong entry there must fail the start loudly rather than
/// be passed over in silence), otherwise `system`. An empty `beside` (the
/// executable's folder is unknown) gives `system`.
std::string ChooseDeploymentPath(const std::string& beside, const std::string& system);

/// The deploy.cfg of this run: beside the executable, else
/// kSystemDeploymentPath.
std::string FindDeploymentPath();

/// True when something exists at `path`, of any kind.
bool DeploymentFileExists(const std::string& path);

}  // namespace job

#endif  // HOSTCFG_JOB_DEPLOYMENT_PATH_H_
