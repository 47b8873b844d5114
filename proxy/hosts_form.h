// What the hosts_file form (peer_access_writer.h) needs of what surrounds
// its record lines: a path of domain.hosts that squid.conf reads as that one
// path, and a template that leaves forwarding direct to the record lines.
#ifndef HOSTCFG_PROXY_HOSTS_FORM_H_
#define HOSTCFG_PROXY_HOSTS_FORM_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace proxy {

/// Why `path` cannot be the value of squid.conf's hosts_file line, or empty
/// when it can. The proxy reads it from its own folder, so it must be
/// absolute; and it is written bare, so it must hold no byte that would end
/// it or change what the line says: a blank or a control byte (the end of
/// the value), a quote, '#' (a comment) or '$' (the proxy expands
/// "${...}" in every line).
std::string HostsFilePathProblem(std::string_view path);

/// `path` as an absolute path: as it is when it is one, else joined to
/// `current_folder` (a leading "./" dropped).
std::string AbsolutePathOf(const std::string& path, const std::string& current_folder);

/// A line of the template that would fight the record lines of the form:
/// one that sets hosts_file (the record lines name domain.hosts), or
/// always_direct (it would send names to what the DNS says), or never_direct
/// other than "never_direct allow all" (one that lets a name go direct
/// before the record lines' "never_direct allow all"). Comments do not
/// count. `line` is its number, from 1, and `directive` its first word.
struct TemplateConflict {
  size_t line = 0;  // 0: none
  std::string directive;
};
TemplateConflict FindTemplateConflict(std::string_view template_text);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_HOSTS_FORM_H_
