#include "proxy/hosts_form.h"

#include <vector>

#include "os/system/system_paths.h"

namespace proxy {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The blank-separated words of `line`.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && IsBlank(line[at])) ++at;
    const size_t begin = at;
    while (at < line.size() && !IsBlank(line[at])) ++at;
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

TemplateConflict FindTemplateConflict(std::string_view text) {
  TemplateConflict conflict;
  size_t number = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    ++number;
    const std::vector<std::string_view> words = Words(text.substr(at, end - at));
    at = end + 1;
    if (words.empty() || words[0][0] == '#') continue;
    const std::string_view first = words[0];
    const bool allow_all = words.size() == 3 && words[1] == "allow" && words[2] == "all";
    if (first == "hosts_file" || first == "always_direct" ||
        (first == "never_direct" && !allow_all)) {
      conflict.line = number;
      conflict.directive.assign(first);
      return conflict;
    }
  }
  return conflict;
}

}  // namespace proxy
