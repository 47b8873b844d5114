// The older IDNA that every Windows system has (normaliz.dll): NFC and
// IdnToAscii/IdnToUnicode, for systems without icu.dll. Built on Windows
// only; what the tool makes of their answers is in names/idna_windows.cc.
#ifndef HOSTCFG_OS_SYSTEM_WINDOWS_IDNA_H_
#define HOSTCFG_OS_SYSTEM_WINDOWS_IDNA_H_

#include <string>
#include <string_view>

namespace base {

/// `text` in Normalization Form C. False, with the system's reason in
/// `error`, when the system cannot normalize it.
bool WindowsNfc(std::u16string_view text, std::u16string* nfc, std::string* error);

/// IdnToAscii of `name` (at most 255 bytes of DNS name come back). False,
/// with the system's reason in `error`, when it refuses the name.
bool WindowsIdnToAscii(std::u16string_view name, std::u16string* ascii, std::string* error);

/// IdnToUnicode of `label`. False when the system cannot decode it.
bool WindowsIdnToUnicode(std::string_view label, std::u16string* unicode);

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_WINDOWS_IDNA_H_
