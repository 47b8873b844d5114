// The database client: one connection and one query result, the operations
// the database layer calls on them. Every operation gives a 32-bit status:
// negative is failure, 0 plain success, positive success with a note. Texts
// cross this boundary as UTF-16 (the db/ layer converts to and from the ANSI
// code page), except bound parameters, which are narrow ANSI texts.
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
  /// As GetCollect, but a client that holds its texts as UTF-8 may hand a
  /// text value over as such, sparing its conversion to UTF-16 and back:
  /// `*in_utf8` is then true and the text is in `*utf8` (whole, NULs
  /// included), and `value` is not set. The default reads every value
  /// through GetCollect.
  virtual Status GetCollectUtf8(const std::u16string& field_name, Variant* value, std::string* utf8,
                                bool* in_utf8) {
    (void)utf8;
    *in_utf8 = false;
    return GetCollect(field_name, value);
  }
};

}  // namespace db

#endif  // HOSTCFG_DB_DB_CLIENT_H_
