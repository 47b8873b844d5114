#include "os/system/windows_idna.h"

#include <windows.h>

#include "os/system/windows_text.h"

namespace base {
namespace {

// The longest name IdnToAscii gives: 255 bytes of DNS name.
constexpr int kMaxAsciiName = 256;

}  // namespace

bool WindowsNfc(std::u16string_view text, std::u16string* nfc, std::string* error) {
  std::wstring wide(text.begin(), text.end());
  int n = NormalizeString(NormalizationC, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0);
  // The first answer is an estimate; the call tells when it was short.
  for (int tries = 0; tries < 4 && n > 0; ++tries) {
    std::wstring out(static_cast<size_t>(n), L'\0');
    int got =
        NormalizeString(NormalizationC, wide.c_str(), static_cast<int>(wide.size()), &out[0], n);
    if (got > 0) {
      nfc->assign(out.begin(), out.begin() + got);
      return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) break;
    n = -got;
  }
  *error = SystemErrorText(GetLastError());
  return false;
}

bool WindowsIdnToAscii(std::u16string_view name, std::u16string* ascii, std::string* error) {
  std::wstring wide(name.begin(), name.end());
  wchar_t out[kMaxAsciiName];
  int n = IdnToAscii(0, wide.c_str(), static_cast<int>(wide.size()), out, kMaxAsciiName);
  if (n <= 0) {
    *error = SystemErrorText(GetLastError());
    return false;
  }
  ascii->assign(out, out + n);
  return true;
}

bool WindowsIdnToUnicode(std::string_view label, std::u16string* unicode) {
  std::wstring wide(label.begin(), label.end());
  wchar_t decoded[kMaxAsciiName];
  int n = IdnToUnicode(0, wide.c_str(), static_cast<int>(wide.size()), decoded, kMaxAsciiName);
  if (n <= 0) return false;
  unicode->assign(decoded, decoded + n);
  return true;
}

}  // namespace base
