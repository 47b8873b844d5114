#include <idn2.h>

#include <cstdlib>

#include "base/idna.h"
#include "base/utf.h"

namespace base {

bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  if (HoldsLoneSurrogate(name)) {
    *error = "a lone UTF-16 surrogate";
    return false;
  }
  const std::string utf8 = Utf16ToUtf8(name);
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
