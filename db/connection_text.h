// The login text handed to the database client: the provider's keyword form,
//
//   Provider=SQLOLEDB.1; Data Source=host,1433; Initial Catalog=db;
//   User ID=web; PWD=secret
//
// Values are written as they stand unless they hold ";", a quote or a blank
// at either end; such a value is enclosed in double quotes with every inner
// double quote doubled ("pa;ss" becomes "\"pa;ss\"", and a"b becomes
// "\"a\"\"b\""), as the provider's connection strings allow. So no value can
// end early or add an attribute, and the parser on the client's side
// (ParseConnectionText, below) reads every value back exactly.
#ifndef HOSTCFG_DB_CONNECTION_TEXT_H_
#define HOSTCFG_DB_CONNECTION_TEXT_H_

#include <string>
#include <string_view>

namespace db {

/// True when `value` must be quoted to be read back as it stands: it holds
/// ";", a double or single quote, or begins or ends with a blank (space or
/// TAB).
bool NeedsConnectionQuotes(std::string_view value);

/// `value` as an attribute value of the login text: quoted as described above
/// when NeedsConnectionQuotes, else unchanged. Works on the bytes of the code
/// page: every byte it looks at is ASCII, which no double-byte character of
/// the supported code pages uses as its second byte.
std::string QuoteConnectionValue(std::string_view value);

/// "Provider=SQLOLEDB.1; Data Source=<server>; Initial Catalog=<database>;
/// User ID=<user>; PWD=<password>", each value through QuoteConnectionValue.
std::string BuildConnectionText(std::string_view server, std::string_view database,
                                std::string_view user, std::string_view password);

/// The attributes of a connection text that the clients use. A keyword
/// given twice keeps its first value.
struct ConnectionParts {
  bool has_provider = false;
  std::u16string provider;
  std::u16string data_source;
  std::u16string initial_catalog;
  std::u16string user_id;
  std::u16string password;
};

/// Parses `text` into `parts`. Keywords are matched case-insensitively
/// (ASCII), blanks around them ignored; empty attributes (";;", a trailing
/// ";") are skipped. A few attributes the clients have no use for
/// (Persist Security Info, Connect Timeout, ...) are accepted and dropped.
/// False, with a reason in `error` that never quotes a value, and `parts`
/// unchanged, for an unknown keyword, an attribute without "=", a quoted value
/// without its closing quote, or text between a closing quote and the next
/// ";".
bool ParseConnectionText(const std::u16string& text, ConnectionParts* parts, std::string* error);

/// True when `provider` names the provider the clients stand in for
/// (SQLOLEDB, any version, any case, blanks around it ignored).
bool IsSupportedProvider(const std::u16string& provider);

}  // namespace db

#endif  // HOSTCFG_DB_CONNECTION_TEXT_H_
