// The database client over unixODBC: the production implementation of
// ConnectionClient and RecordsetClient (client.h).
//
// The connection opens the ODBC driver named by the deployment setting
// OdbcDriver with the attributes of the provider-style connection text
// (odbc_connection_text.h), bounded by LoginTimeout. The result set prepares
// its statement, binds each parameter as narrow text (SQL_C_CHAR to
// SQL_VARCHAR, so that SQL Server can use an index on a varchar column) and
// reads the rows forward in one pass, holding only the current row.
//
// Errors: every failing ODBC call puts the driver's diagnostic records into
// the connection's error list at once (the driver clears them on its next
// call), with the driver's name as the source. The list is cleared when the
// connection or a result on it is opened. A failure that the driver leaves
// without a record gets an entry of the client's own, so a failure never
// comes with an empty list. No entry ever quotes the connection string.
#ifndef HOSTCFG_ODBC_ODBC_CLIENT_H_
#define HOSTCFG_ODBC_ODBC_CLIENT_H_

#ifdef _WIN32
#include <windows.h>  // the ODBC headers of Windows build on its types
#endif
#include <sql.h>
#include <sqlext.h>

#include <memory>
#include <string>
#include <vector>

#include "db/db_client.h"
#include "odbc/odbc_values.h"

namespace odbc {

// This layer implements the client interface of the database layer and
// speaks its types and status codes throughout.
using namespace db;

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

class OdbcConnection : public ConnectionClient {
 public:
  explicit OdbcConnection(OdbcSettings settings = OdbcSettings());
  ~OdbcConnection() override;
  OdbcConnection(const OdbcConnection&) = delete;
  OdbcConnection& operator=(const OdbcConnection&) = delete;

  /// Non-empty `user_id` and `password` take the place of those in the text.
  /// `options` is accepted and ignored: the open is always synchronous.
  /// kFail when the connection is already open, the text cannot be read,
  /// names another provider, or the driver refuses.
  Status Open(const std::u16string& connection_text, const std::u16string& user_id,
              const std::u16string& password, int32_t options) override;
  Status GetState(int32_t* state) override;
  /// Closes every result still open on the connection first. kClosed when
  /// not open.
  Status Close() override;
  Status GetErrorCount(int32_t* count) override;
  Status GetError(int32_t index, ClientError* error) override;

 private:
  friend class OdbcRecordset;

  void ClearErrors() { errors_.clear(); }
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
  std::vector<ClientError> errors_;
  std::vector<OdbcRecordset*> results_;  // open results, closed before a disconnect
};

class OdbcRecordset : public RecordsetClient {
 public:
  OdbcRecordset() = default;
  ~OdbcRecordset() override;
  OdbcRecordset(const OdbcRecordset&) = delete;
  OdbcRecordset& operator=(const OdbcRecordset&) = delete;

  /// `connection` must be an open OdbcConnection (kInvalidArg / kClosed
  /// otherwise). Cursor type, lock type and options are accepted and ignored:
  /// the rows are read forward once. The number of parameters must match the
  /// statement's "?" markers. A statement that gives no rows leaves the
  /// result closed and succeeds.
  Status Open(const std::u16string& source, ConnectionClient* connection, int32_t cursor_type,
              int32_t lock_type, int32_t options,
              const std::vector<std::string>& parameters) override;
  Status GetState(int32_t* state) override;
  /// Always adEditNone: the result is read-only.
  Status GetEditMode(int32_t* edit_mode) override;
  Status CancelUpdate() override;
  Status Close() override;
  /// On the first row already: nothing to do. Past it: runs the statement
  /// again and stands on its first row.
  Status MoveFirst() override;
  /// A row that cannot be fetched ends the rows (and fails), so that a walk
  /// that ignores the failure still ends.
  Status MoveNext() override;
  Status GetEOF(int16_t* eof) override;
  /// kNotFound for a name the result lacks, kNoCurrentRecord after the last
  /// row, kFail for a value of this row that could not be read.
  Status GetCollect(const std::u16string& field_name, Variant* value) override;

 private:
  friend class OdbcConnection;

  Status Execute();
  /// Moves to the next row and reads all its values.
  Status Fetch();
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
  std::vector<std::u16string> folded_names_;
  std::vector<Variant> row_;
  std::vector<bool> readable_;
  OdbcReadBuffers buffers_;
};

}  // namespace odbc

#endif  // HOSTCFG_ODBC_ODBC_CLIENT_H_
