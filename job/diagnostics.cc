#include "job/diagnostics.h"

#include <cstdio>

#include "base/console.h"

namespace job {

namespace {

bool IsControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

// "<what>" alone, or "<what>: <details joined by "; ">" for the details that
// are not empty.
void PrintFailure(const char* what, const std::vector<std::string>& details) {
  std::string line = what;
  const char* separator = ": ";
  for (const std::string& detail : details) {
    if (detail.empty()) continue;
    line += separator + detail;
    separator = "; ";
  }
  base::PrintLine(stderr, line);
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

std::string FirstDiagnostic(const std::vector<db::ErrorEntry>& errors) {
  if (errors.empty()) return std::string();
  const db::ErrorEntry& first = errors.front();
  return EscapeControlBytes(first.description) + " (SQLSTATE " +
         EscapeControlBytes(first.sql_state) + ", Native: " + std::to_string(first.native_error) +
         ")";
}

void ReportDatabaseFailure(const char* what, CAdoConnection& connection) {
  PrintFailure(what, {FirstDiagnostic(connection.GetErrors())});
}

void ReportConnectFailure(CAdoConnection& connection, const LoginOrigin& origin) {
  std::string fallback;
  if (!origin.from_file) {
    fallback = "the fallback login of deploy.cfg was used because " +
               EscapeControlBytes(origin.path) + " " +
               (origin.file_exists ? "cannot be read: " : "") + origin.reason;
  }
  PrintFailure("Cannot Connect Database", {FirstDiagnostic(connection.GetErrors()), fallback});
}

void ReportQueryFailure(CAdoConnection& connection, const CAdoRecordset& rows) {
  if (!rows.MissingField().empty()) {
    PrintFailure("Query Failed",
                 {"the result has no column " + EscapeControlBytes(rows.MissingField())});
    return;
  }
  ReportDatabaseFailure("Query Failed", connection);
}

void ReportSkippedRow(const char* field, std::string_view value) {
  std::string line = "Skipped Row: ";
  line += field;
  line += " holds a control byte: \"";
  line += EscapeControlBytes(value);
  line += "\"";
  base::PrintLine(stderr, line);
}

void PrintNotice(std::string_view caption, std::string_view message) {
  std::string line(caption);
  line += ": ";
  for (size_t i = 0; i < message.size(); ++i) {
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      line += ' ';
      ++i;
    } else {
      line += message[i];
    }
  }
  base::PrintLine(stderr, line);
}

}  // namespace job
