#include "odbc/odbc_values.h"

#include <cstddef>
#include <cstdlib>
#include <limits>

#include "db/ole_date.h"
#include "text/ascii.h"

namespace odbc {

// This file implements the client interface of the database layer and
// speaks its types and status codes throughout.
using namespace db;

namespace {

using u128 = unsigned __int128;

// 2^96: the mantissa of a VT_DECIMAL must stay below it.
const u128 kDecimalLimit = static_cast<u128>(1) << 96;

constexpr size_t kFirstTextChunk = 4096;  // characters; grows to the value's size
constexpr size_t kBinaryChunk = 8192;
constexpr size_t kNumberText = 128;  // the longest decimal(38) text needs 41 bytes

std::string Describe(const OdbcColumn& column, const char* what) {
  std::string name;
  for (char16_t c : column.name) name += (c < 0x80) ? static_cast<char>(c) : '?';
  return std::string("The value of field '") + name + "' cannot be read" + what;
}

// Splits "[+-]digits[.digits]" into its parts; at least one digit overall.
bool SplitNumber(const std::string& text, bool* negative, std::string* whole,
                 std::string* fraction) {
  size_t pos = 0;
  *negative = false;
  if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
    *negative = text[pos] == '-';
    ++pos;
  }
  whole->clear();
  fraction->clear();
  while (pos < text.size() && base::IsAsciiDigit(text[pos])) *whole += text[pos++];
  if (pos < text.size() && text[pos] == '.') {
    ++pos;
    while (pos < text.size() && base::IsAsciiDigit(text[pos])) *fraction += text[pos++];
  }
  return pos == text.size() && !(whole->empty() && fraction->empty());
}

// The integer that `digits` spell, plus one when `round_digit` is 5 to 9;
// false when it reaches `limit`.
bool Accumulate(const std::string& digits, char round_digit, u128 limit, u128* out) {
  u128 value = 0;
  for (char c : digits) {
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value >= limit) return false;
  }
  if (round_digit >= '5') ++value;
  if (value >= limit) return false;
  *out = value;
  return true;
}

// Reads a fixed-size value; `*is_null` tells a NULL apart.
template <typename T>
bool ReadFixed(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT c_type, T* out, bool* is_null) {
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt, index, c_type, out, sizeof(T), &indicator);
  if (!SQL_SUCCEEDED(rc)) return false;
  *is_null = indicator == SQL_NULL_DATA;
  return true;
}

// Reads a text or binary value in chunks. `unit` is the size of one element
// of `buffer`; a text chunk ends with a terminator that is not data.
template <typename Unit, typename Out>
bool ReadChunks(SQLHSTMT stmt, SQLUSMALLINT index, SQLSMALLINT c_type, bool terminated,
                std::vector<Unit>* buffer, Out* out, bool* is_null) {
  out->clear();
  *is_null = false;
  for (bool first = true;; first = false) {
    SQLLEN indicator = 0;
    const size_t capacity = buffer->size() - (terminated ? 1 : 0);
    SQLRETURN rc = SQLGetData(stmt, index, c_type, buffer->data(),
                              static_cast<SQLLEN>(buffer->size() * sizeof(Unit)), &indicator);
    if (rc == SQL_NO_DATA && !first) return true;
    if (!SQL_SUCCEEDED(rc)) return false;
    if (indicator == SQL_NULL_DATA) {
      *is_null = true;
      return true;
    }
    const bool known = indicator != SQL_NO_TOTAL;
    const size_t remaining = known ? static_cast<size_t>(indicator) / sizeof(Unit) : 0;
    const size_t got = (known && remaining <= capacity) ? remaining : capacity;
    out->insert(out->end(), buffer->begin(), buffer->begin() + static_cast<std::ptrdiff_t>(got));
    if (rc == SQL_SUCCESS || (known && remaining <= capacity)) return true;
    // Truncated: when the driver says how much is left, take it in one go.
    if (known) buffer->resize(remaining - got + (terminated ? 1 : 0) + 1);
  }
}

// The SQL Server types that ODBC has no code for (the driver's own numbers).
constexpr SQLSMALLINT kSqlServerTime = -154;            // time(n)
constexpr SQLSMALLINT kSqlServerDateTimeOffset = -155;  // datetimeoffset(n)

// One kind of column read into a value. False when the value cannot be read;
// `*error` then says why, or stays empty for the column's plain message.
using ValueReader = bool (*)(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn& column,
                             OdbcReadBuffers* buffers, db::Variant* value, std::string* error);

// The value code of an integer column of this type and signedness.
uint16_t IntegerCode(const OdbcColumn& column) {
  switch (column.sql_type) {
    case SQL_TINYINT:
      return column.is_unsigned ? db::VT_UI1 : db::VT_I1;
    case SQL_SMALLINT:
      return column.is_unsigned ? db::VT_UI2 : db::VT_I2;
    case SQL_INTEGER:
      return column.is_unsigned ? db::VT_UI4 : db::VT_I4;
    default:
      return column.is_unsigned ? db::VT_UI8 : db::VT_I8;
  }
}

enum class IntegerText { kInteger, kReal, kNull, kUnreadable };

// SQLite's text of a real: "[-]digits[.digits][e[+-]digits]" or "[-]Inf".
// What SQLite would read as a number it stores as one, so any other text
// (hexadecimal, blanks) is text, and no number, to both clients.
bool IsRealText(const std::string& text) {
  size_t i = text[0] == '-' ? 1 : 0;
  if (text.compare(i, std::string::npos, "Inf") == 0) return true;
  size_t digits = 0;
  while (i < text.size() && base::IsAsciiDigit(text[i])) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && base::IsAsciiDigit(text[i]); ++i) ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t exponent_from = i;
    while (i < text.size() && base::IsAsciiDigit(text[i])) ++i;
    if (i == exponent_from) return false;
  }
  return i == text.size();
}

// The value of a signed integer column read as its text: a whole number of
// 64 bits into `*integer`, another number (a real SQLite keeps in an integer
// column) into `*real`; NULL, and a text that is no number, as kNull.
IntegerText ReadIntegerText(SQLHSTMT stmt, SQLUSMALLINT index, OdbcReadBuffers* buffers,
                            int64_t* integer, double* real) {
  buffers->narrow.resize(kNumberText);
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt, index, SQL_C_CHAR, buffers->narrow.data(),
                            static_cast<SQLLEN>(buffers->narrow.size()), &indicator);
  if (!SQL_SUCCEEDED(rc)) return IntegerText::kUnreadable;
  if (indicator == SQL_NULL_DATA) return IntegerText::kNull;
  // No number is this long: a text held where an integer was declared.
  if (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) >= buffers->narrow.size()) {
    return IntegerText::kNull;
  }
  const char* text = buffers->narrow.data();
  const size_t length = static_cast<size_t>(indicator);
  size_t i = text[0] == '-' ? 1 : 0;
  const bool negative = i == 1;
  // Accumulated as a negative number, whose range holds INT64_MIN.
  int64_t value = 0;
  bool whole = length > i;
  for (; whole && i < length; ++i) {
    if (!base::IsAsciiDigit(text[i])) {
      whole = false;
      break;
    }
    const int digit = text[i] - '0';
    if (value < (std::numeric_limits<int64_t>::min() + digit) / 10) {
      whole = false;
      break;
    }
    value = value * 10 - digit;
  }
  if (whole && (negative || value != std::numeric_limits<int64_t>::min())) {
    *integer = negative ? value : -value;
    return IntegerText::kInteger;
  }
  const std::string number(text, length);
  if (!IsRealText(number)) return IntegerText::kNull;
  char* end = nullptr;
  const double parsed = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || *end != '\0') return IntegerText::kNull;
  *real = parsed;
  return IntegerText::kReal;
}

bool ReadInteger(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn& column,
                 OdbcReadBuffers* buffers, db::Variant* value, std::string*) {
  // Read all widths at 64 bits: SQLite keeps 64-bit values in columns it
  // reports as INTEGER, and such a value must not be cut to 32 bits; a value
  // beyond its column's width gets the 64-bit code.
  const uint16_t code = IntegerCode(column);
  bool is_null = false;
  if (column.is_unsigned) {
    SQLUBIGINT v = 0;
    if (!ReadFixed(stmt, index, SQL_C_UBIGINT, &v, &is_null)) return false;
    const uint64_t max = code == db::VT_UI1   ? 0xFF
                         : code == db::VT_UI2 ? 0xFFFF
                         : code == db::VT_UI4 ? 0xFFFFFFFFu
                                              : std::numeric_limits<uint64_t>::max();
    *value =
        is_null ? db::Variant::Null() : db::Variant::UInt(v > max ? uint16_t{db::VT_UI8} : code, v);
  } else {
    // As text: the SQLite driver reports a column by its declared type but
    // hands over what the row holds, and as a 64-bit integer it would cut a
    // real to its whole part (12.5 to 12) and turn a text into 0, without a
    // word. SQLite's own library reads such values as the real they are and
    // as no number.
    int64_t v = 0;
    double real = 0;
    switch (ReadIntegerText(stmt, index, buffers, &v, &real)) {
      case IntegerText::kUnreadable:
        return false;
      case IntegerText::kNull:
        *value = db::Variant::Null();
        return true;
      case IntegerText::kReal:
        *value = db::Variant::Real(db::VT_R8, real);
        return true;
      case IntegerText::kInteger:
        break;
    }
    const int bits = code == db::VT_I1 ? 8 : code == db::VT_I2 ? 16 : code == db::VT_I4 ? 32 : 64;
    const bool fits =
        bits == 64 || (v >= -(int64_t{1} << (bits - 1)) && v < (int64_t{1} << (bits - 1)));
    *value = db::Variant::Int(fits ? code : uint16_t{db::VT_I8}, v);
  }
  return true;
}

bool ReadBit(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers*,
             db::Variant* value, std::string*) {
  unsigned char v = 0;
  bool is_null = false;
  if (!ReadFixed(stmt, index, SQL_C_BIT, &v, &is_null)) return false;
  *value = is_null ? db::Variant::Null() : db::Variant::Int(db::VT_BOOL, v ? -1 : 0);
  return true;
}

bool ReadReal(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers*,
              db::Variant* value, std::string*) {
  SQLREAL v = 0;
  bool is_null = false;
  if (!ReadFixed(stmt, index, SQL_C_FLOAT, &v, &is_null)) return false;
  *value = is_null ? db::Variant::Null() : db::Variant::Real(db::VT_R4, static_cast<double>(v));
  return true;
}

bool ReadDouble(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers*,
                db::Variant* value, std::string*) {
  SQLDOUBLE v = 0;
  bool is_null = false;
  if (!ReadFixed(stmt, index, SQL_C_DOUBLE, &v, &is_null)) return false;
  *value = is_null ? db::Variant::Null() : db::Variant::Real(db::VT_R8, v);
  return true;
}

// A decimal's text as a currency, a 96-bit decimal, or, beyond 96 bits, the
// nearest double (which still formats the same way).
bool DecimalFromText(const std::string& text, const OdbcColumn& column, db::Variant* value,
                     std::string* error) {
  if (column.is_money) {
    int64_t ten_thousandths = 0;
    if (!ParseCurrencyText(text, &ten_thousandths)) {
      *error = Describe(column, ": not a currency value");
      return false;
    }
    *value = db::Variant::Currency(ten_thousandths);
    return true;
  }
  db::DecimalValue decimal;
  if (ParseDecimalText(text, &decimal)) {
    *value = db::Variant::Decimal(decimal);
    return true;
  }
  char* end = nullptr;
  double approximate = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0') {
    *error = Describe(column, ": not a decimal value");
    return false;
  }
  *value = db::Variant::Real(db::VT_R8, approximate);
  return true;
}

bool ReadDecimal(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn& column,
                 OdbcReadBuffers* buffers, db::Variant* value, std::string* error) {
  // As text: SQL_C_NUMERIC is not reliable across drivers.
  buffers->narrow.resize(kNumberText);
  SQLLEN indicator = 0;
  SQLRETURN rc = SQLGetData(stmt, index, SQL_C_CHAR, buffers->narrow.data(),
                            static_cast<SQLLEN>(buffers->narrow.size()), &indicator);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return false;
  if (indicator == SQL_NULL_DATA) {
    *value = db::Variant::Null();
    return true;
  }
  if (indicator == SQL_NO_TOTAL || static_cast<size_t>(indicator) >= buffers->narrow.size()) {
    *error = Describe(column, ": the number is too long");
    return false;
  }
  return DecimalFromText(std::string(buffers->narrow.data(), static_cast<size_t>(indicator)),
                         column, value, error);
}

bool ReadDateTime(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers*,
                  db::Variant* value, std::string*) {
  // A datetimeoffset gives its local date and time.
  SQL_TIMESTAMP_STRUCT ts = {};
  bool is_null = false;
  if (!ReadFixed(stmt, index, SQL_C_TYPE_TIMESTAMP, &ts, &is_null)) return false;
  *value =
      is_null ? db::Variant::Null()
              : db::Variant::Real(db::VT_DATE, OleDateFromParts(ts.year, ts.month, ts.day, ts.hour,
                                                                ts.minute, ts.second, ts.fraction));
  return true;
}

bool ReadTime(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers*,
              db::Variant* value, std::string*) {
  // Read as a time, not a timestamp: converting a time to a timestamp puts
  // today's date in front of it.
  SQL_TIME_STRUCT t = {};
  bool is_null = false;
  if (!ReadFixed(stmt, index, SQL_C_TYPE_TIME, &t, &is_null)) return false;
  *value = is_null ? db::Variant::Null()
                   : db::Variant::Real(db::VT_DATE, OleDateFromParts(1899, 12, 30, t.hour, t.minute,
                                                                     t.second, 0));
  return true;
}

bool ReadBinary(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers*,
                db::Variant* value, std::string*) {
  std::vector<uint8_t> chunk(kBinaryChunk);
  std::vector<uint8_t> bytes;
  bool is_null = false;
  if (!ReadChunks(stmt, index, SQL_C_BINARY, false, &chunk, &bytes, &is_null)) return false;
  *value = is_null ? db::Variant::Null() : db::Variant::Bytes(std::move(bytes));
  return true;
}

bool ReadText(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn&, OdbcReadBuffers* buffers,
              db::Variant* value, std::string*) {
  // Straight into the value's own text, whose room a walk reuses from row to
  // row.
  if (buffers->wide.size() < kFirstTextChunk) buffers->wide.resize(kFirstTextChunk);
  static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use 16-bit SQLWCHAR");
  if (value->vt != db::VT_BSTR) *value = db::Variant();
  value->vt = db::VT_BSTR;
  value->str_null = false;
  bool is_null = false;
  if (!ReadChunks(stmt, index, SQL_C_WCHAR, true, &buffers->wide, &value->str, &is_null)) {
    return false;
  }
  if (is_null) *value = db::Variant::Null();
  return true;
}

// Every type not named here (the character types, and any the driver adds)
// is read as wide text.
ValueReader ReaderFor(SQLSMALLINT sql_type) {
  switch (sql_type) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
      return ReadInteger;
    case SQL_BIT:
      return ReadBit;
    case SQL_REAL:
      return ReadReal;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return ReadDouble;
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      return ReadDecimal;
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIMESTAMP:
    case SQL_DATE:
    case SQL_TIMESTAMP:
    case kSqlServerDateTimeOffset:
      return ReadDateTime;
    case SQL_TYPE_TIME:
    case SQL_TIME:
    case kSqlServerTime:
      return ReadTime;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return ReadBinary;
    default:
      return ReadText;
  }
}

}  // namespace

bool DescribeOdbcColumn(SQLHSTMT stmt, SQLUSMALLINT index, OdbcColumn* column) {
  std::vector<SQLWCHAR> name(256);
  SQLSMALLINT name_length = 0;
  SQLSMALLINT sql_type = 0;
  SQLULEN size = 0;
  SQLSMALLINT digits = 0;
  SQLSMALLINT nullable = 0;
  for (;;) {
    SQLRETURN rc = SQLDescribeColW(stmt, index, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                   &name_length, &sql_type, &size, &digits, &nullable);
    if (!SQL_SUCCEEDED(rc)) return false;
    if (static_cast<size_t>(name_length) < name.size()) break;
    name.resize(static_cast<size_t>(name_length) + 1);
  }
  column->name.assign(name.begin(), name.begin() + name_length);
  column->sql_type = sql_type;

  SQLLEN is_unsigned = SQL_FALSE;
  if (SQL_SUCCEEDED(
          SQLColAttributeW(stmt, index, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &is_unsigned))) {
    column->is_unsigned = is_unsigned == SQL_TRUE;
  }
  column->is_money = false;
  if (sql_type == SQL_DECIMAL || sql_type == SQL_NUMERIC) {
    SQLWCHAR type_name[64] = {};
    SQLSMALLINT type_length = 0;
    if (SQL_SUCCEEDED(SQLColAttributeW(stmt, index, SQL_DESC_TYPE_NAME, type_name,
                                       sizeof(type_name), &type_length, nullptr))) {
      std::string folded;
      for (size_t i = 0; i < 63 && type_name[i] != 0; ++i) {
        folded += static_cast<char>(base::FoldAscii(type_name[i]) & 0x7F);
      }
      column->is_money = folded == "money" || folded == "smallmoney";
    }
  }
  return true;
}

bool ReadOdbcValue(SQLHSTMT stmt, SQLUSMALLINT index, const OdbcColumn& column,
                   OdbcReadBuffers* buffers, db::Variant* value, std::string* error) {
  const ValueReader read = ReaderFor(column.sql_type);
  std::string why;
  if (read(stmt, index, column, buffers, value, &why)) return true;
  *error = why.empty() ? Describe(column, "") : why;
  return false;
}

bool ParseDecimalText(const std::string& text, db::DecimalValue* value) {
  bool negative = false;
  std::string whole;
  std::string fraction;
  if (!SplitNumber(text, &negative, &whole, &fraction)) return false;
  constexpr size_t kMaxScale = 28;
  char round_digit = '0';
  if (fraction.size() > kMaxScale) {
    round_digit = fraction[kMaxScale];
    fraction.resize(kMaxScale);
  }
  u128 mantissa = 0;
  // Drop fraction digits, rounding, until the digits fit.
  while (!Accumulate(whole + fraction, round_digit, kDecimalLimit, &mantissa)) {
    if (fraction.empty()) return false;
    round_digit = fraction.back();
    fraction.pop_back();
  }
  value->scale = static_cast<uint8_t>(fraction.size());
  value->negative = negative && mantissa != 0;
  value->hi32 = static_cast<uint32_t>(mantissa >> 64);
  value->lo64 = static_cast<uint64_t>(mantissa);
  return true;
}

bool ParseCurrencyText(const std::string& text, int64_t* ten_thousandths) {
  bool negative = false;
  std::string whole;
  std::string fraction;
  if (!SplitNumber(text, &negative, &whole, &fraction) || fraction.size() > 4) return false;
  fraction.resize(4, '0');
  u128 magnitude = 0;
  const u128 limit = static_cast<u128>(std::numeric_limits<int64_t>::max()) + (negative ? 2 : 1);
  if (!Accumulate(whole + fraction, '0', limit, &magnitude)) return false;
  *ten_thousandths = negative ? static_cast<int64_t>(-static_cast<__int128>(magnitude))
                              : static_cast<int64_t>(magnitude);
  return true;
}

double OleDateFromParts(int year, int month, int day, int hour, int minute, int second,
                        uint32_t nanoseconds) {
  return db::OleDate(year, month, day, hour * 3600.0 + minute * 60.0 + second + nanoseconds / 1e9);
}

}  // namespace odbc
