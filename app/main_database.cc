/*
 * Loads the login profile, opens the connection if needed and then links the recordset to it.
 */
#include "app/main_database.h"

#include "app/db_profile.h"

namespace {

constexpr int32_t kConnectUnspecified = -1;

}  // namespace

bool OpenMainDatabase(const std::string& settings_path, CAdoConnection& connection,
                      CAdoRecordset& recordset) {
  DbProfile profile;
  LoadDbProfile(settings_path, &profile);
  // A connection that is already open is kept as it is; the profile just loaded does not affect
  // it.
  if (connection.IsOpen() == 0) {
    if (connection.Open(profile.Server, profile.Database, profile.User, profile.Password,
                        kConnectUnspecified) != 1) {
      return false;
    }
  }
  recordset.SetConnection(&connection);
  return true;
}
