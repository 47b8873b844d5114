#include "sqlite/sqlite_values.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "db/ole_date.h"
#include "text/ascii.h"
#include "text/utf.h"

namespace sqlite {
namespace {

using db::Variant;

struct KindName {
  const char* name;
  ColumnKind kind;
};

// The type names a schema written for SQL Server or by hand uses, with the
// codes the SQLite ODBC driver gives them, so that both clients read a file
// alike. Real and numeric read as doubles there, and decimal and money as
// text, and so they do here.
constexpr KindName kKindNames[] = {
    {"int", ColumnKind::kInteger},       {"integer", ColumnKind::kInteger},
    {"int8", ColumnKind::kInteger},      {"mediumint", ColumnKind::kInteger},
    {"smallint", ColumnKind::kSmallInt}, {"tinyint", ColumnKind::kTinyInt},
    {"bigint", ColumnKind::kBigInt},     {"bit", ColumnKind::kBit},
    {"bool", ColumnKind::kBit},          {"boolean", ColumnKind::kBit},
    {"real", ColumnKind::kDouble},       {"float", ColumnKind::kDouble},
    {"double", ColumnKind::kDouble},     {"numeric", ColumnKind::kDouble},
    {"date", ColumnKind::kDate},         {"time", ColumnKind::kDate},
    {"datetime", ColumnKind::kDate},     {"timestamp", ColumnKind::kDate},
    {"blob", ColumnKind::kBinary},       {"binary", ColumnKind::kBinary},
    {"varbinary", ColumnKind::kBinary},  {"image", ColumnKind::kBinary},
};

// The name of a declared type: its first word, folded ("DOUBLE PRECISION"
// is a double, "VARCHAR(50)" a varchar).
std::string TypeName(const char* declared) {
  std::string name;
  for (const char* p = declared; *p != '\0' && *p != '(' && *p != ' '; ++p) {
    name += base::FoldAscii(*p);
  }
  return name;
}

// Reads `count` digits at `*p` into `*out`, moving past them.
bool Digits(const char** p, int count, int* out) {
  int n = 0;
  for (int i = 0; i < count; ++i, ++*p) {
    if (**p < '0' || **p > '9') return false;
    n = n * 10 + (**p - '0');
  }
  *out = n;
  return true;
}

// "HH:MM[:SS[.fff]]" at `p`, to the end of the text.
bool ParseTime(const char* p, double* seconds) {
  int hour = 0, minute = 0, second = 0;
  if (!Digits(&p, 2, &hour) || *p++ != ':' || !Digits(&p, 2, &minute)) return false;
  double fraction = 0;
  if (*p == ':') {
    ++p;
    if (!Digits(&p, 2, &second)) return false;
    if (*p == '.') {
      double scale = 0.1;
      for (++p; *p >= '0' && *p <= '9'; ++p, scale /= 10) fraction += (*p - '0') * scale;
    }
  }
  if (*p != '\0' || hour > 23 || minute > 59 || second > 59) return false;
  *seconds = hour * 3600.0 + minute * 60.0 + second + fraction;
  return true;
}

// A date, a time, or both ("YYYY-MM-DD[ HH:MM[:SS[.fff]]]", "T" between
// them too), as days since 1899-12-30 with the time of day as the fraction,
// the form of VT_DATE.
bool ParseDateText(const char* text, double* ole_date) {
  int year = 1899, month = 12, day = 30;
  double seconds = 0;
  const char* p = text;
  if (std::strlen(text) >= 10 && text[4] == '-') {
    if (!Digits(&p, 4, &year) || *p++ != '-' || !Digits(&p, 2, &month) || *p++ != '-' ||
        !Digits(&p, 2, &day) || month < 1 || month > 12 || day < 1 || day > 31) {
      return false;
    }
    if (*p == ' ' || *p == 'T') {
      if (!ParseTime(p + 1, &seconds)) return false;
    } else if (*p != '\0') {
      return false;
    }
  } else if (!ParseTime(p, &seconds)) {
    return false;
  }
  *ole_date = db::OleDate(year, month, day, seconds);
  return true;
}

// An integer at the narrowest of `code`'s width and 64 bits that holds it.
Variant IntegerValue(uint16_t code, int64_t value) {
  int64_t low = std::numeric_limits<int32_t>::min(), high = std::numeric_limits<int32_t>::max();
  if (code == db::VT_I2) low = -32768, high = 32767;
  if (code == db::VT_I1) low = -128, high = 127;
  return Variant::Int(value >= low && value <= high ? code : uint16_t{db::VT_I8}, value);
}

// A blob where text was declared, written as the SQLite ODBC driver writes it.
void BlobAsText(const uint8_t* bytes, int size, std::u16string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  out->assign(u"X'");
  for (int i = 0; i < size; ++i) {
    out->push_back(static_cast<char16_t>(kHex[bytes[i] >> 4]));
    out->push_back(static_cast<char16_t>(kHex[bytes[i] & 15]));
  }
  out->push_back(u'\'');
}

bool ReadText(sqlite3_stmt* stmt, int index, Variant* value) {
  // The text's room is kept from row to row: most rows need no allocation.
  if (value->vt != db::VT_BSTR) *value = Variant();
  value->vt = db::VT_BSTR;
  value->str_null = false;
  if (sqlite3_column_type(stmt, index) == SQLITE_BLOB) {
    const void* blob = sqlite3_column_blob(stmt, index);
    BlobAsText(static_cast<const uint8_t*>(blob), sqlite3_column_bytes(stmt, index), &value->str);
    return true;
  }
  const unsigned char* text = sqlite3_column_text(stmt, index);
  if (text == nullptr) return false;  // out of memory: the value was not NULL
  base::Utf8ToUtf16(std::string_view(reinterpret_cast<const char*>(text),
                                     static_cast<size_t>(sqlite3_column_bytes(stmt, index))),
                    &value->str);
  return true;
}

}  // namespace

ColumnKind KindOfDeclaredType(const char* declared_type) {
  if (declared_type == nullptr) return ColumnKind::kText;
  const std::string name = TypeName(declared_type);
  for (const KindName& k : kKindNames) {
    if (name == k.name) return k.kind;
  }
  return ColumnKind::kText;
}

bool ReadSqliteRaw(sqlite3_stmt* stmt, int index, ColumnKind kind, db::RawValue* raw) {
  // The column's value is taken once and read with the value calls, which
  // skip the checks every column call repeats. The value is unprotected,
  // which only matters to a connection shared between threads; this one is
  // used by one.
  sqlite3_value* value = sqlite3_column_value(stmt, index);
  const int stored = sqlite3_value_type(value);
  if (kind == ColumnKind::kText) {
    // As ReadText reads it, before its conversion to UTF-16.
    if (stored == SQLITE_NULL || stored == SQLITE_BLOB) return false;
    const unsigned char* text = sqlite3_value_text(value);
    if (text == nullptr) return false;
    raw->form = db::RawValue::Form::kUtf8;
    raw->utf8 = std::string_view(reinterpret_cast<const char*>(text),
                                 static_cast<size_t>(sqlite3_value_bytes(value)));
    return true;
  }
  // The kinds whose Variant is VT_I4 or VT_I8 of the stored number itself.
  if ((kind == ColumnKind::kInteger || kind == ColumnKind::kBigInt) && stored == SQLITE_INTEGER) {
    raw->form = db::RawValue::Form::kInteger;
    raw->integer = sqlite3_value_int64(value);
    return true;
  }
  return false;
}

bool ReadSqliteValue(sqlite3_stmt* stmt, int index, ColumnKind kind, Variant* value) {
  const int stored = sqlite3_column_type(stmt, index);
  if (stored == SQLITE_NULL) {
    *value = Variant::Null();
    return true;
  }
  // A text where a number was declared is one the column could not turn
  // into a number when it was stored: it has no value as a number.
  const bool numeric_kind = kind != ColumnKind::kText && kind != ColumnKind::kBinary &&
                            kind != ColumnKind::kDate && kind != ColumnKind::kBit;
  if (numeric_kind && (stored == SQLITE_TEXT || stored == SQLITE_BLOB)) {
    *value = Variant::Null();
    return true;
  }
  // A real where an integer was declared (SQLite keeps 12.5 as it is in an
  // INT column) is the number it is, not its whole part. It is read from
  // SQLite's own text of it, as the SQLite ODBC driver hands it over, so
  // that both clients see the same number.
  const bool integer_kind = kind == ColumnKind::kInteger || kind == ColumnKind::kSmallInt ||
                            kind == ColumnKind::kTinyInt || kind == ColumnKind::kBigInt;
  if (integer_kind && stored == SQLITE_FLOAT) {
    const unsigned char* text = sqlite3_column_text(stmt, index);
    if (text == nullptr) return false;
    *value = Variant::Real(db::VT_R8, std::strtod(reinterpret_cast<const char*>(text), nullptr));
    return true;
  }
  switch (kind) {
    case ColumnKind::kText:
      return ReadText(stmt, index, value);
    case ColumnKind::kInteger:
      *value = IntegerValue(db::VT_I4, sqlite3_column_int64(stmt, index));
      return true;
    case ColumnKind::kSmallInt:
      *value = IntegerValue(db::VT_I2, sqlite3_column_int64(stmt, index));
      return true;
    case ColumnKind::kTinyInt:
      *value = IntegerValue(db::VT_I1, sqlite3_column_int64(stmt, index));
      return true;
    case ColumnKind::kBigInt:
      *value = Variant::Int(db::VT_I8, sqlite3_column_int64(stmt, index));
      return true;
    case ColumnKind::kBit:
      *value = Variant::Int(db::VT_BOOL, sqlite3_column_int64(stmt, index) != 0 ? -1 : 0);
      return true;
    case ColumnKind::kDouble:
      *value = Variant::Real(db::VT_R8, sqlite3_column_double(stmt, index));
      return true;
    case ColumnKind::kDate: {
      double ole_date = 0;
      const unsigned char* text = sqlite3_column_text(stmt, index);
      if (text == nullptr) return false;
      *value =
          stored == SQLITE_TEXT && ParseDateText(reinterpret_cast<const char*>(text), &ole_date)
              ? Variant::Real(db::VT_DATE, ole_date)
              : Variant::Null();
      return true;
    }
    case ColumnKind::kBinary: {
      const auto* bytes = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, index));
      const int size = sqlite3_column_bytes(stmt, index);
      if (bytes == nullptr && size > 0) return false;
      *value = Variant::Bytes(std::vector<uint8_t>(bytes, bytes + size));
      return true;
    }
  }
  return false;
}

}  // namespace sqlite
