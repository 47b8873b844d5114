#include "names/idna_direct.h"

#include "names/punycode.h"
#include "text/ascii.h"

namespace base {
namespace {

// The longest label, and the longest name without a trailing dot (which
// this path leaves to the library, with every other unusual form).
constexpr size_t kMaxLabelBytes = 63;
constexpr size_t kMaxNameBytes = 253;

constexpr char kAcePrefix[] = "xn--";
constexpr size_t kAcePrefixBytes = sizeof kAcePrefix - 1;

bool IsDirectAscii(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
}

bool IsDirectIdeograph(char16_t c) {
  return c >= kFirstDirectIdeograph && c <= kLastDirectIdeograph;
}

// Writes the A-label of one label to `out`, in at most `room` bytes, and
// gives its length in `length`; false when the label is not one this path
// decides or does not fit. `label` is not empty.
bool WriteLabel(std::u16string_view label, char* out, size_t room, size_t* length) {
  // An A-label is never shorter than the label it encodes.
  if (label.size() > room || label.size() > kMaxLabelBytes) return false;
  // Hyphens at the ends, and in the third and fourth places (an "xn--"
  // label, in any case, has them), are left to the library: it lets some
  // pass and checks the others' Punycode.
  if (label.front() == u'-' || label.back() == u'-') return false;
  if (label.size() >= 4 && label[2] == u'-' && label[3] == u'-') return false;

  char16_t folded[kMaxLabelBytes];
  bool ascii = true;
  for (size_t i = 0; i < label.size(); ++i) {
    const char16_t c = FoldAscii(label[i]);
    if (IsDirectIdeograph(c)) {
      ascii = false;
    } else if (!IsDirectAscii(c)) {
      return false;
    }
    folded[i] = c;
  }
  if (ascii) {
    for (size_t i = 0; i < label.size(); ++i) out[i] = static_cast<char>(folded[i]);
    *length = label.size();
    return true;
  }
  const size_t capacity = (room < kMaxLabelBytes ? room : kMaxLabelBytes);
  if (capacity <= kAcePrefixBytes) return false;
  for (size_t i = 0; i < kAcePrefixBytes; ++i) out[i] = kAcePrefix[i];
  size_t encoded = 0;
  if (!EncodePunycode(std::u16string_view(folded, label.size()), out + kAcePrefixBytes,
                      capacity - kAcePrefixBytes, &encoded)) {
    return false;
  }
  *length = kAcePrefixBytes + encoded;
  return true;
}

}  // namespace

bool DirectALabels(std::u16string_view name, std::string* ascii) {
  char out[kMaxNameBytes];
  size_t size = 0;
  for (size_t start = 0;;) {
    const size_t dot = name.find(u'.', start);
    const size_t end = dot == std::u16string_view::npos ? name.size() : dot;
    // An empty label (an empty name, a leading, doubled or trailing dot) is
    // the library's to judge.
    if (end == start) return false;
    size_t length = 0;
    if (!WriteLabel(name.substr(start, end - start), out + size, kMaxNameBytes - size, &length)) {
      return false;
    }
    size += length;
    if (dot == std::u16string_view::npos) break;
    // Another label follows: it needs its dot and at least one byte.
    if (size + 2 > kMaxNameBytes) return false;
    out[size++] = '.';
    start = dot + 1;
  }
  ascii->assign(out, size);
  return true;
}

}  // namespace base
