/*
 * Loads the deployment, applies its code page and symbol order, and only then publishes it and
 * registers the ODBC client; the first step that fails returns false and skips the rest.
 */
#include "platform/startup.h"

#include "codec/symbol_order.h"
#include "platform/code_page.h"
#include "platform/deployment.h"
#include "platform/odbc_client.h"

namespace platform {

bool StartPlatform(const std::string& deployment_path, std::string* error) {
  Deployment deployment;
  if (!LoadDeployment(deployment_path, &deployment, error)) return false;
  if (!SetCodePage(deployment.code_page, error)) return false;
  if (!codec::SetSymbolOrder(deployment.symbol_order, error)) return false;
  SetDeployment(deployment);
  RegisterOdbcClient();
  return true;
}

}  // namespace platform
