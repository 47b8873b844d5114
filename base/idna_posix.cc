#include "base/idna.h"

#include <idn2.h>

#include <cstdlib>

namespace base {

bool Utf16ToUtf8(std::u16string_view text, std::string* utf8) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    uint32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  utf8->swap(out);
  return true;
}

bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  std::string utf8;
  if (!Utf16ToUtf8(name, &utf8)) {
    *error = "a lone UTF-16 surrogate";
    return false;
  }
  char* out = nullptr;
  // Non-transitional: the deviation characters (ß, ς, ZWJ, ZWNJ) keep their
  // own A-labels instead of being mapped to look-alikes, as IDNA2008 and
  // today's browsers do. NFC first, so that the composed and decomposed
  // spellings of one name give one A-label.
  int rc = idn2_to_ascii_8z(utf8.c_str(), &out, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    *error = idn2_strerror(rc);
    return false;
  }
  ascii->assign(out);
  idn2_free(out);
  return true;
}

}  // namespace base
