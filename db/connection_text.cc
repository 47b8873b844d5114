#include "db/connection_text.h"

#include <cstddef>

namespace db {
namespace {

enum class Slot { kProvider, kDataSource, kInitialCatalog, kUserId, kPassword, kIgnored };

struct Keyword {
  const char* name;
  Slot slot;
};

// The provider's own keywords and their usual synonyms, plus attributes that
// ODBC has no use for. Anything else cannot start an attribute.
constexpr Keyword kKeywords[] = {
    {"Provider", Slot::kProvider},
    {"Data Source", Slot::kDataSource},
    {"Server", Slot::kDataSource},
    {"Address", Slot::kDataSource},
    {"Addr", Slot::kDataSource},
    {"Network Address", Slot::kDataSource},
    {"Initial Catalog", Slot::kInitialCatalog},
    {"Database", Slot::kInitialCatalog},
    {"User ID", Slot::kUserId},
    {"UID", Slot::kUserId},
    {"Password", Slot::kPassword},
    {"PWD", Slot::kPassword},
    {"Persist Security Info", Slot::kIgnored},
    {"Connect Timeout", Slot::kIgnored},
    {"Application Name", Slot::kIgnored},
    {"Workstation ID", Slot::kIgnored},
    {"Auto Translate", Slot::kIgnored},
    {"Packet Size", Slot::kIgnored},
};

char16_t FoldAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? c + (u'a' - u'A') : c; }

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

size_t SkipBlanks(const std::u16string& text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

// When a known keyword, optional blanks and "=" start at `pos`, the keyword
// and the position just after "=". The longest keyword wins ("Address" over
// "Addr").
const Keyword* MatchKeyword(const std::u16string& text, size_t pos, size_t* value_start) {
  const Keyword* best = nullptr;
  size_t best_len = 0;
  for (const Keyword& keyword : kKeywords) {
    size_t len = 0;
    while (keyword.name[len] != '\0') ++len;
    if (len <= best_len || pos + len > text.size()) continue;
    bool same = true;
    for (size_t i = 0; i < len && same; ++i) {
      same = FoldAscii(text[pos + i]) == FoldAscii(static_cast<char16_t>(keyword.name[i]));
    }
    if (!same) continue;
    size_t after = SkipBlanks(text, pos + len);
    if (after < text.size() && text[after] == u'=') {
      best = &keyword;
      best_len = len;
      *value_start = after + 1;
    }
  }
  return best;
}

bool IsDigits(const std::u16string& text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

}  // namespace

bool ParseConnectionText(const std::u16string& text, ConnectionParts* parts,
                         std::string* error) {
  ConnectionParts result;
  bool seen[6] = {};
  size_t pos = SkipBlanks(text, 0);
  while (pos < text.size()) {
    size_t value_start = 0;
    const Keyword* keyword = MatchKeyword(text, pos, &value_start);
    if (keyword == nullptr) {
      *error = "The connection text has an attribute that is not recognised at position " +
               std::to_string(pos);
      return false;
    }
    // The value runs to the next ";" that starts another known attribute.
    size_t end = text.size();
    size_t next = text.size();
    for (size_t i = value_start; i < text.size(); ++i) {
      if (text[i] != u';') continue;
      size_t candidate = SkipBlanks(text, i + 1);
      size_t ignored = 0;
      if (MatchKeyword(text, candidate, &ignored) != nullptr) {
        end = i;
        next = candidate;
        break;
      }
    }
    std::u16string value = text.substr(value_start, end - value_start);
    int slot = static_cast<int>(keyword->slot);
    if (!seen[slot]) {
      seen[slot] = true;
      switch (keyword->slot) {
        case Slot::kProvider:
          result.has_provider = true;
          result.provider = value;
          break;
        case Slot::kDataSource:
          result.data_source = value;
          break;
        case Slot::kInitialCatalog:
          result.initial_catalog = value;
          break;
        case Slot::kUserId:
          result.user_id = value;
          break;
        case Slot::kPassword:
          result.password = value;
          break;
        case Slot::kIgnored:
          break;
      }
    }
    pos = next;
  }
  *parts = std::move(result);
  return true;
}

bool IsSupportedProvider(const std::u16string& text) {
  static const std::u16string kName = u"sqloledb";
  size_t first = SkipBlanks(text, 0);
  size_t last = text.size();
  while (last > first && IsBlank(text[last - 1])) --last;
  const std::u16string provider = text.substr(first, last - first);
  if (provider.size() < kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    if (FoldAscii(provider[i]) != kName[i]) return false;
  }
  // "SQLOLEDB" alone or with a version: "SQLOLEDB.1".
  if (provider.size() == kName.size()) return true;
  return provider[kName.size()] == u'.' && IsDigits(provider.substr(kName.size() + 1));
}

}  // namespace db
