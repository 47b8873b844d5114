// The connection text the database layer hands over, written in the
// provider's keyword form ("Provider=SQLOLEDB.1; Data Source=host,1433;
// Initial Catalog=db; User ID=web; PWD=secret"), and the ODBC connection
// string made from it for the driver named in the deployment settings.
//
// The text is a list of "keyword=value" attributes separated by ";". A value
// either stands as it is (up to the next ";", blanks at its ends dropped) or
// is enclosed in double or single quotes, with the enclosing quote doubled
// inside it; the database layer quotes every value that holds ";", a quote
// or an outer blank (db/connection_text.h), so every value it writes is read
// back exactly.
#ifndef HOSTCFG_ODBC_ODBC_CONNECTION_TEXT_H_
#define HOSTCFG_ODBC_ODBC_CONNECTION_TEXT_H_

#include <string>

#include "db/connection_text.h"
#include "db/driver_kind.h"

namespace odbc {

// Read back by the database layer's parser (db/connection_text.h).
using db::ConnectionParts;
using db::IsSupportedProvider;
using db::ParseConnectionText;

/// One attribute value as the ODBC connection string carries it: brace-quoted
/// with "}" doubled when it holds ";", "{", "}" or a leading or trailing
/// blank, so that it cannot end early and add an attribute; as it stands
/// otherwise.
std::u16string QuoteOdbcValue(const std::u16string& value);

/// The drivers whose own rules the connection string follows; any other
/// (kOther) gets standard ODBC quoting.
using db::DriverKind;
using db::KindOfDriver;

/// The ODBC connection string for `parts` on `driver` (the deployment's
/// OdbcDriver) with `options` (OdbcOptions or the driver's default) appended.
///
/// SQLite3 opens the file named by Initial Catalog (keyword Database). That
/// driver reads braces literally and looks attributes up by name anywhere in
/// the string, so a quoted value would neither name the right file nor stop
/// a ";" from adding an attribute: its value is written as it stands, and a
/// value holding ";" is refused. Every other driver gets SERVER (and PORT
/// when Data Source is written "host,port"), DATABASE, UID and PWD, quoted by
/// QuoteOdbcValue (FreeTDS: braced without doubling "}", which it does not
/// undo, and a value holding "};" refused). False, with a reason in `error`
/// that never quotes the password, when a value cannot be written.
bool BuildOdbcConnectionString(const ConnectionParts& parts, const std::string& driver,
                               const std::string& options, std::u16string* out, std::string* error);

}  // namespace odbc

#endif  // HOSTCFG_ODBC_ODBC_CONNECTION_TEXT_H_
