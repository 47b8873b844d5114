// Modes 2 and 3: the reverse proxy's peer configuration, ./squid.conf from
// ./squid.conf.template, and the plain list of its domains, ./domain.list.
#ifndef HOSTCFG_PROXY_PROXY_GENERATOR_H_
#define HOSTCFG_PROXY_PROXY_GENERATOR_H_

#include <string>

#include "job/outcome.h"

namespace proxy {

/// Runs mode 2 (each domain to its binding's private address) or mode 3
/// (every domain to `peer_address`) for the bindings of `host_address`.
/// Hands the statement line, a settings file that cannot be read and every
/// row left out to `notes` as they come, and gives how the run ended.
/// Prints nothing. An output whose new bytes are those it holds is not
/// replaced, and with neither replaced the reload does not run. `options`
/// may ask for a dry run (the outcome then carries each output's diff) or
/// let the run through the shrink guard.
job::Outcome GenerateProxyConfig(int mode, const std::string& host_address,
                                 const std::string& peer_address, job::NoteSink& notes,
                                 const job::RunOptions& options = job::RunOptions());

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PROXY_GENERATOR_H_
