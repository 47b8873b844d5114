// Internationalized domain names on Windows: through icu.dll, the UTS #46
// processing that Windows 10 (version 1903) and later ship, as the POSIX
// build does; on an older system through IdnToAscii after NFC.
//
// IdnToAscii may be transitional: it maps the deviation characters to
// look-alikes, so "faß.de" would become "fass.de", another registered name,
// and the binding would route one customer's domain to another's back end.
// On that path a name holding one of them is refused instead (its row is
// skipped). It also passes an xn-- label through unchecked, so such a label
// is kept only when it is the system's own encoding of what it decodes to.
#include <string>
#include <string_view>
#include <utility>

#include "names/idna.h"
#include "names/idna_direct.h"
#include "names/idna_uts46.h"
#include "os/system/windows_idna.h"
#include "text/ascii.h"
#include "text/utf.h"

namespace base {
namespace {

constexpr Uts46Library kIcu = {"icu.dll", "uidna_openUTS46", "uidna_nameToASCII"};

// The characters that transitional and non-transitional IDNA convert to
// different names: sharp s (and its capital), final sigma, and the two
// joiners.
bool HoldsDeviationCharacter(const std::u16string& text) {
  for (char16_t c : text) {
    if (c == 0x00DF || c == 0x1E9E || c == 0x03C2 || c == 0x200C || c == 0x200D) return true;
  }
  return false;
}

bool SystemToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  if (HoldsLoneSurrogate(name)) {
    *error = "a lone UTF-16 surrogate";
    return false;
  }
  std::u16string nfc;
  if (!WindowsNfc(name, &nfc, error)) return false;
  if (HoldsDeviationCharacter(nfc)) {
    *error =
        "a character (sharp s, final sigma or a joiner) that this system's IDNA may map to "
        "another name";
    return false;
  }
  std::u16string out;
  if (!WindowsIdnToAscii(nfc, &out, error)) return false;
  // It leaves ASCII labels as they were ("XN--FA-HIA", "DE"): lower case, as
  // every other path gives them.
  std::string converted(out.begin(), out.end());
  for (char& c : converted) c = FoldAscii(c);
  *ascii = std::move(converted);
  return true;
}

// IdnToAscii passes a label that is ASCII already ("xn--a") through without
// decoding it. An xn-- label of the result is kept only when it decodes to a
// label that converts back to exactly it, so that what is kept is this
// system's own A-label of a valid name, never a stray one or another name's.
bool AceLabelRoundTrips(std::string_view label) {
  std::u16string unicode;
  if (!WindowsIdnToUnicode(label, &unicode)) return false;
  // A label that decodes to ASCII alone (or is given back undecoded) is the
  // A-label of nothing.
  bool beyond_ascii = false;
  for (char16_t c : unicode) beyond_ascii = beyond_ascii || c >= 0x80;
  std::string again, ignored;
  return beyond_ascii && SystemToALabels(unicode, &again, &ignored) && again == label;
}

bool SystemAceLabelsHold(const std::string& ascii, std::string* error) {
  for (size_t start = 0; start <= ascii.size();) {
    size_t dot = ascii.find('.', start);
    size_t end = dot == std::string::npos ? ascii.size() : dot;
    std::string_view label(ascii.data() + start, end - start);
    if (HoldsAceLabel(label) && !AceLabelRoundTrips(label)) {
      *error = "an xn-- label that this system's IDNA does not give back as it is";
      return false;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return true;
}

}  // namespace

const Uts46Library& SystemUts46Library() { return kIcu; }

bool ConvertsNonTransitionally() {
  std::string ignored;
  return Uts46Loads(kIcu, &ignored);
}

bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  // Names of ASCII and the common ideographs are converted here, before
  // either library is opened; every IDNA gives them the same A-labels.
  if (DirectALabels(name, ascii)) return true;
  if (ConvertsNonTransitionally()) return Uts46ToALabels(kIcu, name, ascii, error);
  std::string converted;
  if (!SystemToALabels(name, &converted, error)) return false;
  if (!SystemAceLabelsHold(converted, error)) return false;
  *ascii = std::move(converted);
  return true;
}

}  // namespace base
