#include "app/startup.h"

#include "codec/symbol_order.h"
#include "base/code_page.h"
#include "app/deployment.h"
#include "app/diagnostics.h"
#include "db/notice.h"
#include "odbc/odbc_client.h"

namespace app {

bool StartPlatform(const std::string& deployment_path, std::string* error) {
  Deployment deployment;
  if (!LoadDeployment(deployment_path, &deployment, error)) return false;
  if (!base::SetCodePage(deployment.code_page, error)) return false;
  if (!codec::SetSymbolOrder(deployment.symbol_order, error)) return false;
  SetDeployment(deployment);
  odbc::OdbcSettings odbc;
  odbc.driver = deployment.odbc_driver;
  odbc.options = deployment.odbc_options;
  odbc.timeout_seconds = deployment.login_timeout;
  odbc::RegisterOdbcClient(odbc);
  db::SetNoticeHandler(PrintNotice);
  return true;
}

}  // namespace app
