#include "odbc/odbc_connection_text.h"

#include <cstddef>

#include "base/code_page.h"

namespace odbc {

using base::AnsiToWide;
namespace {

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string Widen(const std::string& text) { return AnsiToWide(text); }

bool IsDigits(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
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

bool BuildOdbcConnectionString(const ConnectionParts& parts, const std::string& driver,
                               const std::string& options, std::u16string* out,
                               std::string* error) {
  std::u16string text = u"DRIVER=" + QuoteOdbcValue(Widen(driver)) + u";";
  if (driver == "SQLite3") {
    if (parts.initial_catalog.find(u';') != std::u16string::npos) {
      *error = "The database file name holds a \";\", which the SQLite3 driver cannot take";
      return false;
    }
    text += u"Database=" + parts.initial_catalog + u";";
  } else {
    std::u16string server = parts.data_source;
    std::u16string port;
    size_t comma = server.rfind(u',');
    if (comma != std::u16string::npos && IsDigits(server.substr(comma + 1))) {
      port = server.substr(comma + 1);
      server.erase(comma);
    }
    const bool freetds = driver == "FreeTDS";
    struct Attribute {
      const char16_t* keyword;
      const std::u16string& value;
      const char* what;
    } attributes[] = {
        {u"SERVER=", server, "server name"},
        {u"DATABASE=", parts.initial_catalog, "database name"},
        {u"UID=", parts.user_id, "user name"},
        {u"PWD=", parts.password, "password"},
    };
    for (const Attribute& a : attributes) {
      std::u16string quoted;
      if (!freetds) {
        quoted = QuoteOdbcValue(a.value);
      } else if (!QuoteFreeTdsValue(a.value, &quoted)) {
        *error = std::string("The ") + a.what +
                 " holds \"};\", which the FreeTDS driver cannot take in a connection string";
        return false;
      }
      text += a.keyword + quoted + u";";
      if (a.keyword[0] == u'S' && !port.empty()) text += u"PORT=" + port + u";";
    }
  }
  text += Widen(options);
  *out = std::move(text);
  return true;
}

}  // namespace odbc
