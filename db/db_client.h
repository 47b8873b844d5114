// The database client: one connection and one query result, the operations
// the database layer calls on them. Every operation gives a 32-bit status:
// negative is failure, 0 plain success, positive success with a note. Texts
// cross this boundary as UTF-16 (the db/ layer converts to and from the ANSI
// code page), except bound parameters, which are narrow ANSI texts, and the
// values a client hands over as it holds them when read by column (RawValue:
// texts as UTF-8, integers as numbers), which spares a walk the conversions
// of a Variant on every row.
//
// Abstract so that tests can script it. At start-up production registers one
// implementation under the names "ADODB.Connection" and "ADODB.Recordset"
// (client_factory.h): the ODBC client (odbc/odbc_client.h) or, for the
// embedded default, the client over SQLite's own library
// (sqlite/sqlite_client.h).
//
// The ADO classes accept arguments that this client has no use for (cursor
// and lock types, options, a separate user and password); those stop at the
// ADO classes and are not part of this interface.
#ifndef HOSTCFG_DB_DB_CLIENT_H_
#define HOSTCFG_DB_DB_CLIENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/variant.h"

namespace db {

using Status = int32_t;

constexpr Status kOk = 0;
constexpr Status kFail = -2147467259;             // E_FAIL (0x80004005)
constexpr Status kInvalidArg = -2147024809;       // E_INVALIDARG (0x80070057)
constexpr Status kNotFound = -2146825023;         // adErrItemNotFound (0x800A0CC1)
constexpr Status kNoCurrentRecord = -2146825267;  // adErrNoCurrentRecord (0x800A0BCD)
constexpr Status kClosed = -2146824584;           // adErrObjectClosed (0x800A0E78)

constexpr int32_t kStateClosed = 0;
constexpr int32_t kStateOpen = 1;

/// One entry of the client's error list.
struct ClientError {
  std::u16string description;
  std::u16string sql_state;
  std::u16string source;
  int32_t native_error = 0;
};

/// A field value in the form a client holds it, where handing it over so
/// spares building a Variant and converting it back.
struct RawValue {
  enum class Form : uint8_t {
    kVariant,  // the value is in the Variant
    // `utf8`: a text, whole (NULs included); GetCollect would give VT_BSTR
    // holding its UTF-16. The bytes stay valid until the cursor moves, the
    // result closes or the field is read again.
    kUtf8,
    // `integer`: GetCollect would give this number under an integer type
    // code (VT_I4 or VT_I8).
    kInteger,
  };
  Form form = Form::kVariant;
  std::string_view utf8;
  int64_t integer = 0;
};

/// A connection to a database.
class ConnectionClient {
 public:
  virtual ~ConnectionClient() = default;
  /// Opens the connection described by `connection_text`, login included
  /// (db/connection_text.h). On failure the error list holds the reasons.
  virtual Status Open(const std::u16string& connection_text) = 0;
  /// Bit 0 (kStateOpen) is set while the connection is open.
  virtual Status GetState(int32_t* state) = 0;
  virtual Status Close() = 0;
  /// The error list of the last operation on this connection (or on a result
  /// that ran on it).
  virtual Status GetErrorCount(int32_t* count) = 0;
  virtual Status GetError(int32_t index, ClientError* error) = 0;
};

/// The rows of one query, read forward.
class RecordsetClient {
 public:
  virtual ~RecordsetClient() = default;
  /// Runs `source` on `connection` and stands on its first row. Each `?` of
  /// the statement is bound, in order, to one narrow text of `parameters`.
  /// Errors go to the connection's error list.
  virtual Status Open(const std::u16string& source, ConnectionClient* connection,
                      const std::vector<std::string>& parameters) = 0;
  virtual Status GetState(int32_t* state) = 0;
  virtual Status Close() = 0;
  virtual Status MoveFirst() = 0;
  virtual Status MoveNext() = 0;
  /// -1 (true) once the cursor stands after the last row, 0 on a row.
  virtual Status GetEOF(int16_t* eof) = 0;
  /// The value of the named field (ASCII case-insensitive) in the current row.
  /// kNoCurrentRecord after the last row; on a row, kNotFound when the result
  /// has no field of that name.
  virtual Status GetCollect(const std::u16string& field_name, Variant* value) = 0;
  /// The column of the named field (ASCII case-insensitive), for
  /// GetCollectAt: a walk looks each name up once per result instead of on
  /// every row. kNotFound when the result has no field of that name. The
  /// column holds until the result is closed or opened again. A client that
  /// reads only by name keeps this default, which gives kOk and -1: fields
  /// are then read with GetCollect.
  virtual Status FindColumn(const std::u16string& field_name, int32_t* column) {
    (void)field_name;
    *column = -1;
    return kOk;
  }
  /// The value of `column` (from FindColumn) in the current row, as
  /// GetCollect gives it, except that a client may hand a value over in the
  /// form it holds it, sparing the Variant: `raw` says which form it took
  /// (RawValue). kNoCurrentRecord after the last row.
  virtual Status GetCollectAt(int32_t column, Variant* value, RawValue* raw) {
    (void)column;
    (void)value;
    raw->form = RawValue::Form::kVariant;
    return kNotFound;
  }
};

}  // namespace db

#endif  // HOSTCFG_DB_DB_CLIENT_H_
