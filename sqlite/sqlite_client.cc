/*
 * Implements the database client interface over SQLite's C library. A connection owns one sqlite3
 * handle and lists the recordsets open on it; a recordset owns one prepared statement, and that
 * statement's current row is the row its reads take values from. Opening a recordset prepares the
 * text, binds the parameters and steps once, so the query has already run when Open returns.
 * SQLite's failures go into the connection's error list. The two classes point at each other: a
 * closing recordset takes itself off the connection's list, and a closing connection first closes
 * the recordsets still on it.
 */
#include "sqlite/sqlite_client.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>

#include "db/client_factory.h"
#include "db/connection_text.h"
#include "os/system/code_page.h"
#include "os/system/system_paths.h"
#include "text/utf.h"

namespace sqlite {
namespace {

constexpr char16_t kSource[] = u"SQLite";

// The file a name opens, as the operator needs it to find it: a relative
// name with the current folder in front.
std::string PathTried(const std::string& name) {
  std::string folder;
  // The folder is asked for only when the name is relative; if it cannot be told, the bare name is
  // returned.
  if (name.empty() || name[0] == '/' || !base::CurrentFolder(&folder)) return name;
  return base::JoinPath(folder, name);
}

}  // namespace

void RegisterSqliteClient(const SqliteSettings& settings) {
  // The settings are captured by value, since the factory may run long after the caller's
  // reference has gone.
  db::RegisterConnectionFactory("ADODB.Connection", [settings] {
    return std::unique_ptr<ConnectionClient>(new SqliteConnection(settings));
  });
  db::RegisterRecordsetFactory(
      "ADODB.Recordset", [] { return std::unique_ptr<RecordsetClient>(new SqliteRecordset()); });
}

// ---------------------------------------------------------------------------
// SqliteConnection

SqliteConnection::SqliteConnection(SqliteSettings settings) : settings_(settings) {}

SqliteConnection::~SqliteConnection() {
  // Also closes recordsets that outlive the connection, so none keeps a pointer to it.
  if (db_ != nullptr) Close();
}

Status SqliteConnection::Open(const std::u16string& connection_text) {
  errors_.Clear();
  if (db_ != nullptr) {
    AddError("Operation is not allowed when the object is open.", SQLITE_MISUSE);
    return db::kFail;
  }
  db::ConnectionParts parts;
  std::string error;
  if (!db::ParseConnectionText(connection_text, &parts, &error)) {
    AddError(error, SQLITE_MISUSE);
    return db::kFail;
  }
  // A text that names no provider is accepted; only a named one is checked.
  if (parts.has_provider && !db::IsSupportedProvider(parts.provider)) {
    AddError("Provider cannot be found: " + base::WideToAnsi(parts.provider), SQLITE_MISUSE);
    return db::kFail;
  }
  // SQLite takes an empty name for a new temporary database: no file named
  // must fail like a missing one.
  if (parts.initial_catalog.empty()) {
    AddError("No database file is named (DBNAME)", SQLITE_CANTOPEN);
    return db::kFail;
  }
  // Read-only and without SQLITE_OPEN_CREATE: a missing file fails the open.
  // Without SQLITE_OPEN_URI a name such as "file:x?mode=rwc" is only a name.
  // NOMUTEX: the connection is used by one thread only, so the library's
  // lock on every call is spared.
  sqlite3* db = nullptr;
  const std::string path = base::Utf16ToUtf8(parts.initial_catalog);
  int rc = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr);
  // A failed open usually still yields a handle, which holds the message and must be closed, so
  // the message is read first. The handle is null only when SQLite could not allocate it; the text
  // then comes from the code alone, and closing null does nothing.
  if (rc != SQLITE_OK) {
    AddError(std::string(db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc)) + ": " +
                 PathTried(path),
             db != nullptr ? sqlite3_extended_errcode(db) : rc);
    sqlite3_close(db);
    return db::kFail;
  }
  sqlite3_extended_result_codes(db, 1);
  // A file another process is writing is waited for, as long as a query may
  // take.
  sqlite3_busy_timeout(db, settings_.timeout_seconds * 1000);
  // Set only after the open has succeeded: a non-null db_ is what every other method takes to mean
  // open.
  db_ = db;
  return db::kOk;
}

Status SqliteConnection::GetState(int32_t* state) {
  *state = db_ != nullptr ? db::kStateOpen : db::kStateClosed;
  return db::kOk;
}

Status SqliteConnection::Close() {
  if (db_ == nullptr) return db::kClosed;
  // The file closes only when no statement is left on it.
  while (!results_.empty()) results_.back()->Close();
  // Each result closed above erased itself from results_ in Release. That ends the loop, and is
  // why it takes back() afresh instead of holding an iterator.
  sqlite3_close(db_);
  db_ = nullptr;
  return db::kOk;
}

Status SqliteConnection::GetErrorCount(int32_t* count) { return errors_.GetCount(count); }

Status SqliteConnection::GetError(int32_t index, ClientError* error) {
  return errors_.Get(index, error);
}

void SqliteConnection::AddError(const std::string& description, int code) {
  errors_.Add(description, "HY000", kSource, code);
}

// Call this straight after the failing call and before finalizing its statement: SQLite keeps only
// the latest error per connection. db_ must be open.
void SqliteConnection::AddLastError() {
  // SQLite's messages are UTF-8; they may quote a name from the statement.
  ClientError entry;
  base::Utf8ToUtf16(sqlite3_errmsg(db_), &entry.description);
  entry.sql_state = u"HY000";
  entry.source = kSource;
  entry.native_error = sqlite3_extended_errcode(db_);
  errors_.Add(std::move(entry));
}

// ---------------------------------------------------------------------------
// SqliteRecordset

SqliteRecordset::~SqliteRecordset() {
  // Without this the connection's list would keep a pointer to a destroyed recordset and call
  // Close on it.
  if (stmt_ != nullptr) Close();
}

Status SqliteRecordset::Open(const std::u16string& source, ConnectionClient* connection,
                             const std::vector<std::string>& parameters) {
  auto* sqlite = dynamic_cast<SqliteConnection*>(connection);
  // A null connection ends here too, as the cast of null is null. No error is listed, for there is
  // no list to put it in.
  if (sqlite == nullptr) return db::kInvalidArg;
  sqlite->errors_.Clear();
  if (stmt_ != nullptr) {
    sqlite->AddError("Operation is not allowed when the object is open.", SQLITE_MISUSE);
    return db::kFail;
  }
  if (sqlite->db_ == nullptr) {
    sqlite->AddError("Operation is not allowed when the object is closed.", SQLITE_MISUSE);
    return db::kClosed;
  }
  const std::string sql = base::Utf16ToUtf8(source);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(sqlite->db_, sql.c_str(), static_cast<int>(sql.size()), &stmt, nullptr) !=
      SQLITE_OK) {
    sqlite->AddLastError();
    sqlite3_finalize(stmt);
    return db::kFail;
  }
  if (stmt == nullptr) {  // only blanks or comments: nothing to run
    sqlite->AddError("The statement is empty", SQLITE_MISUSE);
    return db::kFail;
  }
  const int markers = sqlite3_bind_parameter_count(stmt);
  if (static_cast<size_t>(markers) != parameters.size()) {
    sqlite3_finalize(stmt);
    sqlite->AddError("The statement has " + std::to_string(markers) + " parameter markers but " +
                         std::to_string(parameters.size()) + " values were given",
                     SQLITE_RANGE);
    return db::kFail;
  }
  for (size_t i = 0; i < parameters.size(); ++i) {
    // The parameters are texts of the code page; the file holds UTF-8.
    const std::string utf8 = base::Utf16ToUtf8(base::AnsiToWide(parameters[i]));
    // SQLite numbers markers from 1, so parameters[0] goes to marker 1. SQLITE_TRANSIENT makes
    // SQLite copy the bytes, which it must, as utf8 dies at the end of each pass.
    if (sqlite3_bind_text(stmt, static_cast<int>(i + 1), utf8.data(), static_cast<int>(utf8.size()),
                          SQLITE_TRANSIENT) != SQLITE_OK) {
      sqlite->AddLastError();
      sqlite3_finalize(stmt);
      return db::kFail;
    }
  }
  const int column_count = sqlite3_column_count(stmt);
  if (column_count == 0) {  // no rows to walk: run it, and the result stays closed
    int rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) sqlite->AddLastError();
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE || rc == SQLITE_ROW ? db::kOk : db::kFail;
  }
  // From here on a failure is undone by Release. Step needs connection_ to list its error, so both
  // members are set before it runs.
  stmt_ = stmt;
  connection_ = sqlite;
  column_names_.Clear();
  kinds_.clear();
  for (int i = 0; i < column_count; ++i) {
    const char* name = sqlite3_column_name(stmt_, i);
    std::u16string wide;
    // A name SQLite cannot give is added as an empty one, so that names, kinds_ and SQLite's
    // column numbers stay in step.
    if (name != nullptr) base::Utf8ToUtf16(name, &wide);
    column_names_.Add(std::move(wide));
    kinds_.push_back(KindOfDeclaredType(sqlite3_column_decltype(stmt_, i)));
  }
  connection_->results_.push_back(this);
  // The first step runs the statement: a failure here is a failed query.
  Status status = Step();
  if (status < 0) {
    Release();
    return status;
  }
  // Set for a result without rows as well: MoveFirst then does nothing and eof_ stays true.
  on_first_row_ = true;
  return db::kOk;
}

// Success does not mean there is a row: the end of the rows also gives kOk, with eof_ set.
Status SqliteRecordset::Step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) {
    eof_ = false;
    return db::kOk;
  }
  eof_ = true;
  if (rc == SQLITE_DONE) return db::kOk;
  connection_->AddLastError();
  return db::kFail;
}

Status SqliteRecordset::GetState(int32_t* state) {
  *state = stmt_ != nullptr ? db::kStateOpen : db::kStateClosed;
  return db::kOk;
}

Status SqliteRecordset::Close() {
  if (stmt_ == nullptr) return db::kClosed;
  Release();
  return db::kOk;
}

Status SqliteRecordset::MoveFirst() {
  if (stmt_ == nullptr) return db::kClosed;
  if (on_first_row_) return db::kOk;
  // The returned code is ignored because it only repeats the failure of an earlier step.
  sqlite3_reset(stmt_);  // keeps the bound parameters
  Status status = Step();
  // After a failure the flag stays false, so the next MoveFirst runs the statement again.
  on_first_row_ = status >= 0;
  return status;
}

Status SqliteRecordset::MoveNext() {
  if (stmt_ == nullptr) return db::kClosed;
  // Stepping a finished statement would start it over, and a walk would begin again at the first
  // row.
  if (eof_) {
    connection_->AddError("Either BOF or EOF is True, or the current record has been deleted.",
                          SQLITE_MISUSE);
    return db::kNoCurrentRecord;
  }
  // Cleared even if the step finds no row: after MoveNext on a one-row result, MoveFirst must run
  // the statement again.
  on_first_row_ = false;
  return Step();
}

// True is -1, the automation convention for a 16-bit boolean, not 1.
Status SqliteRecordset::GetEOF(int16_t* eof) {
  if (stmt_ == nullptr) return db::kClosed;
  *eof = eof_ ? -1 : 0;
  return db::kOk;
}

Status SqliteRecordset::GetCollect(const std::u16string& field_name, Variant* value) {
  if (stmt_ == nullptr) return db::kClosed;
  if (eof_) return db::kNoCurrentRecord;
  const int column = column_names_.Find(field_name);
  if (column < 0) return db::kNotFound;
  if (!ReadSqliteValue(stmt_, column, kinds_[static_cast<size_t>(column)], value)) {
    connection_->AddLastError();
    return db::kFail;
  }
  return db::kOk;
}

// Needs no current row. The number holds until the result is closed, so a walk can look a name up
// once and then use GetCollectAt on each row.
Status SqliteRecordset::FindColumn(const std::u16string& field_name, int32_t* column) {
  if (stmt_ == nullptr) return db::kClosed;
  *column = column_names_.Find(field_name);
  return *column < 0 ? db::kNotFound : db::kOk;
}

Status SqliteRecordset::GetCollectAt(int32_t column, Variant* value, db::RawValue* raw) {
  // Set before any return, so the caller looks in `value` unless ReadSqliteRaw provides a raw
  // form.
  raw->form = db::RawValue::Form::kVariant;
  if (stmt_ == nullptr) return db::kClosed;
  if (eof_) return db::kNoCurrentRecord;
  if (column < 0 || static_cast<size_t>(column) >= kinds_.size()) return db::kNotFound;
  const ColumnKind kind = kinds_[static_cast<size_t>(column)];
  if (ReadSqliteRaw(stmt_, column, kind, raw)) return db::kOk;
  if (!ReadSqliteValue(stmt_, column, kind, value)) {
    connection_->AddLastError();
    return db::kFail;
  }
  return db::kOk;
}

void SqliteRecordset::Release() {
  sqlite3_finalize(stmt_);
  stmt_ = nullptr;
  eof_ = true;
  on_first_row_ = false;
  column_names_.Clear();
  kinds_.clear();
  if (connection_ != nullptr) {
    auto& results = connection_->results_;
    // connection_ is cleared only after this, as the list is reached through it.
    results.erase(std::remove(results.begin(), results.end(), this), results.end());
  }
  connection_ = nullptr;
}

}  // namespace sqlite
