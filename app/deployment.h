// The deployment settings: values that come with an installation rather than
// from db.cfg or the code. They are read once at start-up from deploy.cfg in
// the folder of the executable, section [Deployment]; a missing file or an
// empty key takes the default.
#ifndef HOSTCFG_APP_DEPLOYMENT_H_
#define HOSTCFG_APP_DEPLOYMENT_H_

#include <string>

#include "base/system_paths.h"
#include "codec/symbol_order.h"

namespace app {

struct Deployment {
  std::string symbol_order = codec::kDefaultSymbolOrder;
  std::string default_encoded_user;
  std::string default_encoded_password;
  std::string fallback_server;
  std::string fallback_database;
  std::string fallback_encoded_user;
  std::string fallback_encoded_password;
  std::string default_filter_db_server;
  std::string default_filter_encoded_user;
  std::string default_filter_encoded_password;
  std::string filter_settings_path = base::JoinPath(base::SystemSettingsFolder(), "db.cfg");
  std::string code_page = "CP936";
  std::string odbc_driver = "FreeTDS";
  /// Empty means the driver's own default (odbc::DefaultOdbcOptions).
  std::string odbc_options;
  /// Seconds for a database login and for each query.
  int login_timeout = 15;
  /// Seconds a run waits for another run on the same output folder to
  /// finish before giving up without writing (0: do not wait). Two minutes
  /// cover a large proxy configuration behind a slow login with room to spare.
  int run_lock_wait = 120;
};

/// Reads `path` (section [Deployment]) over the defaults. A missing file is no
/// error. False, with the reason in `error`, when the file exists but cannot be
/// read, or a value is invalid (SymbolOrder not a permutation of the 64
/// symbols, LoginTimeout not a positive number, RunLockWait not a number of
/// seconds from 0 to 3600).
bool LoadDeployment(const std::string& path, Deployment* deployment, std::string* error);

/// deploy.cfg in the folder of the running executable.
std::string DeploymentPathBesideExecutable();

/// The settings of this run; the defaults until SetDeployment is called.
const Deployment& CurrentDeployment();
void SetDeployment(const Deployment& deployment);

}  // namespace app

#endif  // HOSTCFG_APP_DEPLOYMENT_H_
