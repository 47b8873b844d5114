// The connection text the database layer hands its client, written in the
// provider's keyword form ("Provider=SQLOLEDB.1; Data Source=host,1433;
// Initial Catalog=db; User ID=web; PWD=secret"), read back into its parts by
// the clients that stand in for the provider.
//
// The layer joins the pieces without quoting, so a value may itself hold ";".
// The parser therefore ends a value only at a ";" that is followed (after
// blanks) by a keyword it knows and "=": a password such as "pa;ss" stays
// whole. The price is that a text written by hand with a trailing ";" keeps
// that ";" in its last value.
#ifndef HOSTCFG_DB_CONNECTION_TEXT_H_
#define HOSTCFG_DB_CONNECTION_TEXT_H_

#include <string>

namespace db {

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

/// Parses `text`. Keywords are matched case-insensitively (ASCII); values are
/// kept exactly, blanks included. A few attributes the clients have no use
/// for (Persist Security Info, Connect Timeout, ...) are accepted and
/// dropped. False, with a reason in `error` that never quotes a value, when
/// the text starts with an unknown keyword or has no "=" after one.
bool ParseConnectionText(const std::u16string& text, ConnectionParts* parts,
                         std::string* error);

/// True when `provider` names the provider the clients stand in for
/// (SQLOLEDB, any version, any case, blanks around it ignored).
bool IsSupportedProvider(const std::u16string& provider);

}  // namespace db

#endif  // HOSTCFG_DB_CONNECTION_TEXT_H_
