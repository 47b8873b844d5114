// Internationalized domain names: a name in Unicode to the ASCII form that
// browsers send in Host and resolvers look up (IDNA2008, non-transitional
// processing, through libidn2): "faß.de" gives "xn--fa-hia.de", not
// "fass.de".
#ifndef HOSTCFG_BASE_IDNA_H_
#define HOSTCFG_BASE_IDNA_H_

#include <string>
#include <string_view>

namespace base {

/// Writes the A-label form of the dotted name `name` to `ascii` and gives
/// true. Upper-case letters are mapped to lower case on the way. False, with
/// libidn2's reason in `error` and `ascii` unchanged, when the name cannot be
/// converted (a disallowed character, a lone surrogate, a label that comes out
/// longer than 63 bytes, ...).
bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error);

}  // namespace base

#endif  // HOSTCFG_BASE_IDNA_H_
