// The ODBC calls of the client, each forwarded to the driver manager's own
// function, looked up on its first call. The driver manager's file is the one
// the build found (HOSTCFG_ODBC_LIBRARY, its soname).
//
// These definitions stand in for the driver manager's in this executable
// only: they are not exported (the executable links no library that needs
// them), so the driver manager and its drivers still call their own.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "odbc/odbc_driver_manager.h"
#include "os/process/shared_library.h"

namespace odbc {
namespace {

struct DriverManager {
  void* library = nullptr;
  std::string error;
};

const DriverManager& Opened() {
  static const DriverManager manager = [] {
    DriverManager m;
    m.library = base::OpenSharedLibrary(HOSTCFG_ODBC_LIBRARY, &m.error);
    return m;
  }();
  return manager;
}

void* Find(const char* symbol) {
  const DriverManager& manager = Opened();
  if (!manager.library) return nullptr;
  std::string ignored;
  return base::FindSymbol(manager.library, symbol, &ignored);
}

}  // namespace

bool DriverManagerLoads(std::string* error) {
  const DriverManager& manager = Opened();
  if (!manager.library) *error = manager.error;
  return manager.library != nullptr;
}

}  // namespace odbc

// One forwarder: looks the real function up once and calls it with the same
// arguments; SQL_ERROR when the driver manager or the function is missing.
#define HOSTCFG_FORWARD(name, parameters, arguments)                            \
  SQLRETURN SQL_API name parameters {                                           \
    using Function = decltype(&name);                                           \
    static const Function real = reinterpret_cast<Function>(odbc::Find(#name)); \
    return real ? real arguments : static_cast<SQLRETURN>(SQL_ERROR);           \
  }

extern "C" {

HOSTCFG_FORWARD(SQLAllocHandle,
                (SQLSMALLINT handle_type, SQLHANDLE input_handle, SQLHANDLE* output_handle),
                (handle_type, input_handle, output_handle))
HOSTCFG_FORWARD(SQLBindParameter,
                (SQLHSTMT hstmt, SQLUSMALLINT ipar, SQLSMALLINT param_type, SQLSMALLINT c_type,
                 SQLSMALLINT sql_type, SQLULEN col_def, SQLSMALLINT scale, SQLPOINTER value,
                 SQLLEN value_max, SQLLEN* value_length),
                (hstmt, ipar, param_type, c_type, sql_type, col_def, scale, value, value_max,
                 value_length))
HOSTCFG_FORWARD(SQLColAttributeW,
                (SQLHSTMT hstmt, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER char_attr,
                 SQLSMALLINT char_attr_max, SQLSMALLINT* char_attr_length, SQLLEN* num_attr),
                (hstmt, col, field, char_attr, char_attr_max, char_attr_length, num_attr))
HOSTCFG_FORWARD(SQLDescribeColW,
                (SQLHSTMT hstmt, SQLUSMALLINT col, SQLWCHAR* name, SQLSMALLINT name_max,
                 SQLSMALLINT* name_length, SQLSMALLINT* sql_type, SQLULEN* col_def,
                 SQLSMALLINT* scale, SQLSMALLINT* nullable),
                (hstmt, col, name, name_max, name_length, sql_type, col_def, scale, nullable))
HOSTCFG_FORWARD(SQLDisconnect, (SQLHDBC hdbc), (hdbc))
HOSTCFG_FORWARD(SQLDriverConnectW,
                (SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* in, SQLSMALLINT in_length, SQLWCHAR* out,
                 SQLSMALLINT out_max, SQLSMALLINT* out_length, SQLUSMALLINT completion),
                (hdbc, hwnd, in, in_length, out, out_max, out_length, completion))
HOSTCFG_FORWARD(SQLExecute, (SQLHSTMT hstmt), (hstmt))
HOSTCFG_FORWARD(SQLFetch, (SQLHSTMT hstmt), (hstmt))
HOSTCFG_FORWARD(SQLFreeHandle, (SQLSMALLINT handle_type, SQLHANDLE handle), (handle_type, handle))
HOSTCFG_FORWARD(SQLFreeStmt, (SQLHSTMT hstmt, SQLUSMALLINT option), (hstmt, option))
HOSTCFG_FORWARD(SQLGetData,
                (SQLHSTMT hstmt, SQLUSMALLINT col, SQLSMALLINT target_type, SQLPOINTER target,
                 SQLLEN buffer_length, SQLLEN* length_or_indicator),
                (hstmt, col, target_type, target, buffer_length, length_or_indicator))
HOSTCFG_FORWARD(SQLGetDiagRecW,
                (SQLSMALLINT handle_type, SQLHANDLE handle, SQLSMALLINT record, SQLWCHAR* sql_state,
                 SQLINTEGER* native_error, SQLWCHAR* message, SQLSMALLINT message_max,
                 SQLSMALLINT* message_length),
                (handle_type, handle, record, sql_state, native_error, message, message_max,
                 message_length))
HOSTCFG_FORWARD(SQLGetInfo,
                (SQLHDBC hdbc, SQLUSMALLINT info_type, SQLPOINTER value, SQLSMALLINT buffer_length,
                 SQLSMALLINT* length),
                (hdbc, info_type, value, buffer_length, length))
HOSTCFG_FORWARD(SQLNumParams, (SQLHSTMT hstmt, SQLSMALLINT* count), (hstmt, count))
HOSTCFG_FORWARD(SQLNumResultCols, (SQLHSTMT hstmt, SQLSMALLINT* count), (hstmt, count))
HOSTCFG_FORWARD(SQLPrepareW, (SQLHSTMT hstmt, SQLWCHAR* text, SQLINTEGER length),
                (hstmt, text, length))
HOSTCFG_FORWARD(SQLSetConnectAttr,
                (SQLHDBC hdbc, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length),
                (hdbc, attribute, value, length))
HOSTCFG_FORWARD(SQLSetEnvAttr,
                (SQLHENV henv, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length),
                (henv, attribute, value, length))
HOSTCFG_FORWARD(SQLSetStmtAttr,
                (SQLHSTMT hstmt, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER length),
                (hstmt, attribute, value, length))

}  // extern "C"
