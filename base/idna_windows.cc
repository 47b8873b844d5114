// Internationalized domain names on Windows: through icu.dll, the UTS #46
// processing that Windows 10 (version 1903) and later ship, as the POSIX
// build does; on an older system through IdnToAscii after NFC.
//
// IdnToAscii may be transitional: it maps the deviation characters to
// look-alikes, so "faß.de" would become "fass.de", another registered name,
// and the binding would route one customer's domain to another's back end.
// On that path a name holding one of them is refused instead (its row is
// skipped).
#include <windows.h>

#include <string>

#include "base/ascii.h"
#include "base/idna.h"
#include "base/idna_uts46.h"
#include "base/utf.h"
#include "base/windows_text.h"

namespace base {
namespace {

constexpr Uts46Library kIcu = {"icu.dll", "uidna_openUTS46", "uidna_nameToASCII"};

// The longest name IdnToAscii gives: 255 bytes of DNS name.
constexpr int kMaxAsciiName = 256;

bool Nfc(const std::wstring& text, std::wstring* nfc, DWORD* code) {
  int n = NormalizeString(NormalizationC, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  // The first answer is an estimate; the call tells when it was short.
  for (int tries = 0; tries < 4 && n > 0; ++tries) {
    std::wstring out(static_cast<size_t>(n), L'\0');
    int got =
        NormalizeString(NormalizationC, text.c_str(), static_cast<int>(text.size()), &out[0], n);
    if (got > 0) {
      out.resize(static_cast<size_t>(got));
      *nfc = out;
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    n = -got;
  }
  *code = GetLastError();
  return false;
}

// The characters that transitional and non-transitional IDNA convert to
// different names: sharp s (and its capital), final sigma, and the two
// joiners.
bool HoldsDeviationCharacter(const std::wstring& text) {
  for (wchar_t c : text) {
    if (c == 0x00DF || c == 0x1E9E || c == 0x03C2 || c == 0x200C || c == 0x200D) return true;
  }
  return false;
}

bool SystemToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  if (HoldsLoneSurrogate(name)) {
    *error = "a lone UTF-16 surrogate";
    return false;
  }
  std::wstring wide(name.begin(), name.end());
  std::wstring nfc;
  DWORD code = 0;
  if (!Nfc(wide, &nfc, &code)) {
    *error = SystemErrorText(code);
    return false;
  }
  if (HoldsDeviationCharacter(nfc)) {
    *error =
        "a character (sharp s, final sigma or a joiner) that this system's IDNA may map to "
        "another name";
    return false;
  }
  wchar_t out[kMaxAsciiName];
  int n = IdnToAscii(0, nfc.c_str(), static_cast<int>(nfc.size()), out, kMaxAsciiName);
  if (n <= 0) {
    *error = SystemErrorText(GetLastError());
    return false;
  }
  // It leaves ASCII labels as they were ("XN--FA-HIA", "DE"): lower case, as
  // every other path gives them.
  ascii->assign(out, out + n);
  for (char& c : *ascii) c = FoldAscii(c);
  return true;
}

}  // namespace

bool ConvertsNonTransitionally() {
  std::string ignored;
  return Uts46Loads(kIcu, &ignored);
}

bool ToALabels(std::u16string_view name, std::string* ascii, std::string* error) {
  if (ConvertsNonTransitionally()) return Uts46ToALabels(kIcu, name, ascii, error);
  return SystemToALabels(name, ascii, error);
}

}  // namespace base
