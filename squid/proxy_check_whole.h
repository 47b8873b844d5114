// The configuration the proxy loads, as its check must read it: the main
// file (Debian: /etc/squid/squid.conf) and what it includes, with the staged
// pair standing in for the outputs wherever the configuration reaches them.
//
//   include /etc/squid/conf.d/*.conf        the output squid.conf lies there
//   acl served dstdomain "/etc/squid/conf.d/domain.list"
//
// A file that reaches an output, by an include (of its name, or of a pattern
// that matches it, an output not yet made included) or by a quoted path, is
// copied beside the outputs with the staged file named in its place; every
// other file is read where it is. An include that reaches an output becomes
// one include of each file its pattern gives, in the order the proxy reads
// them (byte order), with the staged squid.conf among them. Nothing the
// proxy reads is changed, and the copies go with the object.
#ifndef HOSTCFG_SQUID_PROXY_CHECK_WHOLE_H_
#define HOSTCFG_SQUID_PROXY_CHECK_WHOLE_H_

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "os/files/scratch_file.h"
#include "squid/proxy_check_pair.h"

namespace proxy {

class WholeConfigCopy {
 public:
  /// What stands in for the outputs: `config_output` is the output squid.conf
  /// as the tool writes it and `config_target` the file that is replaced
  /// (links followed; the same when it is no link), `staged_config` the file
  /// the proxy reads in place of either; `list_matcher` tells a quoted path of domain.list, and
  /// `staged_list` (empty: none) is read in its place. Copies are made beside
  /// `config_target`.
  WholeConfigCopy(std::string config_output, std::string config_target, std::string staged_config,
                  const OutputNameMatcher* list_matcher, std::string staged_list);

  /// Makes the copies of `main` and of what it includes. False, with the
  /// reason in `why`, when a file cannot be read or copied, when a path the
  /// copy would have to name cannot be written in an include (a blank, a
  /// quote or pattern syntax in it), or when the configuration never reaches
  /// the output squid.conf (the proxy would not load the outputs at all).
  bool Make(const std::string& main, std::string* why);

  /// The file the proxy is to parse.
  const std::string& path() const { return main_copy_; }

  /// Each copy and the file it stands for, to put the operator's names back
  /// into the proxy's report.
  const std::vector<std::pair<std::string, std::string>>& names() const { return names_; }

  /// The first quoted path of domain.list met, as written.
  const std::string& list_as_written() const { return list_as_written_; }

 private:
  // `path` read and rewritten; the file the proxy is to read for it.
  bool Rewrite(const std::string& path, int depth, std::string* to_read, std::string* why);
  // One include line rewritten; `changed` when it reaches an output.
  bool RewriteInclude(std::string_view words, int depth, std::string* line, bool* changed,
                      std::string* why);
  // True when `path` (as the proxy would open it) is the output squid.conf.
  bool IsConfigOutput(const std::string& path) const;

  const std::string config_output_;
  const std::string config_target_;
  const std::string staged_config_;
  const OutputNameMatcher* list_matcher_;
  const std::string staged_list_;
  std::string main_copy_;
  bool reached_ = false;
  std::string list_as_written_;
  std::vector<std::unique_ptr<base::ScratchFile>> copies_;
  std::vector<std::pair<std::string, std::string>> names_;
};

}  // namespace proxy

#endif  // HOSTCFG_SQUID_PROXY_CHECK_WHOLE_H_
