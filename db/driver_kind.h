// The ODBC drivers whose own rules the tool follows, known by the name the
// deployment's OdbcDriver gives. One matcher for every place that asks, so
// that "sqlite3" picks the same client and the same connection string rules
// as "SQLite3".
#ifndef HOSTCFG_DB_DRIVER_KIND_H_
#define HOSTCFG_DB_DRIVER_KIND_H_

#include <string_view>

namespace db {

/// Matched by the whole name, ignoring ASCII case: any other name (the SQL
/// Server drivers of other platforms among them) is kOther.
enum class DriverKind { kFreeTds, kSqlite3, kOther };
DriverKind KindOfDriver(std::string_view driver);

}  // namespace db

#endif  // HOSTCFG_DB_DRIVER_KIND_H_
