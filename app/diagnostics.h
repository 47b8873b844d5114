// The one-line reports a generator gives when the database fails it, and the
// escaping that keeps database text on one line.
#ifndef HOSTCFG_APP_DIAGNOSTICS_H_
#define HOSTCFG_APP_DIAGNOSTICS_H_

#include <string>
#include <string_view>

#include "db/ado_connection.h"

/// True when `text` holds a byte below 0x20 or 0x7F: such a text would break
/// or add lines in a configuration file.
bool HasControlByte(std::string_view text);

/// `text` with control bytes written as \xNN and backslashes doubled.
std::string EscapeControlBytes(std::string_view text);

/// The first entry of the connection's error list on one line, such as
/// "Login failed for user 'web'. (SQLSTATE 28000, native 18456)"; the empty
/// text when the list is empty.
std::string FirstDiagnostic(CAdoConnection& connection);

/// Prints "<what>: <first diagnostic>" (or `what` alone) on standard error.
void ReportDatabaseFailure(const char* what, CAdoConnection& connection);

/// Prints the "Skipped Row" line for a row whose `field` holds `value` with a
/// control byte in it.
void ReportSkippedRow(const char* field, std::string_view value);

#endif  // HOSTCFG_APP_DIAGNOSTICS_H_
