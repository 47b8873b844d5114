// The ODBC driver manager, opened on the first ODBC call of a run rather than
// by the dynamic loader at start: a run on another client (SQLite's own
// library) never loads it nor what it pulls in. Where the system loads it
// cheaply by itself (Windows' odbc32), the build links it instead.
#ifndef HOSTCFG_ODBC_ODBC_DRIVER_MANAGER_H_
#define HOSTCFG_ODBC_ODBC_DRIVER_MANAGER_H_

#include <string>

namespace odbc {

/// Whether the driver manager is there to call, opening it on the first
/// call. False, with the loader's reason in `error`, when it cannot be
/// opened; every ODBC call then fails with SQL_ERROR.
bool DriverManagerLoads(std::string* error);

}  // namespace odbc

#endif  // HOSTCFG_ODBC_ODBC_DRIVER_MANAGER_H_
