// Asking the proxy itself whether a staged squid.conf is sound before it
// replaces the one in use, and telling the proxy to load the new one.
//
// "squid -k parse" alone cannot be trusted with its exit status: it is 1 on
// a fatal error; before 7.x it is otherwise the count of unrecognised
// directives modulo 256 (256 bad lines give 0), and obsolete directives,
// unreadable or empty ACLs and overlapping domains all exit 0 (from 7.x on
// even the overlaps once fatal). So the check also reads what the proxy
// says, in the wording of every release from 4.x to 7.x.
#ifndef HOSTCFG_SQUID_PROXY_CHECK_H_
#define HOSTCFG_SQUID_PROXY_CHECK_H_

#include <string>
#include <string_view>

#include "os/files/safe_file.h"

namespace proxy {

/// Time bounds of the two helper programs. A parse of a configuration of a
/// million bindings takes the proxy well under a minute; a reload only
/// signals the running proxy.
constexpr int kProxyCheckSeconds = 120;
constexpr int kProxyReloadSeconds = 60;

/// The first line of the proxy's parse report that shows a refusal (FATAL,
/// ERROR, an unrecognised or obsolete directive, a rule for an unknown peer
/// or ACL, an empty ACL, overlapping domains, an upgrade notice), without its
/// time stamp; empty when there is none. The lines in which the proxy echoes
/// the directives it reads are not looked at, so a domain such as
/// "unrecognized.example" cannot fail the check.
std::string FirstRefusal(std::string_view report);

/// A finished staged output and the name it is to have.
struct CheckedOutput {
  const base::StagedFile* staged;  // null: none was staged
  std::string output_path;         // "./squid.conf", as the report is to name it
};

/// Runs `<squid> -k parse -f <file>` on the staged squid.conf as the proxy
/// will load it beside the staged domain.list: where squid.conf names the
/// output domain.list by a quoted path (absolute, or relative to the output
/// folder), the file checked is a copy of squid.conf that names the staged
/// domain.list there instead, so a first run without a domain.list, or an old
/// one the proxy would refuse, does not decide the verdict. A copy (beside
/// the output, os/files/scratch_file.h) is also made for bytes held in memory.
/// True when the proxy ended with status 0 within kProxyCheckSeconds and
/// reported no refusal. Otherwise false, with the one-line reason in `why`:
/// the first refusal, or what kept the check from running, with the names of
/// the files checked replaced by the outputs' own (`config.output_path`, and
/// domain.list's path as squid.conf writes it).
bool CheckProxyPair(const std::string& squid, const CheckedOutput& config,
                    const CheckedOutput& domain_list, std::string* why);

/// CheckProxyPair without a staged domain.list: squid.conf is checked as it
/// stands.
bool CheckProxyConfig(const std::string& squid, const base::StagedFile& staged,
                      const std::string& output_path, std::string* why);

/// Runs `command`, split into words and without a shell, within
/// kProxyReloadSeconds. True when it exited with status 0; otherwise false
/// with a one-line reason in `why`.
bool RunProxyReload(const std::string& command, std::string* why);

}  // namespace proxy

#endif  // HOSTCFG_SQUID_PROXY_CHECK_H_
