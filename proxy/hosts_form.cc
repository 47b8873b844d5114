#include "proxy/hosts_form.h"

#include <vector>

#include "os/system/system_paths.h"

namespace proxy {

namespace {

// The proxy's blanks: the C locale's white space.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// The blank-separated words of `line`.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsSpace(line[at])) ++at;
    const size_t begin = at;
    while (at < line.size() && !IsSpace(line[at])) ++at;
    if (at > begin) words.push_back(line.substr(begin, at - begin));
  }
  return words;
}

bool IsAbsolute(std::string_view path) {
  if (base::kPathSeparator == '/') return !path.empty() && path[0] == '/';
  // Windows: a drive and its root ("C:\", "C:/"), or a share ("\\host").
  auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (path.size() >= 3 && path[1] == ':' && separator(path[2])) return true;
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

}  // namespace

std::string HostsFilePathProblem(std::string_view path) {
  if (!IsAbsolute(path)) return "is not an absolute path";
  for (const char c : path) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "holds a control byte";
    if (c == ' ') return "holds a blank";
    if (c == '"' || c == '\'') return "holds a quote";
    if (c == '#') return "holds '#'";
    if (c == '$') return "holds '$'";
  }
  return std::string();
}

std::string AbsolutePathOf(const std::string& path, const std::string& current_folder) {
  if (IsAbsolute(path)) return path;
  std::string relative = path;
  while (relative.size() > 2 && relative[0] == '.' &&
         (relative[1] == '/' || relative[1] == base::kPathSeparator)) {
    relative.erase(0, 2);
  }
  return base::JoinPath(current_folder, relative);
}

// The proxy reads its configuration in logical lines: each line is cut at
// its first CR or LF and loses its leading blanks; a line that is then empty
// or starts with '#' is passed over, even inside a continued line; and a
// line whose text (joined so far) ends in a backslash goes on with the next
// one, the backslash dropped. So "always_\\" then "direct allow all" is an
// always_direct line, and "acl a dstdomain x \\" then "hosts_file y" is not
// a hosts_file line. A logical line is numbered by its first line.
TemplateConflict FindTemplateConflict(std::string_view text) {
  TemplateConflict conflict;
  std::string logical;
  size_t first = 0;  // the number of the logical line's first line
  // Whether the logical line is one that fights the record lines.
  auto conflicts = [&logical]() {
    const std::vector<std::string_view> words = Words(logical);
    if (words.empty()) return false;
    const bool allow_all = words.size() == 3 && words[1] == "allow" && words[2] == "all";
    return words[0] == "hosts_file" || words[0] == "always_direct" ||
           (words[0] == "never_direct" && !allow_all);
  };
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    ++number;
    line = line.substr(0, line.find('\r'));
    while (!line.empty() && IsSpace(line[0])) line.remove_prefix(1);
    if (line.empty() || line[0] == '#') continue;
    if (logical.empty()) first = number;
    logical.append(line);
    if (logical.back() == '\\') {
      logical.pop_back();
      continue;
    }
    if (conflicts()) break;
    logical.clear();
  }
  // A line still continued at the end is read as it stands.
  if (!logical.empty() && conflicts()) {
    conflict.line = first;
    conflict.directive.assign(Words(logical)[0]);
  }
  return conflict;
}

}  // namespace proxy
