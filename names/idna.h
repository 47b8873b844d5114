// Internationalized domain names: a name in Unicode to the ASCII form that
// browsers send in Host and resolvers look up, by UTS #46 processing,
// non-transitional, with the Bidi and joiner checks: "faß.de" gives
// "xn--fa-hia.de", not "fass.de". The library that converts is opened on the
// first call, so a run whose names are all ASCII never loads it.
#ifndef HOSTCFG_NAMES_IDNA_H_
#define HOSTCFG_NAMES_IDNA_H_

#include <string>
#include <string_view>

#include "text/ascii.h"

namespace base {

/// Whether `text` starts with "xn--" (in any case): the prefix of an
/// A-label, whose Punycode must be checked like any other converted label,
/// since an invalid one is no host name that a browser would send, however
/// plain its characters.
template <typename Char>
constexpr bool StartsAceLabel(std::basic_string_view<Char> text) {
  return text.size() >= 4 && FoldAscii(text[0]) == Char('x') && FoldAscii(text[1]) == Char('n') &&
         text[2] == Char('-') && text[3] == Char('-');
}

/// Whether a label of the dotted name `name` starts with "xn--".
template <typename Char>
constexpr bool HoldsAceLabel(std::basic_string_view<Char> name) {
  for (size_t start = 0;;) {
    if (StartsAceLabel(name.substr(start))) return true;
    size_t dot = name.find(Char('.'), start);
    if (dot == std::basic_string_view<Char>::npos) return false;
    start = dot + 1;
  }
}

/// Writes the A-label form of the dotted name `name` to `ascii` and gives
/// true. Letters are mapped to lower case, compatibility forms (fullwidth
/// letters, the Kelvin sign) to their plain letters, and the fullwidth and
/// ideographic full stops to dots on the way. False, with the reason in
/// `error` and `ascii` unchanged, when the name cannot be converted (a
/// disallowed character, a lone surrogate, a joiner out of context, an xn--
/// label that is not valid, a label that comes out longer than 63 bytes, the
/// conversion library missing, ...).
bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error);

/// Whether ToALabels converts by UTS #46 non-transitional processing here:
/// always on POSIX; on Windows when the system has it (icu.dll, Windows 10
/// version 1903 and later). Elsewhere the system's older IDNA converts, and a
/// name it could map to another name (one holding ß, ς or a joiner) is
/// refused.
bool ConvertsNonTransitionally();

}  // namespace base

#endif  // HOSTCFG_NAMES_IDNA_H_
