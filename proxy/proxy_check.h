// Asking the proxy itself whether a staged squid.conf is sound before it
// replaces the one in use, and telling the proxy to load the new one.
//
// "squid -k parse" alone cannot be trusted with its exit status: it is 1 on
// a fatal error; before 7.x it is otherwise the count of unrecognised
// directives modulo 256 (256 bad lines give 0), and obsolete directives,
// unreadable or empty ACLs and overlapping domains all exit 0 (from 7.x on
// even the overlaps once fatal). So the check also reads what the proxy
// says, in the wording of every release from 4.x to 7.x.
#ifndef HOSTCFG_PROXY_PROXY_CHECK_H_
#define HOSTCFG_PROXY_PROXY_CHECK_H_

#include <string>
#include <string_view>

#include "base/safe_file.h"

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

/// Runs `<squid> -k parse -f <file>` on the bytes `staged` holds (a copy in
/// the temporary folder when it holds them in memory). True when the proxy
/// ended with status 0 within kProxyCheckSeconds and reported no refusal.
/// Otherwise false, with the one-line reason in `why`: the first refusal
/// (the staged file's name replaced by `output_path`), or what kept the
/// check from running.
bool CheckProxyConfig(const std::string& squid, const base::StagedFile& staged,
                      const std::string& output_path, std::string* why);

/// Runs `command`, split into words and without a shell, within
/// kProxyReloadSeconds. True when it exited with status 0; otherwise false
/// with a one-line reason in `why`.
bool RunProxyReload(const std::string& command, std::string* why);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PROXY_CHECK_H_
