#include "db/connection_text.h"

namespace db {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

bool NeedsConnectionQuotes(std::string_view value) {
  if (value.empty()) return false;
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  return value.find_first_of(";\"'") != std::string_view::npos;
}

std::string QuoteConnectionValue(std::string_view value) {
  if (!NeedsConnectionQuotes(value)) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  quoted += '"';
  return quoted;
}

std::string BuildConnectionText(std::string_view server, std::string_view database,
                                std::string_view user, std::string_view password) {
  std::string text = "Provider=SQLOLEDB.1; Data Source=";
  text += QuoteConnectionValue(server);
  text += "; Initial Catalog=";
  text += QuoteConnectionValue(database);
  text += "; User ID=";
  text += QuoteConnectionValue(user);
  text += "; PWD=";
  text += QuoteConnectionValue(password);
  return text;
}

}  // namespace db
