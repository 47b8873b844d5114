// UTF-8 and UTF-16, the two encodings the tool's texts cross between: the
// database clients give UTF-16, SQLite's library and the name conversion
// speak UTF-8.
//
// One rule for what is not well formed, in both directions: it becomes
// U+FFFD, the replacement character. A name is then never quietly cut or
// merged with its neighbour, and U+FFFD is no letter of any host name, so a
// domain that held a lone surrogate or a stray byte still fails the name
// checks (ToALabels refuses it) instead of becoming another, valid name.
#ifndef HOSTCFG_TEXT_UTF_H_
#define HOSTCFG_TEXT_UTF_H_

#include <string>
#include <string_view>

namespace base {

/// UTF-16 to UTF-8. A surrogate that is not half of a pair becomes U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);

/// UTF-8 to UTF-16 into `out`, whose room is reused. Every byte that is not
/// part of a well-formed character (a stray continuation byte, a sequence cut
/// short, an overlong form, an encoded surrogate, a value beyond U+10FFFF)
/// becomes one U+FFFD.
void Utf8ToUtf16(std::string_view utf8, std::u16string* out);
std::u16string Utf8ToUtf16(std::string_view utf8);

/// Whether `utf16` holds a surrogate that is not half of a pair.
bool HoldsLoneSurrogate(std::u16string_view utf16);

}  // namespace base

#endif  // HOSTCFG_TEXT_UTF_H_
