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
/// A verify waits for the proxy to finish loading the new files, which takes
/// about as long as the check's parse.
constexpr int kProxyVerifySeconds = kProxyCheckSeconds;

/// The exit status by which a verify command says that the proxy is not
/// running at all (LSB's "program is not running" of a status action).
constexpr int kProxyDownStatus = 3;

/// What the reload and the verify commands find in their environment: the
/// time (UNIX seconds) just before the reload was run, so that a verify reads
/// the proxy's own log from then on.
constexpr char kReloadStartedVariable[] = "HOSTCFG_RELOAD_STARTED";
/// And what the verify finds there: "1" when the reload exited with status
/// 0, "0" when it failed (the verify then need only tell whether the proxy
/// runs at all).
constexpr char kReloadSucceededVariable[] = "HOSTCFG_RELOAD_SUCCEEDED";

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

/// The check of the whole configuration the proxy loads, `main_config`
/// (Debian: /etc/squid/squid.conf), with the staged pair standing in for the
/// outputs wherever it reaches them (squid/proxy_check_whole.h); the verdict
/// and the names in `why` as CheckProxyPair gives them, the copies of the
/// configuration's files named as the files they stand for. A configuration
/// that is the output squid.conf itself is CheckProxyPair; one that never
/// includes it is refused, since the proxy would never load the outputs.
bool CheckWholeConfig(const std::string& squid, const std::string& main_config,
                      const CheckedOutput& config, const CheckedOutput& domain_list,
                      std::string* why);

/// CheckProxyPair without a staged domain.list: squid.conf is checked as it
/// stands.
bool CheckProxyConfig(const std::string& squid, const base::StagedFile& staged,
                      const std::string& output_path, std::string* why);

/// Runs `command`, split into words and without a shell, within
/// kProxyReloadSeconds. True when it exited with status 0; otherwise false
/// with a one-line reason in `why`.
bool RunProxyReload(const std::string& command, std::string* why);

/// How a verify ended.
enum class VerifyResult { kServing, kFailed, kProxyDown };

/// Runs the verify `command` as RunProxyReload runs the reload, within
/// kProxyVerifySeconds, after the reload that `reloaded` or not
/// (kReloadSucceededVariable): kServing on exit status 0, kProxyDown on
/// kProxyDownStatus, kFailed otherwise, with a one-line reason in `why`.
VerifyResult RunProxyVerify(const std::string& command, bool reloaded, std::string* why);

/// Sets kReloadStartedVariable to the time now for the helpers that follow.
void MarkReloadStart();

}  // namespace proxy

#endif  // HOSTCFG_SQUID_PROXY_CHECK_H_
