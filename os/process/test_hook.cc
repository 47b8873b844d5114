/*
 * Ends the process when the environment names the point just reached.
 */
#include "os/process/test_hook.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace base {

void KillPointForTests(const char* point) {
  const char* wanted = std::getenv("HOSTCFG_TEST_KILL_AT");
  if (wanted == nullptr || std::strcmp(wanted, point) != 0) return;
#ifdef _WIN32
  // 128 + 9, the status shells report after a SIGKILL.
  std::_Exit(137);
#else
  std::raise(SIGKILL);
#endif
}

}  // namespace base
