#include "odbc/odbc_connection_text.h"

#include <cstddef>
#include <string_view>

#include "os/system/code_page.h"
#include "text/ascii.h"

namespace odbc {
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

// The server name and the port of a Data Source written "host,port"; the
// port is empty when no port number follows the last comma.
void SplitServerAndPort(const std::u16string& data_source, std::u16string* server,
                        std::u16string* port) {
  *server = data_source;
  port->clear();
  size_t comma = server->rfind(u',');
  if (comma == std::u16string::npos) return;
  std::u16string_view digits = std::u16string_view(*server).substr(comma + 1);
  if (!base::IsAsciiDigits(digits)) return;
  *port = std::u16string(digits);
  server->erase(comma);
}

// FreeTDS reads a braced value up to the first "}" that is followed by ";"
// or the end of the string, and takes "}}" as two bytes rather than one. So
// its values are braced without doubling, and a value holding "};" cannot be
// written at all: it would end the value early and start an attribute.
bool QuoteFreeTdsValue(const std::u16string& value, std::u16string* out) {
  if (value.find(u"};") != std::u16string::npos) return false;
  std::u16string standard = QuoteOdbcValue(value);
  *out = standard == value ? value : u"{" + value + u"}";
  return true;
}

bool BuildSqliteAttributes(const ConnectionParts& parts, std::u16string* text, std::string* error) {
  if (parts.initial_catalog.find(u';') != std::u16string::npos) {
    *error = "The database file name holds a \";\", which the SQLite3 driver cannot take";
    return false;
  }
  *text += u"Database=" + parts.initial_catalog + u";";
  return true;
}

bool BuildServerAttributes(const ConnectionParts& parts, bool freetds, std::u16string* text,
                           std::string* error) {
  // FreeTDS takes the port as an attribute of its own. The SQL Server
  // drivers of the other platform read no PORT attribute and would drop it:
  // they take "host,port" as the server itself.
  std::u16string server = parts.data_source, port;
  if (freetds) SplitServerAndPort(parts.data_source, &server, &port);
  const struct {
    const char16_t* keyword;
    const std::u16string& value;
    const char* what;
  } attributes[] = {
      {u"SERVER=", server, "server name"},
      {u"PORT=", port, "port"},
      {u"DATABASE=", parts.initial_catalog, "database name"},
      {u"UID=", parts.user_id, "user name"},
      {u"PWD=", parts.password, "password"},
  };
  for (const auto& a : attributes) {
    if (&a.value == &port && port.empty()) continue;
    std::u16string quoted;
    if (!freetds) {
      quoted = QuoteOdbcValue(a.value);
    } else if (!QuoteFreeTdsValue(a.value, &quoted)) {
      *error = std::string("The ") + a.what +
               " holds \"};\", which the FreeTDS driver cannot take in a connection string";
      return false;
    }
    *text += a.keyword + quoted + u";";
  }
  return true;
}

}  // namespace

std::u16string QuoteOdbcValue(const std::u16string& value) {
  bool quote = !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()));
  for (char16_t c : value) {
    if (c == u';' || c == u'{' || c == u'}') quote = true;
  }
  if (!quote) return value;
  std::u16string quoted = u"{";
  for (char16_t c : value) {
    quoted += c;
    if (c == u'}') quoted += u'}';
  }
  quoted += u'}';
  return quoted;
}

bool BuildOdbcConnectionString(const ConnectionParts& parts, const std::string& driver,
                               const std::string& options, std::u16string* out,
                               std::string* error) {
  std::u16string text = u"DRIVER=" + QuoteOdbcValue(base::AnsiToWide(driver)) + u";";
  const DriverKind kind = KindOfDriver(driver);
  const bool built = kind == DriverKind::kSqlite3
                         ? BuildSqliteAttributes(parts, &text, error)
                         : BuildServerAttributes(parts, kind == DriverKind::kFreeTds, &text, error);
  if (!built) return false;
  text += base::AnsiToWide(options);
  *out = std::move(text);
  return true;
}

}  // namespace odbc
