#include "app/json_text.h"

#include <cstdio>

#include "os/system/code_page.h"
#include "text/ascii.h"
#include "text/utf.h"

namespace app {

namespace {

// The length of the well-formed UTF-8 sequence at `text[at]`, or 0 (an
// overlong form, a surrogate, beyond U+10FFFF, or cut short).
size_t Utf8SequenceAt(std::string_view text, size_t at) {
  const unsigned char lead = static_cast<unsigned char>(text[at]);
  size_t length = 0;
  unsigned char low = 0x80, high = 0xBF;  // the second byte's range
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[at + i]);
    if (c < (i == 1 ? low : 0x80) || c > (i == 1 ? high : 0xBF)) return 0;
  }
  return length;
}

// Well-formed UTF-8 as it is; any other byte as \xNN.
std::string Utf8OrEscaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const size_t length = Utf8SequenceAt(text, at);
    if (length > 0) {
      out.append(text.data() + at, length);
      at += length;
      continue;
    }
    char escaped[5];
    std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(text[at]));
    out += escaped;
    ++at;
  }
  return out;
}

}  // namespace

std::string AsUtf8(std::string_view text, TextOrigin origin) {
  if (base::IsAsciiText(text)) return std::string(text);
  if (origin == TextOrigin::kCodePage) {
    // Taken as the code page's characters only when they give the same bytes
    // back: a byte that forms no character would otherwise become "?".
    const std::u16string wide = base::AnsiToWide(text);
    if (!base::HoldsLoneSurrogate(wide) && base::WideToAnsi(wide) == text) {
      return base::Utf16ToUtf8(wide);
    }
  }
  return Utf8OrEscaped(text);
}

void AppendJsonString(std::string_view text, TextOrigin origin, std::string* out) {
  const std::string utf8 = AsUtf8(text, origin);
  out->push_back('"');
  for (const char c : utf8) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out->push_back('\\');
      out->push_back(c);
    } else if (u < 0x20 || u == 0x7F) {
      char escaped[7];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", u);
      out->append(escaped);
    } else {
      out->push_back(c);
    }
  }
  out->push_back('"');
}

}  // namespace app
