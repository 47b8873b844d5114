// Turning the columns of an ODBC result row into field values (variant.h):
// which value type each SQL type becomes, and the exact reading of the
// driver's decimal, currency and date forms.
#ifndef HOSTCFG_ODBC_ODBC_VALUES_H_
#define HOSTCFG_ODBC_ODBC_VALUES_H_

#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <string>
#include <vector>

#include "db/variant.h"

namespace odbc {

/// What the client knows of one result column.
struct OdbcColumn {
  std::u16string name;
  SQLSMALLINT sql_type = SQL_UNKNOWN_TYPE;
  bool is_unsigned = false;
  /// DECIMAL/NUMERIC columns whose type name is money or smallmoney: SQL
  /// Server's fixed four-digit currency.
  bool is_money = false;
};

/// Fills the description of column `index` (1-based) of `stmt`'s result.
/// False when the driver cannot describe it (its diagnostics are on `stmt`).
bool DescribeOdbcColumn(SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column);

/// Reusable buffers for reading values, so that a walk over many rows does
/// not allocate for every field.
struct OdbcReadBuffers {
  std::vector<SQLWCHAR> wide;
  std::vector<char> narrow;
};

/// Reads column `index` of the current row of `stmt` into `value`:
/// integers to the code of their width (widened when a value does not fit the
/// reported width), real/float to db::VT_R4/db::VT_R8, money to db::VT_CY, other
/// decimal/numeric to db::VT_DECIMAL (read as text, exactly), date and time to
/// db::VT_DATE, bit to db::VT_BOOL, binary to db::VT_ARRAY|db::VT_UI1, everything else as
/// wide text to db::VT_BSTR, in chunks and of any length; NULL is db::VT_NULL. Each
/// column can be read once per row. False when the value cannot be read: the
/// driver's diagnostics, if any, are on `stmt`, and `error` says which column
/// failed.
bool ReadOdbcValue(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn& column,
                   OdbcReadBuffers* buffers, db::Variant* value, std::string* error);

/// Parses a plain decimal text ("-12.50", ".5", "3") into `value`. A value
/// with more than 28 fraction digits is rounded to 28, and fraction digits are
/// rounded away until the digits fit 96 bits. False for any other form or a
/// whole part that does not fit 96 bits.
bool ParseDecimalText(const std::string& text, db::DecimalValue* value);

/// Parses a plain decimal text with at most four fraction digits into a
/// count of ten-thousandths. False for any other form or a value out of range.
bool ParseCurrencyText(const std::string& text, int64_t* ten_thousandths);

/// Days since 1899-12-30 00:00 in the OLE date form: the whole part counts
/// days, and the fraction is the time of day, also for dates before the
/// epoch (-1.25 is 1899-12-29 06:00).
double OleDateFromParts(int year, int month, int day, int hour, int minute, int second,
                        uint32_t nanoseconds);

}  // namespace odbc

#endif  // HOSTCFG_ODBC_ODBC_VALUES_H_
