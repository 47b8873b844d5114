// The database start-up every generator performs before its first query.
#ifndef HOSTCFG_APP_MAIN_DATABASE_H_
#define HOSTCFG_APP_MAIN_DATABASE_H_

#include <string>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"

/// Resolves the main database login from the settings file at
/// `settings_path` (empty: db.cfg in the current directory), opens
/// `connection` with it unless it is open already, and links `recordset` to
/// the connection when the open succeeds. True when the connection is open and
/// linked; on false the recordset stays unlinked and the connection's error
/// list tells why. Prints nothing.
bool OpenMainDatabase(const std::string& settings_path, CAdoConnection& connection,
                      CAdoRecordset& recordset);

#endif  // HOSTCFG_APP_MAIN_DATABASE_H_
