/*
 * Carries the database layer's connection and recordset interfaces over ODBC handles. A connection
 * turns the caller's text into a driver string, logs in and holds the connection handle. A
 * recordset opened on it prepares, binds and runs a statement, describes the columns, enters
 * itself in the connection's results_ and fetches the first row, after which values are pulled
 * from the driver as fields are asked for. Both report into the connection's one error list.
 * Handles must go in the order statement, connection, environment, so a closing connection first
 * makes its results let go of their statements.
 */
#include "odbc/odbc_client.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "db/client_factory.h"
#include "odbc/odbc_connection_text.h"
#include "odbc/odbc_driver_manager.h"
#include "os/system/code_page.h"
#include "text/ascii.h"

namespace odbc {

// This file implements the client interface of the database layer and
// speaks its types and status codes throughout.
using namespace db;

using base::AnsiToWide;
using base::WideToAnsi;

// The process's one ODBC environment, shared by the open connections and
// freed with the last of them.
class OdbcEnvironment {
 public:
  // The static weak_ptr does not keep the environment alive, only the connections' shared_ptrs do.
  // Once the last of those is gone, lock() gives null and the next call makes a new environment.
  static std::shared_ptr<OdbcEnvironment> Acquire() {
    static std::weak_ptr<OdbcEnvironment> current;
    std::shared_ptr<OdbcEnvironment> environment = current.lock();
    if (environment) return environment;
    SQLHENV handle = SQL_NULL_HENV;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &handle))) return nullptr;
    // ODBC wants the version declared before a connection handle is allocated on the environment.
    // The value itself travels in the pointer argument, hence the cast.
    if (!SQL_SUCCEEDED(SQLSetEnvAttr(handle, SQL_ATTR_ODBC_VERSION,
                                     reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
      // No OdbcEnvironment owns the handle yet, so it has to be freed by hand here.
      SQLFreeHandle(SQL_HANDLE_ENV, handle);
      return nullptr;
    }
    environment.reset(new OdbcEnvironment(handle));
    current = environment;
    return environment;
  }
  ~OdbcEnvironment() { SQLFreeHandle(SQL_HANDLE_ENV, handle_); }
  SQLHENV handle() const { return handle_; }

 private:
  explicit OdbcEnvironment(SQLHENV handle) : handle_(handle) {}
  SQLHENV handle_;
};

namespace {

// The ODBC calls take non-const pointers even for input, hence the const_cast. Callers pass size()
// along as the length, counted in 16-bit units, and the pointer holds only while `text` is neither
// changed nor destroyed.
SQLWCHAR* Wide(const std::u16string& text) {
  static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "unixODBC must use 16-bit SQLWCHAR");
  return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(text.data()));
}

// Overwrites a text that held a password before its memory is given back.
void Wipe(std::u16string* text) {
  std::fill(text->begin(), text->end(), u'\0');
  text->clear();
}

}  // namespace

std::string DefaultOdbcOptions(const std::string& driver) {
  switch (KindOfDriver(driver)) {
    case DriverKind::kFreeTds:
      return "TDS_Version=7.4";
    case DriverKind::kSqlite3:
      // NoCreat: a mistyped file name must fail the open rather than create
      // an empty database. StepAPI: rows are stepped as they are read;
      // without it the driver copies the whole result into memory when the
      // statement runs (measured: 101 MB against 7.7 MB for a million
      // bindings).
      return "NoCreat=1;StepAPI=1";
    case DriverKind::kOther:
      break;
  }
  return "";
}

// The factory captures its own copy of `settings`, so the caller's need not outlive this call.
// Recordsets get none: they take the query timeout from the connection they are opened on.
void RegisterOdbcClient(const OdbcSettings& settings) {
  db::RegisterConnectionFactory("ADODB.Connection", [settings] {
    return std::unique_ptr<db::ConnectionClient>(new OdbcConnection(settings));
  });
  db::RegisterRecordsetFactory(
      "ADODB.Recordset", [] { return std::unique_ptr<db::RecordsetClient>(new OdbcRecordset()); });
}

// ---------------------------------------------------------------------------
// OdbcConnection

OdbcConnection::OdbcConnection(OdbcSettings settings) : settings_(std::move(settings)) {}

OdbcConnection::~OdbcConnection() {
  if (open_) Close();
}

Status OdbcConnection::Open(const std::u16string& connection_text) {
  ClearErrors();
  // Set before the first AddError, which puts driver_ into each entry as its source.
  driver_ = AnsiToWide(settings_.driver);
  if (open_) {
    AddError("Operation is not allowed when the object is open.", "HY010");
    return kFail;
  }
  std::u16string odbc_text;
  if (!DriverTextFor(connection_text, &odbc_text)) return kFail;
  SQLHDBC dbc = SQL_NULL_HDBC;
  // Each step cleans up after itself: a failed allocation leaves no handle, and a failed Connect
  // has already freed the one it was given. dbc_ and open_ are therefore set only once the login
  // has succeeded.
  bool connected = AllocateConnection(&dbc) && Connect(dbc, odbc_text);
  Wipe(&odbc_text);
  if (!connected) return kFail;
  dbc_ = dbc;
  open_ = true;
  return kOk;
}

// parts.password is wiped ahead of every return, including the one after a failed parse, which may
// have filled it already. A text that names no provider is accepted. Options from the settings
// replace the driver's defaults rather than add to them.
bool OdbcConnection::DriverTextFor(const std::u16string& connection_text,
                                   std::u16string* odbc_text) {
  ConnectionParts parts;
  std::string error;
  if (!ParseConnectionText(connection_text, &parts, &error)) {
    Wipe(&parts.password);
    AddError(error, "HY000");
    return false;
  }
  if (parts.has_provider && !IsSupportedProvider(parts.provider)) {
    Wipe(&parts.password);
    AddError("Provider cannot be found: " + WideToAnsi(parts.provider), "IM002");
    return false;
  }
  const std::string options =
      settings_.options.empty() ? DefaultOdbcOptions(settings_.driver) : settings_.options;
  bool built = BuildOdbcConnectionString(parts, settings_.driver, options, odbc_text, &error);
  Wipe(&parts.password);
  if (!built) AddError(error, "HY000");
  return built;
}

bool OdbcConnection::AllocateConnection(SQLHDBC* dbc) {
  // Close leaves environment_ in place, so a connection that is opened again reuses it. As a
  // member it is destroyed after the destructor's body has run Close, which keeps the environment
  // alive until the connection handle is freed.
  if (!environment_) environment_ = OdbcEnvironment::Acquire();
  if (!environment_) {
    std::string why;
    AddError(DriverManagerLoads(&why) ? "The ODBC driver manager cannot be started"
                                      : "The ODBC driver manager cannot be loaded: " + why,
             "HY001");
    return false;
  }
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, environment_->handle(), dbc))) {
    // With no connection handle made, the records of this failure hang on the environment handle.
    AddDiagnosticsOr(SQL_HANDLE_ENV, environment_->handle(), "No ODBC connection can be made");
    return false;
  }
  return true;
}

bool OdbcConnection::Connect(SQLHDBC dbc, const std::u16string& odbc_text) {
  // Without a login timeout FreeTDS waits for minutes on a server that
  // accepts the connection and never answers.
  query_timeout_ = settings_.timeout_seconds;
  // The limit applies to the login, so it must be set before SQLDriverConnectW. The same number is
  // kept in query_timeout_ for the statements of later results.
  SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT,
                    reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(query_timeout_)), 0);
  SQLSMALLINT out_length = 0;
  SQLRETURN rc =
      SQLDriverConnectW(dbc, nullptr, Wide(odbc_text), static_cast<SQLSMALLINT>(odbc_text.size()),
                        nullptr, 0, &out_length, SQL_DRIVER_NOPROMPT);
  if (SQL_SUCCEEDED(rc)) return true;
  // Read the records before the handle is freed, since they go with it.
  AddDiagnosticsOr(SQL_HANDLE_DBC, dbc, "The ODBC driver refused the connection");
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return false;
}

Status OdbcConnection::GetState(int32_t* state) {
  *state = open_ ? kStateOpen : kStateClosed;
  return kOk;
}

// Each DetachFromConnection removes its result from results_, which is what ends the loop. The
// handle can be freed only after the disconnect.
Status OdbcConnection::Close() {
  if (!open_) return kClosed;
  // A disconnect frees the statements under the results; let them go first.
  while (!results_.empty()) results_.back()->DetachFromConnection();
  SQLDisconnect(dbc_);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
  dbc_ = SQL_NULL_HDBC;
  open_ = false;
  return kOk;
}

Status OdbcConnection::GetErrorCount(int32_t* count) { return errors_.GetCount(count); }

Status OdbcConnection::GetError(int32_t index, ClientError* error) {
  return errors_.Get(index, error);
}

void OdbcConnection::AddError(const std::string& description, const char* sql_state) {
  errors_.Add(description, sql_state, driver_, 0);
}

// Records are numbered from 1 and read until the driver has no more. Reading does not consume
// them, so a truncated one can be fetched again: a message of 1500 characters does not fit the
// first buffer of 1024, which grows to 1501, one being for the terminating null, and the same
// record is read once more.
int OdbcConnection::AddDiagnostics(SQLSMALLINT handle_type, SQLHANDLE handle) {
  int added = 0;
  std::vector<SQLWCHAR> message(1024);
  for (SQLSMALLINT record = 1;; ++record) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, message.data(),
                                  static_cast<SQLSMALLINT>(message.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && static_cast<size_t>(length) >= message.size()) {
      message.resize(static_cast<size_t>(length) + 1);
      rc = SQLGetDiagRecW(handle_type, handle, record, state, &native, message.data(),
                          static_cast<SQLSMALLINT>(message.size()), &length);
    }
    if (!SQL_SUCCEEDED(rc)) break;
    db::ClientError entry;
    // Never takes more than the buffer holds, whatever length the driver reported.
    const size_t shown = std::min(static_cast<size_t>(length), message.size() - 1);
    entry.description.assign(message.begin(), message.begin() + static_cast<std::ptrdiff_t>(shown));
    for (int i = 0; i < 5 && state[i] != 0; ++i) entry.sql_state += static_cast<char16_t>(state[i]);
    entry.native_error = native;
    entry.source = driver_;
    errors_.Add(std::move(entry));
    ++added;
  }
  return added;
}

void OdbcConnection::AddDiagnosticsOr(SQLSMALLINT handle_type, SQLHANDLE handle,
                                      const std::string& fallback) {
  if (AddDiagnostics(handle_type, handle) == 0) AddError(fallback, "HY000");
}

void OdbcConnection::Attach(OdbcRecordset* result) { results_.push_back(result); }

void OdbcConnection::Detach(OdbcRecordset* result) {
  results_.erase(std::remove(results_.begin(), results_.end(), result), results_.end());
}

// ---------------------------------------------------------------------------
// OdbcRecordset

OdbcRecordset::~OdbcRecordset() {
  // results_ holds plain pointers, so an open result must take itself off the list before its
  // memory goes.
  if (open_) Close();
}

Status OdbcRecordset::Open(const std::u16string& source, ConnectionClient* connection,
                           const std::vector<std::string>& parameters) {
  // A null connection or one of another client ends here without an error entry, as there is no
  // OdbcConnection whose list could take it.
  auto* odbc = dynamic_cast<OdbcConnection*>(connection);
  if (odbc == nullptr) return kInvalidArg;
  odbc->ClearErrors();
  if (open_) {
    odbc->AddError("Operation is not allowed when the object is open.", "HY010");
    return kFail;
  }
  if (!odbc->open_) {
    odbc->AddError("Operation is not allowed when the object is closed.", "08003");
    return kClosed;
  }
  connection_ = odbc;
  // Does not go through Fail: AllocateStatement has already listed the reason and reset
  // connection_, which Fail would dereference.
  if (!AllocateStatement()) return kFail;
  const char* failed = nullptr;
  if (!Prepare(source, parameters.size(), &failed) || !BindParameters(parameters, &failed)) {
    return Fail(failed);
  }
  if (Execute() < 0) return Fail("The statement failed");
  SQLSMALLINT column_count = 0;
  if (!SQL_SUCCEEDED(SQLNumResultCols(stmt_, &column_count))) {
    return Fail("The columns of the result cannot be read");
  }
  if (column_count == 0) {  // no rows to walk: the result stays closed
    ReleaseStatement();
    connection_ = nullptr;
    return kOk;
  }
  if (!DescribeColumns(column_count)) return Fail("A column of the result cannot be described");
  SQLUINTEGER extensions = 0;
  // If the driver cannot say, columns are read in ascending order, which works with either kind.
  any_order_ = SQL_SUCCEEDED(SQLGetInfo(connection_->dbc_, SQL_GETDATA_EXTENSIONS, &extensions,
                                        sizeof extensions, nullptr)) &&
               (extensions & SQL_GD_ANY_ORDER) != 0;
  wanted_.assign(columns_.size(), false);
  connection_->Attach(this);
  // Must be set before Fetch, because Close does nothing on a result that is not open and the
  // failure path below depends on it.
  open_ = true;
  first_row_ = true;
  Status status = Fetch();
  if (status < 0) {
    Close();
    return status;
  }
  // Also true of a result without rows, where MoveFirst then succeeds without running the
  // statement again and eof_ stays set.
  on_first_row_ = true;
  return kOk;
}

bool OdbcRecordset::AllocateStatement() {
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, connection_->dbc_, &stmt_))) {
    stmt_ = SQL_NULL_HSTMT;
    connection_->AddDiagnosticsOr(SQL_HANDLE_DBC, connection_->dbc_,
                                  "No ODBC statement can be made");
    connection_ = nullptr;
    return false;
  }
  if (connection_->query_timeout_ > 0) {
    SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT,
                   reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(connection_->query_timeout_)),
                   0);
  }
  return true;
}

// A statement with two markers and one value is refused here with 07002. When the driver cannot
// count the markers the check is skipped, and a mismatch is left for the later calls to report.
bool OdbcRecordset::Prepare(const std::u16string& source, size_t parameter_count,
                            const char** failed) {
  if (!SQL_SUCCEEDED(SQLPrepareW(stmt_, Wide(source), static_cast<SQLINTEGER>(source.size())))) {
    *failed = "The statement cannot be prepared";
    return false;
  }
  SQLSMALLINT markers = 0;
  if (SQL_SUCCEEDED(SQLNumParams(stmt_, &markers)) &&
      static_cast<size_t>(markers) != parameter_count) {
    connection_->AddError("The statement has " + std::to_string(markers) +
                              " parameter markers but " + std::to_string(parameter_count) +
                              " values were given",
                          "07002");
    *failed = nullptr;  // the entry above says why
    return false;
  }
  return true;
}

bool OdbcRecordset::BindParameters(const std::vector<std::string>& parameters,
                                   const char** failed) {
  // The driver reads the values and lengths at SQLExecute, not at the bind, and again when
  // MoveFirst reruns the statement. Hence the copy in members, and both vectors take their full
  // size before an address is handed out.
  parameters_ = parameters;
  parameter_lengths_.assign(parameters_.size(), 0);
  for (size_t i = 0; i < parameters_.size(); ++i) {
    parameter_lengths_[i] = static_cast<SQLLEN>(parameters_[i].size());
    // ODBC counts parameters from 1. An empty value is declared one character wide, while its
    // length entry still says 0.
    SQLRETURN rc = SQLBindParameter(
        stmt_, static_cast<SQLUSMALLINT>(i + 1), SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR,
        std::max<SQLULEN>(parameters_[i].size(), 1), 0, const_cast<char*>(parameters_[i].data()),
        parameter_lengths_[i], &parameter_lengths_[i]);
    if (!SQL_SUCCEEDED(rc)) {
      *failed = "A parameter cannot be bound";
      return false;
    }
  }
  return true;
}

// ODBC counts columns from 1, columns_ from 0. Names are added in the same order, so that the
// index column_names_ finds also serves columns_, row_, state_ and wanted_.
bool OdbcRecordset::DescribeColumns(SQLSMALLINT column_count) {
  columns_.assign(static_cast<size_t>(column_count), OdbcColumn());
  column_names_.Clear();
  for (SQLSMALLINT i = 0; i < column_count; ++i) {
    if (!DescribeOdbcColumn(stmt_, static_cast<SQLUSMALLINT>(i + 1), &columns_[i])) return false;
    column_names_.Add(columns_[i].name);
  }
  return true;
}

Status OdbcRecordset::Fail(const char* fallback) {
  // Comes before the release, which frees the statement together with its diagnostic records.
  if (fallback != nullptr) connection_->AddDiagnosticsOr(SQL_HANDLE_STMT, stmt_, fallback);
  ReleaseStatement();
  connection_ = nullptr;
  return kFail;
}

Status OdbcRecordset::Execute() {
  SQLRETURN rc = SQLExecute(stmt_);
  // SQL_NO_DATA is what an UPDATE or DELETE that touched no row returns, and counts as success.
  // Diagnostics are left to the callers.
  return (SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) ? kOk : kFail;
}

Status OdbcRecordset::Fetch() {
  // The values of the last row stay as the room for this one's.
  row_.resize(columns_.size());
  // row_ still holds the previous row's values. Marking them all unread is what keeps EnsureRead
  // from handing out a stale one.
  state_.assign(columns_.size(), ValueState::kUnread);
  next_column_ = 0;
  SQLRETURN rc = SQLFetch(stmt_);
  if (rc == SQL_NO_DATA) {
    eof_ = true;
    return kOk;
  }
  if (!SQL_SUCCEEDED(rc)) {
    connection_->AddDiagnosticsOr(SQL_HANDLE_STMT, stmt_, "The next row cannot be read");
    eof_ = true;
    return kFail;
  }
  eof_ = false;
  return kOk;
}

void OdbcRecordset::ReadColumn(size_t column) {
  std::string error;
  const bool read = ReadOdbcValue(stmt_, static_cast<SQLUSMALLINT>(column + 1), columns_[column],
                                  &buffers_, &row_[column], &error);
  // A failed column stays failed for this row: asking again gives false without another read or
  // another error entry.
  state_[column] = read ? ValueState::kRead : ValueState::kFailed;
  if (!read) connection_->AddDiagnosticsOr(SQL_HANDLE_STMT, stmt_, error);
  next_column_ = std::max(next_column_, column + 1);
}

// Example for an in-order driver: asking for column 2 on the first row reads 0, 1 and 2, so a
// later request for 0 is served from row_. If only 0 and 2 were asked for, the next row's request
// for 2 reads 0, skips 1 and reads 2. Asking for 1 then fails with 07009, but marks it wanted, so
// from the following row on it is read in passing.
bool OdbcRecordset::EnsureRead(size_t column) {
  wanted_[column] = true;
  if (state_[column] == ValueState::kUnread) {
    if (any_order_) {
      ReadColumn(column);
    } else if (column >= next_column_) {
      for (size_t before = next_column_; before < column; ++before) {
        if (first_row_ || wanted_[before]) ReadColumn(before);
      }
      ReadColumn(column);
    } else {
      // Only a field first asked on a later row, behind one already read,
      // can come here; from the next row on it is read in its turn.
      connection_->AddError("The driver has already passed this column of the row", "07009");
      return false;
    }
  }
  return state_[column] == ValueState::kRead;
}

Status OdbcRecordset::GetState(int32_t* state) {
  *state = open_ ? kStateOpen : kStateClosed;
  return kOk;
}

Status OdbcRecordset::Close() {
  if (!open_) return kClosed;
  ReleaseStatement();
  if (connection_ != nullptr) connection_->Detach(this);
  connection_ = nullptr;
  return kOk;
}

// SQL_CLOSE drops only the cursor; the prepared statement and its bound parameters remain for the
// rerun. Setting first_row_ again makes an in-order driver's columns all be kept as on the first
// run. After a failed rerun the result stays open at its end, and another MoveFirst tries again.
Status OdbcRecordset::MoveFirst() {
  if (!open_) return kClosed;
  if (on_first_row_) return kOk;
  SQLFreeStmt(stmt_, SQL_CLOSE);
  first_row_ = true;
  if (Execute() < 0) {
    connection_->AddDiagnosticsOr(SQL_HANDLE_STMT, stmt_, "The statement failed");
    eof_ = true;
    return kFail;
  }
  Status status = Fetch();
  on_first_row_ = status >= 0;
  return status;
}

Status OdbcRecordset::MoveNext() {
  if (!open_) return kClosed;
  if (eof_) {
    connection_->AddError("Either BOF or EOF is True, or the current record has been deleted.",
                          "HY109");
    return kNoCurrentRecord;
  }
  on_first_row_ = false;
  first_row_ = false;
  return Fetch();
}

// True is -1, as in COM's VARIANT_BOOL, so callers should test for nonzero rather than for 1.
Status OdbcRecordset::GetEOF(int16_t* eof) {
  if (!open_) return kClosed;
  *eof = eof_ ? -1 : 0;
  return kOk;
}

Status OdbcRecordset::GetCollect(const std::u16string& field_name, Variant* value) {
  if (!open_) return kClosed;
  if (eof_) return kNoCurrentRecord;
  const int column = column_names_.Find(field_name);
  if (column < 0) return kNotFound;
  if (!EnsureRead(static_cast<size_t>(column))) return kFail;
  *value = row_[static_cast<size_t>(column)];
  return kOk;
}

// The statement is freed before the parameter buffers it points into are cleared. connection_ is
// left set, because the callers still need it to detach; each resets it afterwards.
void OdbcRecordset::ReleaseStatement() {
  if (stmt_ != SQL_NULL_HSTMT) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
  stmt_ = SQL_NULL_HSTMT;
  open_ = false;
  eof_ = true;
  on_first_row_ = false;
  columns_.clear();
  column_names_.Clear();
  row_.clear();
  state_.clear();
  wanted_.clear();
  parameters_.clear();
  parameter_lengths_.clear();
}

// Called from the connection's Close while its handle is still valid. Afterwards the result counts
// as closed and no longer points to the connection, so it may outlive it.
void OdbcRecordset::DetachFromConnection() {
  ReleaseStatement();
  if (connection_ != nullptr) connection_->Detach(this);
  connection_ = nullptr;
}

}  // namespace odbc
