#include "job/diagnostics.h"

#include <cstddef>
#include <string>

#include "os/system/code_page.h"

namespace job {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// The details that are not empty, "; " between them.
std::string JoinDetails(const std::vector<std::string>& details) {
  std::string joined;
  for (const std::string& detail : details) {
    if (detail.empty()) continue;
    if (!joined.empty()) joined += "; ";
    joined += detail;
  }
  return joined;
}

// EscapeControlBytes, appended to `out`: runs of plain bytes go in at once.
void AppendEscaped(std::string_view text, std::string* out) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t plain = 0;  // where the run of bytes not yet appended starts
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char u = static_cast<unsigned char>(text[i]);
    if (u != '\\' && !IsControl(u)) continue;
    out->append(text.data() + plain, i - plain);
    plain = i + 1;
    if (u == '\\') {
      out->append("\\\\", 2);
    } else {
      const char escape[4] = {'\\', 'x', kHex[u >> 4], kHex[u & 0x0F]};
      out->append(escape, 4);
    }
  }
  out->append(text.data() + plain, text.size() - plain);
}

}  // namespace

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeControlBytes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  AppendEscaped(text, &out);
  return out;
}

size_t ShownLength(std::string_view text, size_t (*escaped_size)(unsigned char)) {
  size_t shown = 0;
  size_t n = 0;
  for (; n < text.size(); ++n) {
    const size_t size = escaped_size(static_cast<unsigned char>(text[n]));
    if (shown + size > kShownValueBytes) break;
    shown += size;
  }
  if (n == text.size()) return n;
  // The value is text of the code page: the cut goes between two of its
  // characters, never after the lead byte of a double-byte one (whose trail
  // byte may look like anything, ASCII included).
  return base::CharacterCut(text, n);
}

std::string ShortenedMark(size_t whole_bytes) {
  return "... (" + std::to_string(whole_bytes) + " bytes)";
}

std::string QuotedValue(std::string_view text, char quote) {
  std::string out;
  AppendQuotedValue(text, quote, &out);
  return out;
}

void AppendQuotedValue(std::string_view text, char quote, std::string* out) {
  // Most values are short and plain: shown whole, as they are.
  if (text.size() <= kShownValueBytes) {
    // Every byte is looked at, with no early exit, so that the compiler can
    // test many at a time.
    unsigned escaped = 0;
    for (const char c : text) {
      const unsigned char u = static_cast<unsigned char>(c);
      escaped |= static_cast<unsigned>(u == '\\') | static_cast<unsigned>(IsControl(u));
    }
    if (escaped == 0) {
      out->push_back(quote);
      out->append(text.data(), text.size());
      out->push_back(quote);
      return;
    }
  }
  const size_t shown = ShownLength(text, [](unsigned char c) -> size_t {
    return c == '\\' ? 2 : IsControl(c) ? 4 : 1;
  });
  out->push_back(quote);
  AppendEscaped(text.substr(0, shown), out);
  out->push_back(quote);
  if (shown < text.size()) out->append(ShortenedMark(text.size()));
}

std::string FirstDiagnostic(const std::vector<db::ErrorEntry>& errors) {
  if (errors.empty()) return std::string();
  const db::ErrorEntry& first = errors.front();
  return EscapeControlBytes(first.description) + " (SQLSTATE " +
         EscapeControlBytes(first.sql_state) + ", Native: " + std::to_string(first.native_error) +
         ")";
}

std::string WriteFailureReason(const std::string& path, const std::string& text) {
  const std::string marker = " " + path + ": ";
  const size_t at = text.find(marker);
  const std::string why = at == std::string::npos ? text : text.substr(at + marker.size());
  return EscapeControlBytes(path + ": " + why);
}

std::string DatabaseFailureReason(CAdoConnection& connection) {
  return FirstDiagnostic(connection.GetErrors());
}

std::string ConnectFailureReason(CAdoConnection& connection, const LoginOrigin& origin) {
  std::string fallback;
  if (!origin.from_file) {
    fallback = "the fallback login of deploy.cfg was used because " +
               EscapeControlBytes(origin.path) + " " +
               (origin.file_exists ? "cannot be read: " : "") + origin.reason;
  }
  return JoinDetails({FirstDiagnostic(connection.GetErrors()), fallback});
}

std::string QueryFailureReason(CAdoConnection& connection, const CAdoRecordset& rows) {
  if (!rows.MissingField().empty()) {
    return "the result has no column " + EscapeControlBytes(rows.MissingField());
  }
  return DatabaseFailureReason(connection);
}

}  // namespace job
