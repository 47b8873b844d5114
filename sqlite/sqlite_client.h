// The database client over SQLite's own library: the embedded default, a
// SQLite file named by the connection text's Initial Catalog (relative to
// the current directory; a failed open names the full path it tried),
// behind the same client interface (db_client.h) as the ODBC client.
//
// The file is opened read-only and never created: a mistyped name fails the
// open rather than making an empty database. The statement is prepared once,
// the "?" markers bound to the parameters as text, and the rows stepped one
// at a time; a field is read from the library only when it is asked for.
// Texts are UTF-8 in the file and UTF-16 at the interface; field values get
// the type codes their declared column types give (sqlite_values.h). Read by
// column, a text or an integer is handed over as SQLite holds it.
//
// Errors: a failing call puts SQLite's message and extended result code into
// the connection's error list, with "SQLite" as the source; the list is
// cleared when the connection or a result on it is opened.
#ifndef HOSTCFG_SQLITE_SQLITE_CLIENT_H_
#define HOSTCFG_SQLITE_SQLITE_CLIENT_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "db/client_error_list.h"
#include "db/column_names.h"
#include "db/db_client.h"
#include "sqlite/sqlite_values.h"

struct sqlite3;
struct sqlite3_stmt;

namespace sqlite {

using db::ClientError;
using db::ConnectionClient;
using db::RecordsetClient;
using db::Status;
using db::Variant;

struct SqliteSettings {
  /// How long a statement waits for a file another process has locked.
  int timeout_seconds = 15;
};

/// Registers the SQLite client, opening connections with `settings`, under
/// "ADODB.Connection" and "ADODB.Recordset".
void RegisterSqliteClient(const SqliteSettings& settings);

class SqliteRecordset;

class SqliteConnection : public ConnectionClient {
 public:
  explicit SqliteConnection(SqliteSettings settings = SqliteSettings());
  ~SqliteConnection() override;
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;

  /// Opens the file named by Initial Catalog; the login is not used. kFail
  /// when already open, when the text cannot be read or names another
  /// provider, when no file is named, or when the file is missing.
  Status Open(const std::u16string& connection_text) override;
  Status GetState(int32_t* state) override;
  /// Closes every result still open on the connection first. kClosed when
  /// not open.
  Status Close() override;
  Status GetErrorCount(int32_t* count) override;
  Status GetError(int32_t index, ClientError* error) override;

 private:
  friend class SqliteRecordset;

  void AddError(const std::string& description, int code);
  /// SQLite's message for the last failed call on the connection.
  void AddLastError();

  const SqliteSettings settings_;
  sqlite3* db_ = nullptr;
  db::ClientErrorList errors_;
  std::vector<SqliteRecordset*> results_;  // open results, closed before the file
};

class SqliteRecordset : public RecordsetClient {
 public:
  SqliteRecordset() = default;
  ~SqliteRecordset() override;
  SqliteRecordset(const SqliteRecordset&) = delete;
  SqliteRecordset& operator=(const SqliteRecordset&) = delete;

  /// `connection` must be an open SqliteConnection (kInvalidArg / kClosed
  /// otherwise). The rows are read forward once. The number of parameters
  /// must match the statement's markers. A statement that gives no columns
  /// leaves the result closed and succeeds.
  Status Open(const std::u16string& source, ConnectionClient* connection,
              const std::vector<std::string>& parameters) override;
  Status GetState(int32_t* state) override;
  /// Always adEditNone: the result is read-only.
  Status Close() override;
  /// On the first row already: nothing to do. Past it: runs the statement
  /// again and stands on its first row.
  Status MoveFirst() override;
  /// A row that cannot be stepped to ends the rows (and fails), so that a
  /// walk that ignores the failure still ends.
  Status MoveNext() override;
  Status GetEOF(int16_t* eof) override;
  /// kNotFound for a name the result lacks, kNoCurrentRecord after the last
  /// row, kFail for a value that could not be read.
  Status GetCollect(const std::u16string& field_name, Variant* value) override;
  Status FindColumn(const std::u16string& field_name, int32_t* column) override;
  /// Texts of text columns come as SQLite holds them, in UTF-8, and the
  /// integers of INTEGER and BIGINT columns as numbers (ReadSqliteRaw).
  Status GetCollectAt(int32_t column, Variant* value, db::RawValue* raw) override;

 private:
  friend class SqliteConnection;

  /// Steps to the next row. kFail, with the error listed, when the step fails.
  Status Step();
  void Release();

  SqliteConnection* connection_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  bool eof_ = true;
  bool on_first_row_ = false;
  db::ColumnNames column_names_;
  std::vector<ColumnKind> kinds_;
};

}  // namespace sqlite

#endif  // HOSTCFG_SQLITE_SQLITE_CLIENT_H_
