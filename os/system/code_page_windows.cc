// The code page of the run on Windows: the system's own conversion with the
// code page number that the setting's iconv name stands for.
#include <windows.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "os/system/code_page.h"
#include "text/utf.h"

namespace base {
namespace {

constexpr UINT kDefaultCodePage = 936;  // GBK, as CP936 on POSIX
// The longest character of any code page the system converts (GB18030).
constexpr int kLongestCharacter = 4;

UINT g_code_page = kDefaultCodePage;
// Whether bytes 0x00-0x7F are ASCII in the code page (not so in EBCDIC), so
// that ASCII text may be copied rather than converted.
bool g_ascii_compatible = true;

bool IsAsciiCompatible(UINT code_page) {
  char ascii[0x80];
  for (int i = 0; i < 0x80; ++i) ascii[i] = static_cast<char>(i);
  wchar_t wide[0x80];
  if (MultiByteToWideChar(code_page, 0, ascii, 0x80, wide, 0x80) != 0x80) return false;
  for (int i = 0; i < 0x80; ++i) {
    if (wide[i] != static_cast<wchar_t>(i)) return false;
  }
  return true;
}

std::string Folded(const std::string& name) {
  std::string out;
  for (char c : name) {
    if (c == '_') c = '-';
    out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return out;
}

// Names iconv gives to code pages that are not written with their number.
struct NamedCodePage {
  const char* name;
  UINT number;
};
constexpr NamedCodePage kNamedCodePages[] = {
    {"GBK", 936},      {"GB2312", 936},   {"EUC-CN", 936},     {"GB18030", 54936},
    {"BIG5", 950},     {"BIG-5", 950},    {"SHIFT-JIS", 932},  {"SJIS", 932},
    {"EUC-KR", 949},   {"UHC", 949},      {"EUC-JP", 20932},   {"UTF-8", 65001},
    {"UTF8", 65001},   {"ASCII", 20127},  {"US-ASCII", 20127}, {"ANSI-X3.4-1968", 20127},
    {"LATIN1", 28591}, {"KOI8-R", 20866}, {"KOI8-U", 21866},   {"TIS-620", 874},
};

// The number after `prefix`, when `name` is the prefix and digits only.
bool NumberAfter(const std::string& name, const char* prefix, UINT* number) {
  std::string p = prefix;
  if (name.compare(0, p.size(), p) != 0 || name.size() == p.size() || name.size() > p.size() + 5) {
    return false;
  }
  for (size_t i = p.size(); i < name.size(); ++i) {
    if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  *number = static_cast<UINT>(std::strtoul(name.c_str() + p.size(), nullptr, 10));
  return true;
}

// The code page number of an iconv name: CP936, WINDOWS-1252, IBM037,
// ISO-8859-5 and the names in kNamedCodePages. Zero when there is none.
UINT CodePageNumber(const std::string& iconv_name) {
  std::string name = Folded(iconv_name);
  for (const NamedCodePage& named : kNamedCodePages) {
    if (name == named.name) return named.number;
  }
  UINT number = 0;
  if (NumberAfter(name, "CP", &number) || NumberAfter(name, "WINDOWS-", &number) ||
      NumberAfter(name, "IBM", &number) || NumberAfter(name, "MS", &number)) {
    return number;
  }
  if (NumberAfter(name, "ISO-8859-", &number) || NumberAfter(name, "ISO8859-", &number)) {
    return number >= 1 && number <= 16 ? 28590 + number : 0;
  }
  return 0;
}

// UTF-8 and GB18030 take no flags and no replacement character of the
// caller's; the system puts its own in.
bool TakesFlags(UINT code_page) { return code_page != 65001 && code_page != 54936; }

// Converts one character of at most kLongestCharacter bytes at `at`, the
// shortest that forms one; returns the bytes it took, 0 when none does.
size_t ConvertOneCharacter(const char* at, size_t left, std::u16string* out) {
  wchar_t wide[2];
  for (int n = 1; n <= kLongestCharacter && static_cast<size_t>(n) <= left; ++n) {
    int got = MultiByteToWideChar(g_code_page, MB_ERR_INVALID_CHARS, at, n, wide, 2);
    if (got > 0) {
      out->append(reinterpret_cast<const char16_t*>(wide), static_cast<size_t>(got));
      return static_cast<size_t>(n);
    }
  }
  return 0;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// `wide` made ready for the system's conversion, so that it gives what iconv
// gives: a surrogate that is not half of a pair becomes "?" (the system
// would write U+FFFD in UTF-8), and where the code page holds nothing outside
// the BMP (`pairs_convert` false) a whole pair becomes one "?", not two.
std::u16string Prepared(std::u16string_view wide, bool pairs_convert) {
  std::u16string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char16_t c = wide[i];
    if (IsHighSurrogate(c) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {
      if (pairs_convert) {
        out += c;
        out += wide[i + 1];
      } else {
        out += u'?';
      }
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out += u'?';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

bool SetCodePage(const std::string& name, std::string* error) {
  UINT number = CodePageNumber(name);
  if (number == 0 || !IsValidCodePage(number)) {
    if (error) {
      *error = "code page " + name +
               (number == 0 ? " has no Windows code page number"
                            : " (" + std::to_string(number) + ") is not installed");
    }
    return false;
  }
  g_code_page = number;
  g_ascii_compatible = IsAsciiCompatible(number);
  return true;
}

std::u16string AnsiToWide(std::string_view ansi) {
  if (ansi.empty()) return std::u16string();
  // The whole text in one call when every byte forms a character; otherwise
  // character by character, so that each byte that forms none becomes one
  // "?" and the rest converts as it would on its own.
  int n = MultiByteToWideChar(g_code_page, MB_ERR_INVALID_CHARS, ansi.data(),
                              static_cast<int>(ansi.size()), nullptr, 0);
  if (n > 0) {
    std::u16string wide(static_cast<size_t>(n), u'\0');
    MultiByteToWideChar(g_code_page, MB_ERR_INVALID_CHARS, ansi.data(),
                        static_cast<int>(ansi.size()), reinterpret_cast<wchar_t*>(&wide[0]), n);
    return wide;
  }
  std::u16string wide;
  size_t pos = 0;
  while (pos < ansi.size()) {
    size_t used = ConvertOneCharacter(ansi.data() + pos, ansi.size() - pos, &wide);
    if (used == 0) {
      wide += u'?';
      used = 1;
    }
    pos += used;
  }
  return wide;
}

std::string WideToAnsi(std::u16string_view wide) {
  if (wide.empty()) return std::string();
  // No best fit: a character the code page lacks becomes "?", never a
  // look-alike ("∞" is not "8"), as iconv does.
  DWORD flags = TakesFlags(g_code_page) ? WC_NO_BEST_FIT_CHARS : 0;
  const char* replacement = TakesFlags(g_code_page) ? "?" : nullptr;
  // UTF-8 and GB18030 hold every character; they alone take no flags.
  const std::u16string whole = Prepared(wide, !TakesFlags(g_code_page));
  const wchar_t* in = reinterpret_cast<const wchar_t*>(whole.data());
  int n = WideCharToMultiByte(g_code_page, flags, in, static_cast<int>(whole.size()), nullptr, 0,
                              replacement, nullptr);
  if (n <= 0) return std::string();
  std::string ansi(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(g_code_page, flags, in, static_cast<int>(whole.size()), &ansi[0], n,
                      replacement, nullptr);
  return ansi;
}

// The reusing form: the system call sizes its output itself, so only the
// ASCII pass is saved; every other text goes through WideToAnsi above.
void WideToAnsi(std::u16string_view wide, std::string* ansi) {
  if (!g_ascii_compatible) {
    *ansi = WideToAnsi(wide);
    return;
  }
  ansi->resize(wide.size());
  size_t i = 0;
  while (i < wide.size() && wide[i] < 0x80) {
    (*ansi)[i] = static_cast<char>(wide[i]);
    ++i;
  }
  if (i == wide.size()) return;
  *ansi = WideToAnsi(wide);
}

size_t CharacterCut(std::string_view ansi, size_t limit) {
  if (limit >= ansi.size()) return ansi.size();
  // Character by character from the start, as AnsiToWide walks a text that
  // does not convert whole: a byte that forms no character stands alone.
  std::u16string scratch;
  size_t pos = 0;
  while (pos < limit) {
    if (g_ascii_compatible && static_cast<unsigned char>(ansi[pos]) < 0x80) {
      ++pos;
      continue;
    }
    scratch.clear();
    size_t used = ConvertOneCharacter(ansi.data() + pos, ansi.size() - pos, &scratch);
    if (used == 0) used = 1;
    if (pos + used > limit) break;
    pos += used;
  }
  return pos;
}

bool LocaleTextToAnsi(const std::string& text, std::string* ansi, std::string*) {
  *ansi = text;
  return true;
}

void Utf8ToAnsi(std::string_view utf8, std::string* ansi) {
  if (g_ascii_compatible) {
    size_t i = 0;
    while (i < utf8.size() && static_cast<unsigned char>(utf8[i]) < 0x80) ++i;
    if (i == utf8.size()) {
      ansi->assign(utf8.data(), utf8.size());
      return;
    }
  }
  thread_local std::u16string wide;
  Utf8ToUtf16(utf8, &wide);
  WideToAnsi(wide, ansi);
}

}  // namespace base
