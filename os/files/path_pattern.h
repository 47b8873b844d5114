// File name patterns as the proxy reads them in its configuration
// ("include /etc/squid/conf.d/*.conf"): glob(3)'s rules, a leading dot
// matched only by a dot, the names given in byte order as the C locale
// sorts them.
#ifndef HOSTCFG_OS_FILES_PATH_PATTERN_H_
#define HOSTCFG_OS_FILES_PATH_PATTERN_H_

#include <string>
#include <vector>

namespace base {

/// True when `text` holds a character of pattern syntax (`*`, `?`, `[`).
bool HasPatternCharacters(const std::string& text);

/// The existing paths that `pattern` matches, in byte order; none when
/// nothing matches (a folder on the way that cannot be read matches
/// nothing). False, with the reason in `error`, when the expansion itself
/// fails (no memory). Nothing on Windows (false).
bool ExpandPathPattern(const std::string& pattern, std::vector<std::string>* paths,
                       std::string* error);

/// True when the file name `name` (no folder) matches the name pattern
/// `pattern` (no folder).
bool NameMatchesPattern(const std::string& pattern, const std::string& name);

}  // namespace base

#endif  // HOSTCFG_OS_FILES_PATH_PATTERN_H_
