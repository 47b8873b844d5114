// Turning the columns of a SQLite result row into field values (variant.h),
// with the value types the field formatting expects of a database: the
// declared type of a column chooses the type code, the stored value fills it.
#ifndef HOSTCFG_SQLITE_SQLITE_VALUES_H_
#define HOSTCFG_SQLITE_SQLITE_VALUES_H_

#include <string>

#include "db/db_client.h"
#include "db/variant.h"

struct sqlite3_stmt;

namespace sqlite {

/// What a column's declared type makes of its values.
enum class ColumnKind {
  kText,      // any text type, DECIMAL and MONEY, and no declared type
  kInteger,   // INT, INTEGER, ...: VT_I4, VT_I8 when a value needs it
  kSmallInt,  // SMALLINT: VT_I2
  kTinyInt,   // TINYINT: VT_UI1
  kBigInt,    // BIGINT: VT_I8
  kBit,       // BIT, BOOL, BOOLEAN: VT_BOOL
  kDouble,    // REAL, FLOAT, DOUBLE, NUMERIC: VT_R8
  kDate,      // DATE, TIME, DATETIME, TIMESTAMP: VT_DATE
  kBinary,    // BLOB, BINARY, VARBINARY, IMAGE: VT_ARRAY | VT_UI1
};

/// The kind of a column declared as `declared_type` (null: no declared type).
/// Matched without regard to ASCII case, on the type's name before any "(".
ColumnKind KindOfDeclaredType(const char* declared_type);

/// Reads column `index` (0-based) of `stmt`'s current row into `value`. A
/// NULL is VT_NULL whatever the kind. A stored value that the kind cannot
/// hold (text in an integer column, say) is converted as SQLite converts it.
/// False when the value cannot be read (out of memory, a date or decimal text
/// that is not one); `value` is then unspecified.
bool ReadSqliteValue(sqlite3_stmt* stmt, int index, ColumnKind kind, db::Variant* value);

/// The value of column `index` in the form SQLite holds it, into `*raw`
/// (db_client.h), where ReadSqliteValue would give it as a text or as an
/// integer: the UTF-8 of a text column's value that is neither NULL nor a
/// blob; the number of an INTEGER or BIGINT column's stored integer. False
/// for any other value (and when SQLite runs out of memory), which
/// ReadSqliteValue reads.
bool ReadSqliteRaw(sqlite3_stmt* stmt, int index, ColumnKind kind, db::RawValue* raw);

}  // namespace sqlite

#endif  // HOSTCFG_SQLITE_SQLITE_VALUES_H_
