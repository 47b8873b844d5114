// The A-labels of the names most bindings hold, made without the conversion
// library: names of ASCII letters, digits and hyphens and the CJK Unified
// Ideographs U+4E00..U+9FA5. For those the library's processing comes down
// to Punycode: the ideographs are valid and map to themselves in every
// version of IDNA (the older Windows converter's too), they are stable under
// NFC with combining class 0, their Bidi class is L (a name of them and
// ASCII letters, digits and hyphens holds no right-to-left label, so the
// Bidi rule does not apply), and none is a joiner.
#ifndef HOSTCFG_NAMES_IDNA_DIRECT_H_
#define HOSTCFG_NAMES_IDNA_DIRECT_H_

#include <string>
#include <string_view>

namespace base {

/// The range of ideographs the direct conversion takes.
constexpr char16_t kFirstDirectIdeograph = 0x4E00;
constexpr char16_t kLastDirectIdeograph = 0x9FA5;

/// Writes the A-labels of `name` to `ascii` and gives true when every label
/// is made of ASCII letters, digits, hyphens and the ideographs above, none
/// is empty, starts or ends with a hyphen or has hyphens in its third and
/// fourth places (an "xn--" label among them), every label comes out at most
/// 63 bytes and the name at most 253. ASCII letters are lower-cased, ASCII
/// labels kept as they are, and the others become "xn--" and their Punycode:
/// exactly what ToALabels (names/idna.h) gives for such a name. Otherwise
/// false, with `ascii` unchanged: the name is left to the library, which
/// gives the result or the reason it has none.
bool DirectALabels(std::u16string_view name, std::string* ascii);

}  // namespace base

#endif  // HOSTCFG_NAMES_IDNA_DIRECT_H_
