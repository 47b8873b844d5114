// ASCII-only case folding and digit tests. Names in settings files, field
// names and connection keywords compare without regard to the case of A-Z
// alone: bytes of the code page above 0x7F, and UTF-16 units beyond ASCII,
// are never folded, and the C library's locale plays no part.
#ifndef HOSTCFG_TEXT_ASCII_H_
#define HOSTCFG_TEXT_ASCII_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace base {

/// `c` with A-Z turned into a-z; every other unit as it is. For char and
/// char16_t.
template <typename Char>
constexpr Char FoldAscii(Char c) {
  return (c >= Char('A') && c <= Char('Z')) ? static_cast<Char>(c + (Char('a') - Char('A'))) : c;
}

/// True for 0-9 only.
template <typename Char>
constexpr bool IsAsciiDigit(Char c) {
  return c >= Char('0') && c <= Char('9');
}

/// True when `text` is not empty and holds only 0-9.
template <typename Char>
constexpr bool IsAsciiDigits(std::basic_string_view<Char> text) {
  if (text.empty()) return false;
  for (Char c : text) {
    if (!IsAsciiDigit(c)) return false;
  }
  return true;
}

/// True when every byte of `text` is below 0x80 (an empty text too). Tests
/// eight bytes at a time: it runs over the texts of every row.
inline bool IsAsciiText(std::string_view text) {
  uint64_t any = 0;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    any |= word;
  }
  for (; i < text.size(); ++i) any |= static_cast<unsigned char>(text[i]);
  return (any & 0x8080808080808080ull) == 0;
}

/// True when `a` and `b` are equal once A-Z are folded.
template <typename Char>
constexpr bool EqualsIgnoringAsciiCase(std::basic_string_view<Char> a,
                                       std::basic_string_view<Char> b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

}  // namespace base

#endif  // HOSTCFG_TEXT_ASCII_H_
