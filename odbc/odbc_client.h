// The database client over unixODBC: the production implementation of
// ConnectionClient and RecordsetClient (db/db_client.h).
//
// The connection opens the ODBC driver named by the deployment setting
// OdbcDriver with the attributes of the provider-style connection text
// (odbc_connection_text.h), bounded by LoginTimeout. The result set prepares
// its statement, binds each parameter as narrow text (SQL_C_CHAR to
// SQL_VARCHAR, so that SQL Server can use an index on a varchar column) and
// reads the rows forward in one pass, holding only the current row. A value
// is read from the driver only when its field is asked for.
//
// Errors: every failing ODBC call puts the driver's diagnostic records into
// the connection's error list at once (the driver clears them on its next
// call), with the driver's name as the source. The list is cleared when the
// connection or a result on it is opened. A failure that the driver leaves
// without a record gets an entry of the client's own, so a failure never
// comes with an empty list. No entry ever quotes the connection string.
#ifndef HOSTCFG_ODBC_ODBC_CLIENT_H_
#define HOSTCFG_ODBC_ODBC_CLIENT_H_

#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/client_error_list.h"
#include "db/column_names.h"
#include "db/db_client.h"
#include "odbc/odbc_values.h"

namespace odbc {

/// What start-up hands the client: the driver (as `odbcinst -q -d` lists it),
/// further attributes, and the seconds a login or a query may take.
struct OdbcSettings {
  std::string driver = "FreeTDS";
  /// Empty means the driver's own default (DefaultOdbcOptions).
  std::string options;
  int timeout_seconds = 15;
};

/// The ODBC attributes appended when no options are set: FreeTDS needs the
/// protocol version; the SQLite driver must not create a missing file and
/// should step through rows rather than copy the whole result.
std::string DefaultOdbcOptions(const std::string& driver);

/// Registers the ODBC client, opening connections with `settings`, under
/// "ADODB.Connection" and "ADODB.Recordset".
void RegisterOdbcClient(const OdbcSettings& settings);

class OdbcEnvironment;
class OdbcRecordset;

class OdbcConnection : public db::ConnectionClient {
 public:
  explicit OdbcConnection(OdbcSettings settings = OdbcSettings());
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  /// Opens synchronously, waiting at most the settings' timeout for the
  /// login. db::kFail when the connection is already open, the text cannot be
  /// read, names another provider, or the driver refuses.
  db::Status Open(const std::u16string& connection_text) override;
  db::Status GetState(int32_t* state) override;
  /// Closes every result still open on the connection first. db::kClosed when
  /// not open.
  db::Status Close() override;
  db::Status GetErrorCount(int32_t* count) override;
  db::Status GetError(int32_t index, db::ClientError* error) override;

 private:
  friend class OdbcRecordset;

  /// The driver's connection string for `connection_text`; false, with an
  /// entry on the error list, when it cannot be made.
  bool DriverTextFor(const std::u16string& connection_text, std::u16string* odbc_text);
  bool AllocateConnection(SQLHDBC* dbc);
  /// Connects `dbc`, or frees it (its reasons on the error list) and fails.
  bool Connect(SQLHDBC dbc, const std::u16string& odbc_text);
  void ClearErrors() { errors_.Clear(); }
  void AddError(const std::string& description, const char* sql_state);
  /// Appends the diagnostic records of `handle`; how many there were.
  int AddDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle);
  void AddDiagnosticsOr(SQLSMALLINT handle_type, SQLHANDLE handle, const std::string& fallback);
  void Attach(OdbcRecordset* result);
  void Detach(OdbcRecordset* result);

  const OdbcSettings settings_;
  std::shared_ptr<OdbcEnvironment> environment_;
  SQLHDBC dbc_ = SQL_NULL_HDBC;
  bool open_ = false;
  std::u16string driver_;  // the source of error entries
  int query_timeout_ = 0;
  db::ClientErrorList errors_;
  std::vector<OdbcRecordset*> results_;  // open results, closed before a disconnect
};

class OdbcRecordset : public db::RecordsetClient {
 public:
  OdbcRecordset() = default;
  ~OdbcRecordset() override;
  OdbcRecordset(const OdbcRecordset&) = delete;
  OdbcRecordset& operator=(const OdbcRecordset&) = delete;

  /// `connection` must be an open OdbcConnection (db::kInvalidArg / db::kClosed
  /// otherwise). The rows are read forward once. The number of parameters
  /// must match the statement's "?" markers. A statement that gives no rows
  /// leaves the result closed and succeeds.
  db::Status Open(const std::u16string& source, db::ConnectionClient* connection,
                  const std::vector<std::string>& parameters) override;
  db::Status GetState(int32_t* state) override;
  /// Always adEditNone: the result is read-only.
  db::Status Close() override;
  /// On the first row already: nothing to do. Past it: runs the statement
  /// again and stands on its first row.
  db::Status MoveFirst() override;
  /// A row that cannot be fetched ends the rows (and fails), so that a walk
  /// that ignores the failure still ends.
  db::Status MoveNext() override;
  db::Status GetEOF(int16_t* eof) override;
  /// db::kNotFound for a name the result lacks, db::kNoCurrentRecord after the last
  /// row, db::kFail for a value of this row that could not be read.
  db::Status GetCollect(const std::u16string& field_name, db::Variant* value) override;

 private:
  friend class OdbcConnection;

  // The steps of Open. Each false leaves the statement for Fail to release.
  bool AllocateStatement();
  /// `*failed` is the fallback reason for Fail, or null when an entry of the
  /// client's own already says why.
  bool Prepare(const std::u16string& source, size_t parameter_count, const char** failed);
  bool BindParameters(const std::vector<std::string>& parameters, const char** failed);
  bool DescribeColumns(SQLSMALLINT column_count);
  /// Lists the statement's diagnostics (or `fallback` when it has none; nothing
  /// when null), releases the statement and gives db::kFail.
  db::Status Fail(const char* fallback);
  db::Status Execute();
  /// Moves to the next row; its values are read as they are asked for.
  db::Status Fetch();
  /// Makes the value of `column` of this row at hand, reading it (and what
  /// must be read before it) from the driver if need be. False when it
  /// cannot be read.
  bool EnsureRead(size_t column);
  void ReadColumn(size_t column);
  void ReleaseStatement();
  /// The connection closes under the result: drop the statement.
  void DetachFromConnection();

  OdbcConnection* connection_ = nullptr;
  SQLHSTMT stmt_ = SQL_NULL_HSTMT;
  bool open_ = false;
  bool eof_ = true;
  bool on_first_row_ = false;
  std::vector<std::string> parameters_;  // bound by address: never changed while bound
  std::vector<SQLLEN> parameter_lengths_;
  std::vector<OdbcColumn> columns_;
  db::ColumnNames column_names_;

  // The values of the current row, read on demand. A driver that gives
  // columns only in ascending order (SQL_GETDATA_EXTENSIONS without
  // SQL_GD_ANY_ORDER, like FreeTDS) cannot go back on a row: on the first
  // row of a result every column up to the one asked for is read and kept;
  // on later rows only the columns asked for before, so fields may still be
  // asked in any order.
  enum class ValueState : uint8_t { kUnread, kRead, kFailed };
  std::vector<db::Variant> row_;
  std::vector<ValueState> state_;
  std::vector<bool> wanted_;  // asked for on some row of this result
  size_t next_column_ = 0;    // in-order drivers: the lowest column still readable
  bool any_order_ = false;    // the driver gives columns in any order
  bool first_row_ = false;    // no MoveNext since the statement ran
  OdbcReadBuffers buffers_;
};

}  // namespace odbc

#endif  // HOSTCFG_ODBC_ODBC_CLIENT_H_
