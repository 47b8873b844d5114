/*
 * Turns a connection's error text, or a field value, into one printable line for standard error.
 * Both reports pass that text through the same escaping, so a line break inside it cannot split
 * the report. Nothing is kept between calls; a failure report reads the connection's error text
 * when it is called.
 */
#include "app/diagnostics.h"

#include <cstdio>

#include "base/console.h"

namespace {

constexpr std::string_view kDescription = "Description: ";
constexpr std::string_view kState = "State: ";

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// Cuts `text` at the first CR LF, from `pos`; moves `pos` past it.
std::string_view NextLine(std::string_view text, size_t* pos) {
  size_t end = text.find("\r\n", *pos);
  // Without a further CR LF the rest is the line and `pos` stays at the end, so later calls give
  // empty lines.
  if (end == std::string_view::npos) end = text.size();
  std::string_view line = text.substr(*pos, end - *pos);
  *pos = end == text.size() ? end : end + 2;
  return line;
}

}  // namespace

bool HasControlByte(std::string_view text) {
  for (char c : text) {
    if (IsControl(static_cast<unsigned char>(c))) return true;
  }
  return false;
}

std::string EscapeControlBytes(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    // Doubled so that a backslash already in the text cannot pass for the start of an escape.
    if (u == '\\') {
      out += "\\\\";
    } else if (IsControl(u)) {
      out += "\\x";
      out += kHex[u >> 4];
      out += kHex[u & 0x0F];
    } else {
      out += c;
    }
  }
  return out;
}

std::string FirstDiagnostic(CAdoConnection& connection) {
  // The error text holds two lines per entry:
  //   Description: %s\r\nState: %s, Native: %d, Source: %s\r\n
  const std::string text = connection.GetErrorText();
  size_t pos = 0;
  std::string_view description = NextLine(text, &pos);
  std::string_view state = NextLine(text, &pos);
  // An empty error text gives two empty lines: neither label matches and the result stays empty.
  if (description.substr(0, kDescription.size()) == kDescription) {
    description.remove_prefix(kDescription.size());
  }
  std::string out = EscapeControlBytes(description);
  if (state.substr(0, kState.size()) == kState) {
    state.remove_prefix(kState.size());
    // From "28000, Native: 18456, Source: X" the cut keeps "28000, Native: 18456"; with no source
    // found, npos keeps the whole rest.
    size_t source = state.find(", Source: ");
    std::string_view code = state.substr(0, source);
    out += " (SQLSTATE ";
    out += EscapeControlBytes(code);
    out += ")";
  }
  return out;
}

void ReportDatabaseFailure(const char* what, CAdoConnection& connection) {
  std::string line = what;
  std::string diagnostic = FirstDiagnostic(connection);
  if (!diagnostic.empty()) line += ": " + diagnostic;
  base::PrintLine(stderr, line);
}

void ReportSkippedRow(const char* field, std::string_view value) {
  std::string line = "Skipped Row: ";
  line += field;
  line += " holds a control byte: \"";
  line += EscapeControlBytes(value);
  line += "\"";
  base::PrintLine(stderr, line);
}
