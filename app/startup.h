// Start-up of the platform services the run needs before any generator: the
// deployment settings, the symbol order of the codec, the code page
// converter and the database client behind the create-by-name registry.
#ifndef HOSTCFG_APP_STARTUP_H_
#define HOSTCFG_APP_STARTUP_H_

#include <string>
#include <vector>

#include "job/deployment.h"

namespace app {

/// Loads `deployment_path` (see deployment.h), puts its settings in force and
/// registers the database client it chooses (ChooseDatabaseClient) for
/// create-by-name. False, with the reason in `error`, when the file cannot be
/// read, has no [Deployment] section to read, or holds an invalid value
/// (LoadDeployment), or an unknown CodePage; nothing is put in force then. `warnings` gets the
/// sections and keys of the file that the tool does not read.
bool StartPlatform(const std::string& deployment_path, job::DeploymentError* error,
                   std::vector<job::SettingsWarning>* warnings);

}  // namespace app

#endif  // HOSTCFG_APP_STARTUP_H_
