#include "os/system/windows_text.h"

#include <windows.h>

#include <cstdio>

namespace base {

bool SystemNarrowToWide(const std::string& narrow, std::wstring* wide) {
  if (narrow.empty()) {
    wide->clear();
    return true;
  }
  int n = MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(),
                              static_cast<int>(narrow.size()), nullptr, 0);
  if (n <= 0) return false;
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, narrow.data(), static_cast<int>(narrow.size()),
                      &out[0], n);
  *wide = out;
  return true;
}

bool WideToSystemNarrow(const std::wstring& wide, std::string* narrow) {
  if (wide.empty()) {
    narrow->clear();
    return true;
  }
  BOOL lossy = FALSE;
  int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(),
                              static_cast<int>(wide.size()), nullptr, 0, nullptr, &lossy);
  if (n <= 0 || lossy) return false;
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                      &out[0], n, nullptr, nullptr);
  *narrow = out;
  return true;
}

std::string SystemErrorText(unsigned long code) {
  char* text = nullptr;
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  std::string out(text ? text : "", n);
  LocalFree(text);
  // The system's texts end in CR LF, some hold more than one line.
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", code);
  return out.empty() ? std::string(number) : out + " (" + number + ")";
}

}  // namespace base
