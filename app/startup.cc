#include "app/startup.h"

#include "app/messages.h"
#include "codec/symbol_order.h"
#include "db/notice.h"
#include "job/deployment.h"
#include "odbc/odbc_client.h"
#include "os/system/code_page.h"
#ifdef HOSTCFG_WITH_SQLITE
#include "sqlite/sqlite_client.h"
#endif

namespace app {
namespace {

#ifdef HOSTCFG_WITH_SQLITE
constexpr bool kHaveSqlite = true;
#else
// The Windows build has no SQLite library of its own: it reaches SQLite
// files through the SQLite ODBC driver.
constexpr bool kHaveSqlite = false;
#endif

// Puts the chosen client behind create-by-name.
void RegisterClient(const job::Deployment& deployment, job::DatabaseClient client) {
#ifdef HOSTCFG_WITH_SQLITE
  // Without SQLite compiled in, this branch is absent and the ODBC registration below serves
  // whatever client was chosen.
  if (client == job::DatabaseClient::kSqlite) {
    sqlite::SqliteSettings settings;
    settings.timeout_seconds = deployment.login_timeout;
    sqlite::RegisterSqliteClient(settings);
    return;
  }
#else
  (void)client;
#endif
  odbc::OdbcSettings odbc;
  odbc.driver = deployment.odbc_driver;
  odbc.options = deployment.odbc_options;
  odbc.timeout_seconds = deployment.login_timeout;
  odbc::RegisterOdbcClient(odbc);
}

}  // namespace

bool StartPlatform(const std::string& deployment_path, job::DeploymentError* error,
                   std::vector<job::SettingsWarning>* warnings) {
  job::Deployment deployment;
  if (!job::LoadDeployment(deployment_path, &deployment, error, warnings)) return false;
  job::DatabaseClient client;
  if (!job::ChooseDatabaseClient(deployment, kHaveSqlite, &client, &error->text)) return false;
  if (!base::SetCodePage(deployment.code_page, &error->text)) return false;
  if (!codec::SetSymbolOrder(deployment.symbol_order, &error->text)) return false;
  deployment.client = client;
  job::SetDeployment(deployment);
  RegisterClient(deployment, client);
  db::SetNoticeHandler(PrintDbNotice);
  return true;
}

}  // namespace app
