#include "db/connection_text.h"

#include <cstddef>

#include "text/ascii.h"

namespace db {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

enum class Slot { kProvider, kDataSource, kInitialCatalog, kUserId, kPassword, kIgnored };
// Sizes the `seen` array in ParseConnectionText, which is indexed by Slot; a new slot has to raise
// it too.
constexpr int kSlotCount = 6;

struct Keyword {
  std::u16string_view name;
  Slot slot;
};

// The provider's own keywords and their usual synonyms, plus attributes that
// the clients have no use for. Anything else is refused rather than dropped: an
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

bool IsBlank16(char16_t c) { return c == u' ' || c == u'\t'; }

size_t SkipBlanks(std::u16string_view text, size_t pos) {
  while (pos < text.size() && IsBlank16(text[pos])) ++pos;
  return pos;
}

std::u16string_view TrimBlanks(std::u16string_view text) {
  size_t first = SkipBlanks(text, 0);
  size_t last = text.size();
  while (last > first && IsBlank16(text[last - 1])) --last;
  // For a text of blanks only, `first` equals the size and the result is empty.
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
  // The "=" must come before the next ";". Without a ";" the search gives npos, the largest value,
  // so the last attribute passes this test.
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
  // Kept so that a missing closing quote is reported at the place where the value began.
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
      // Steps over the second quote of a pair, so "a""b" is read as a"b and the value goes on.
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
  // Only ";" ends a plain value, so PWD=a=b gives a=b, and a quote after the first character is an
  // ordinary character.
  size_t end = text.find(u';', *pos);
  if (end == std::u16string_view::npos) end = text.size();
  *value = std::u16string(TrimBlanks(text.substr(*pos, end - *pos)));
  *pos = end;
  return true;
}

void StoreValue(Slot slot, std::u16string value, ConnectionParts* parts) {
  switch (slot) {
    case Slot::kProvider:
      // Set even when the value is empty, so that "Provider=" differs from a text that names no
      // provider.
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

}  // namespace

bool NeedsConnectionQuotes(std::string_view value) {
  // An empty value needs no quotes: the parser reads nothing up to the ";" as empty.
  if (value.empty()) return false;
  // The parser trims a plain value, so outer blanks would be lost without quotes.
  if (IsBlank(value.front()) || IsBlank(value.back())) return true;
  return value.find_first_of(";\"'") != std::string_view::npos;
}

std::string QuoteConnectionValue(std::string_view value) {
  if (!NeedsConnectionQuotes(value)) return std::string(value);
  std::string quoted = "\"";
  for (char c : value) {
    quoted += c;
    // Only the enclosing kind of quote is doubled: a"b;c becomes "a""b;c", while a single quote
    // inside stays as it is.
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

bool ParseConnectionText(const std::u16string& text, ConnectionParts* parts, std::string* error) {
  // Filled aside and moved out at the end, so a text refused halfway leaves `*parts` untouched.
  ConnectionParts result;
  bool seen[kSlotCount] = {};
  size_t pos = 0;
  for (;;) {
    while (pos < text.size() && (IsBlank16(text[pos]) || text[pos] == u';')) ++pos;
    if (pos >= text.size()) break;
    const Keyword* keyword = nullptr;
    std::u16string value;
    if (!ReadKeyword(text, &pos, &keyword, error)) return false;
    if (!ReadValue(text, &pos, &value, error)) return false;
    const int slot = static_cast<int>(keyword->slot);
    // The first value for a slot wins, also across synonyms: "Server=a; Address=b" keeps a. Later
    // ones are still parsed, so a malformed one is refused.
    if (!seen[slot]) StoreValue(keyword->slot, std::move(value), &result);
    seen[slot] = true;
  }
  *parts = std::move(result);
  return true;
}

bool IsSupportedProvider(const std::u16string& text) {
  static constexpr std::u16string_view kName = u"sqloledb";
  const std::u16string_view provider = TrimBlanks(text);
  // Also guarantees that the name's length can be cut off the front below.
  if (provider.size() < kName.size()) return false;
  if (!base::EqualsIgnoringAsciiCase(provider.substr(0, kName.size()), kName)) return false;
  // "SQLOLEDB" alone or with a version: "SQLOLEDB.1".
  if (provider.size() == kName.size()) return true;
  // The dot is required: "SQLOLEDB.1" passes, "SQLOLEDB1" does not.
  return provider[kName.size()] == u'.' && base::IsAsciiDigits(provider.substr(kName.size() + 1));
}

}  // namespace db
