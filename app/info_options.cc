#include "app/info_options.h"

#include <cstdio>
#include <cstring>

#include "job/deployment_path.h"
#include "os/console/console.h"

#ifndef HOSTCFG_VERSION
#error "HOSTCFG_VERSION must come from the build (the project version)"
#endif

namespace app {
namespace {

// Kept under 24 lines of at most 79 columns: one screen of a terminal.
constexpr char kUsage[] =
    "Usage: hostcfg MODE HOST [PEER]\n"
    "Regenerates configuration files from the hosting platform's database.\n"
    "\n"
    "  hostcfg 1 HOST        write IISFILTER.CFG from IISFILTER.CFG.template\n"
    "                        (HOST must be given but is not used)\n"
    "  hostcfg 2 HOST        write squid.conf (from squid.conf.template) and\n"
    "                        domain.list for the bindings of hosting server HOST\n"
    "  hostcfg 3 HOST PEER   the same, every domain sent to peer address PEER\n"
    "  --dry-run / --allow-shrink (before MODE): diffs only / past MaxShrinkPercent\n"
    "  hostcfg --help, -h    show this help\n"
    "  hostcfg --version     show the version and the deploy.cfg in use\n"
    "  hostcfg --encode      encode a login value read on stdin, for db.cfg\n"
    "\n"
    "Templates are read from and outputs written to the current directory, or\n"
    "for modes 2 and 3 to ProxyFolder when it is set; the database login of modes\n"
    "2 and 3 is db.cfg there. Settings: deploy.cfg beside the executable when\n"
    "there is one, otherwise /etc/hostcfg/deploy.cfg.\n"
    "\n"
    "Prints OK_1, OK_2 or OK_3 when the outputs are written, otherwise one line\n"
    "saying what failed. Exit status with ExitStatus=detailed: 0 written, 2 not\n"
    "(or not all) written, 3 written but the reload failed; with always-zero\n"
    "(the default) 0. Both: 1 when deploy.cfg is unreadable or invalid, 2 for\n"
    "an unknown or misplaced option or a missing ProxyFolder.\n"
    "See hostcfg(8).\n";

void PrintVersion(const std::string& deployment_path) {
  // The version is joined to the text by literal concatenation at compile time, so HOSTCFG_VERSION
  // must be defined as a quoted string; a bare number would not compile.
  base::PrintLine(stdout, "hostcfg " HOSTCFG_VERSION);
  // The path is printed in both cases, so the user learns where the settings are looked for even
  // when no file is there.
  if (job::DeploymentFileExists(deployment_path)) {
    base::PrintLine(stdout, "deploy.cfg: " + deployment_path);
  } else {
    base::PrintLine(stdout,
                    "deploy.cfg: " + deployment_path + " (absent: every key at its default)");
  }
}

}  // namespace

void PrintUsage(std::FILE* stream) {
  // fputs adds no newline, so the text has to end with its own.
  std::fputs(kUsage, stream);
  std::fflush(stream);
}

bool HandleInfoOption(const char* arg, const std::string& deployment_path) {
  // The whole argument must match, case included: "--helpme" and "-H" both fall through to false.
  // `arg` must not be null.
  if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
    PrintUsage(stdout);
    return true;
  }
  if (std::strcmp(arg, "--version") == 0) {
    PrintVersion(deployment_path);
    return true;
  }
  return false;
}

}  // namespace app
