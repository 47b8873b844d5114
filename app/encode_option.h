// --encode: turns one login value into the printable form that db.cfg and
// deploy.cfg keep (DBUSER_E_COM, DBPWD_E_COM, the *Encoded* keys), with the
// symbol order and code page of the deploy.cfg in use, so that
//
//   DBUSER_E_COM=$(printf %s "$user" | hostcfg --encode)
//
// writes a login the tool then reads back as `$user`.
#ifndef HOSTCFG_APP_ENCODE_OPTION_H_
#define HOSTCFG_APP_ENCODE_OPTION_H_

#include <string>

namespace app {

/// True when `arg` is --encode.
bool IsEncodeOption(const char* arg);

/// For a run whose platform has started (the settings are in force): reads
/// the value from standard input (see base::ReadSecretValue), converts it
/// from the locale's character set to the code page and gives its encoded
/// form in `encoded`. False, with the reason in `why`, when the value cannot
/// be written into db.cfg (empty, more than one line, a zero byte, not text
/// of the code page, or longer encoded than the settings reader takes). The
/// value itself is wiped once encoded and never given back in the clear.
bool EncodeFromInput(std::string* encoded, std::string* why);

}  // namespace app

#endif  // HOSTCFG_APP_ENCODE_OPTION_H_
