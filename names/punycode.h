// Punycode (RFC 3492): the ASCII encoding of a label's code points that an
// A-label carries after its "xn--" prefix.
#ifndef HOSTCFG_NAMES_PUNYCODE_H_
#define HOSTCFG_NAMES_PUNYCODE_H_

#include <cstddef>
#include <string_view>

namespace base {

/// Writes the Punycode encoding of `label` to `out` (without the "xn--"
/// prefix): its basic code points (below 0x80) in order, a '-' when there
/// are any, then the deltas of the others in lower-case digits, and gives
/// its length in `length`. `label` holds code points of the Basic
/// Multilingual Plane, one a unit (no surrogates), in the case they are to
/// keep. False, with `length` unset and what `out` holds undefined, when the
/// encoding is longer than `capacity` bytes.
bool EncodePunycode(std::u16string_view label, char* out, size_t capacity, size_t* length);

}  // namespace base

#endif  // HOSTCFG_NAMES_PUNYCODE_H_
