// The end of a secret read that both platforms' ReadSecretValue share.
#ifndef HOSTCFG_OS_CONSOLE_SECRET_INPUT_END_H_
#define HOSTCFG_OS_CONSOLE_SECRET_INPUT_END_H_

#include <string>

namespace base {

// Gives `ok`. A failed read wipes what it brought, so no part of a secret
// stays behind in memory; a read that succeeded loses one line end at the
// end (LF or CR LF).
bool EndSecretRead(bool ok, std::string* value);

}  // namespace base

#endif  // HOSTCFG_OS_CONSOLE_SECRET_INPUT_END_H_
