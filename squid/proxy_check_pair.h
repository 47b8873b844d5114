// The pair the proxy will load, as its check must read it. A squid.conf may
// load domain.list by its path (`acl served dstdomain "/etc/squid/domain.list"`);
// checked as it stands, the staged squid.conf would make the proxy read the
// old domain.list, or none on a first run. The check's copy of squid.conf
// names the staged domain.list there instead.
#ifndef HOSTCFG_SQUID_PROXY_CHECK_PAIR_H_
#define HOSTCFG_SQUID_PROXY_CHECK_PAIR_H_

#include <functional>
#include <string>
#include <string_view>

namespace proxy {

/// Whether a path written in squid.conf is absolute, in either system's
/// spelling: it starts with a slash or a backslash, or with a drive and its
/// root ("C:/x"). Any other is relative to the output folder.
bool IsAbsoluteAsWritten(std::string_view path);

/// Tells whether a path written in squid.conf names the output domain.list:
/// the same name in the same folder (compared by device and inode, so other
/// spellings and links to the folder count), the path being absolute or
/// relative to the output folder. A missing domain.list (a first run) is
/// named all the same.
class OutputNameMatcher {
 public:
  /// `output_path`: the output as the tool writes it ("./domain.list");
  /// `target`: the file that is replaced, links followed (the same when the
  /// output is no link).
  OutputNameMatcher(const std::string& output_path, const std::string& target);
  bool Names(std::string_view written) const;

 private:
  std::string output_folder_, output_name_;
  std::string target_folder_, target_name_;
};

/// `line` with every quoted path ("...") that `matcher` names replaced by
/// `replacement`, appended to `out` (nothing is appended when `out` is null:
/// the count alone). Comment lines are left alone. Gives how many paths were
/// named; `first`, when empty, gets the first of them as written.
size_t ReplaceNamedPaths(std::string_view line, const OutputNameMatcher& matcher,
                         std::string_view replacement, std::string* out, std::string* first);

/// Calls `line` for each line of `text` (its end, "\n", kept; the last one
/// may have none).
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& line);

/// The same for the file at `path`, read in pieces. False when it cannot be
/// opened or read.
bool ForEachLineOfFile(const std::string& path, const std::function<void(std::string_view)>& line);

}  // namespace proxy

#endif  // HOSTCFG_SQUID_PROXY_CHECK_PAIR_H_
