#include "db/driver_kind.h"

#include "text/ascii.h"

namespace db {

DriverKind KindOfDriver(std::string_view driver) {
  if (base::EqualsIgnoringAsciiCase<char>(driver, "FreeTDS")) return DriverKind::kFreeTds;
  if (base::EqualsIgnoringAsciiCase<char>(driver, "SQLite3")) return DriverKind::kSqlite3;
  return DriverKind::kOther;
}

}  // namespace db
