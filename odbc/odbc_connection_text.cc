#include "odbc/odbc_connection_text.h"

#include <cstddef>
#include <string_view>

#include "base/ascii.h"
#include "base/code_page.h"

namespace odbc {
namespace {

enum class Slot { kProvider, kDataSource, kInitialCatalog, kUserId, kPassword, kIgnored };
constexpr int kSlotCount = 6;

struct Keyword {
  std::u16string_view name;
  Slot slot;
};

// The provider's own keywords and their usual synonyms, plus attributes that
// ODBC has no use for. Anything else is refused rather than dropped: an
// attribute the client does not know might change what the login means.
constexpr Keyword kKeywords[] = {
    {u"Provider", Slot::kProvider},
    {u"Data Source", Slot::kDataSource},
    {u"Server", Slot::kDataSource},
    {u"Address", Slot::kDataSource},
    {u"Addr", Slot::kDataSource},
    {u"Network Address", Slot::kDataSource},
    {u"Initial Catalog", Slot::kInitialCatalog},
    {u"Database", Slot::kInitialCatalog},
    {u"User ID", Slot::kUserId},
    {u"UID", Slot::kUserId},
    {u"Password", Slot::kPassword},
    {u"PWD", Slot::kPassword},
    {u"Persist Security Info", Slot::kIgnored},
    {u"Connect Timeout", Slot::kIgnored},
    {u"Application Name", Slot::kIgnored},
    {u"Workstation ID", Slot::kIgnored},
    {u"Auto Translate", Slot::kIgnored},
    {u"Packet Size", Slot::kIgnored},
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

size_t SkipBlanks(std::u16string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t first = SkipBlanks(text, 0);
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  return text.substr(first, last - first);
}

const Keyword* FindKeyword(std::u16string_view name) {
  for (const Keyword& keyword : kKeywords) {
    if (base::EqualsIgnoringAsciiCase(name, keyword.name)) return &keyword;
  }
  return nullptr;
}

std::string At(size_t pos) { return " at position " + std::to_string(pos); }

// Reads the keyword that starts at `*pos` and the "=" after it; `*pos` then
// stands just after the "=".
bool ReadKeyword(std::u16string_view text, size_t* pos, const Keyword** keyword,
                 std::string* error) {
  size_t equals = text.find(u'=', *pos);
  size_t semicolon = text.find(u';', *pos);
  if (equals == std::u16string_view::npos || semicolon < equals) {
    *error = "The connection text has an attribute without \"=\"" + At(*pos);
    return false;
  }
  *keyword = FindKeyword(TrimBlanks(text.substr(*pos, equals - *pos)));
  if (*keyword == nullptr) {
    *error = "The connection text has an attribute that is not recognised" + At(*pos);
    return false;
  }
  *pos = equals + 1;
  return true;
}

// Reads a quoted value whose opening quote is at `*pos`, up to its closing
// quote; a doubled quote inside stands for one. Only blanks may follow
// before the next ";".
bool ReadQuotedValue(std::u16string_view text, size_t* pos, std::u16string* value,
                     std::string* error) {
  const size_t open = *pos;
  const char16_t quote = text[open];
  size_t i = open + 1;
  for (;; ++i) {
    if (i >= text.size()) {
      *error = "The connection text has a value without its closing quote" + At(open);
      return false;
    }
    if (text[i] != quote) {
      *value += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == quote) {
      *value += quote;
      ++i;
    } else {
      break;
    }
  }
  i = SkipBlanks(text, i + 1);
  if (i < text.size() && text[i] != u';') {
    *error = "The connection text has more after a quoted value" + At(i);
    return false;
  }
  *pos = i;
  return true;
}

// Reads the value that starts at `*pos` (blanks before it skipped); `*pos`
// then stands on the ";" that ends it, or at the end of the text.
bool ReadValue(std::u16string_view text, size_t* pos, std::u16string* value, std::string* error) {
  value->clear();
  *pos = SkipBlanks(text, *pos);
  if (*pos < text.size() && (text[*pos] == u'"' || text[*pos] == u'\'')) {
    return ReadQuotedValue(text, pos, value, error);
  }
  size_t end = text.find(u';', *pos);
  if (end == std::u16string_view::npos) end = text.size();
  *value = std::u16string(TrimBlanks(text.substr(*pos, end - *pos)));
  *pos = end;
  return true;
}

void StoreValue(Slot slot, std::u16string value, ConnectionParts* parts) {
  switch (slot) {
    case Slot::kProvider:
      parts->has_provider = true;
      parts->provider = std::move(value);
      break;
    case Slot::kDataSource:
      parts->data_source = std::move(value);
      break;
    case Slot::kInitialCatalog:
      parts->initial_catalog = std::move(value);
      break;
    case Slot::kUserId:
      parts->user_id = std::move(value);
      break;
    case Slot::kPassword:
      parts->password = std::move(value);
      break;
    case Slot::kIgnored:
      break;
  }
}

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
  std::u16string server, port;
  SplitServerAndPort(parts.data_source, &server, &port);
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

bool ParseConnectionText(const std::u16string& text, ConnectionParts* parts, std::string* error) {
  ConnectionParts result;
  bool seen[kSlotCount] = {};
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (IsBlank(text[pos]) || text[pos] == u';')) ++pos;
    if (pos >= text.size()) break;
    const Keyword* keyword = nullptr;
    std::u16string value;
    if (!ReadKeyword(text, &pos, &keyword, error)) return false;
    if (!ReadValue(text, &pos, &value, error)) return false;
    const int slot = static_cast<int>(keyword->slot);
    if (!seen[slot]) StoreValue(keyword->slot, std::move(value), &result);
    seen[slot] = true;
  }
  *parts = std::move(result);
  return true;
}

bool IsSupportedProvider(const std::u16string& text) {
  static constexpr std::u16string_view kName = u"sqloledb";
  const std::u16string_view provider = TrimBlanks(text);
  if (provider.size() < kName.size()) return false;
  if (!base::EqualsIgnoringAsciiCase(provider.substr(0, kName.size()), kName)) return false;
  // "SQLOLEDB" alone or with a version: "SQLOLEDB.1".
  if (provider.size() == kName.size()) return true;
  return provider[kName.size()] == u'.' && base::IsAsciiDigits(provider.substr(kName.size() + 1));
}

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

DriverKind KindOfDriver(const std::string& driver) {
  if (base::EqualsIgnoringAsciiCase<char>(driver, "FreeTDS")) return DriverKind::kFreeTds;
  if (base::EqualsIgnoringAsciiCase<char>(driver, "SQLite3")) return DriverKind::kSqlite3;
  return DriverKind::kOther;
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
