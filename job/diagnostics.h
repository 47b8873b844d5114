// The one-line reports a generator gives when the database fails it, and the
// escaping that keeps database text on one line.
#ifndef HOSTCFG_JOB_DIAGNOSTICS_H_
#define HOSTCFG_JOB_DIAGNOSTICS_H_

#include <string>
#include <string_view>
#include <vector>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/db_login.h"

namespace job {

/// True when `text` holds a byte below 0x20 or 0x7F: such a text would break
/// or add lines in a configuration file.
bool HasControlByte(std::string_view text);

/// `text` with control bytes written as \xNN and backslashes doubled.
std::string EscapeControlBytes(std::string_view text);

/// The first entry of `errors` on one line, control bytes escaped:
/// "<description> (SQLSTATE <state>, Native: <native error>)", such as
/// "Login failed for user 'web'. (SQLSTATE 28000, Native: 18456)"; the empty
/// text when the list is empty.
std::string FirstDiagnostic(const std::vector<db::ErrorEntry>& errors);

/// Prints "<what>: <first diagnostic of the connection>" (or `what` alone) on
/// standard error.
void ReportDatabaseFailure(const char* what, CAdoConnection& connection);

/// The "Cannot Connect Database" line. When the fallback login was used, the
/// line also says why, so that the operator knows which file to write.
void ReportConnectFailure(CAdoConnection& connection, const LoginOrigin& origin);

/// The "Query Failed" line: "no column <name>" when the generator asked
/// `rows` for a field its result does not have, else the connection's first
/// diagnostic.
void ReportQueryFailure(CAdoConnection& connection, const CAdoRecordset& rows);

/// Prints the "Skipped Row" line for a row whose `field` holds `value` with a
/// control byte in it.
void ReportSkippedRow(const char* field, std::string_view value);

/// Prints a notice of the database layer as one line on standard error:
/// "<caption>: <message>", a CR LF in the message turned into a blank.
void PrintNotice(std::string_view caption, std::string_view message);

}  // namespace job

#endif  // HOSTCFG_JOB_DIAGNOSTICS_H_
