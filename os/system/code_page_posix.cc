#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <clocale>
#include <cstdint>
#include <cstring>

#include "os/system/code_page.h"
#include "text/ascii.h"
#include "text/utf.h"

namespace base {
namespace {

constexpr char kWideEncoding[] = "UTF-16LE";
constexpr char kDefaultCodePage[] = "CP936";

// The two converters of the run. They are opened once and kept: a run
// converts a few texts per row, and opening iconv per text would dominate.
struct Converters {
  iconv_t to_wide = reinterpret_cast<iconv_t>(-1);
  iconv_t to_ansi = reinterpret_cast<iconv_t>(-1);
  std::string name;  // as the setting gave it
  // Bytes 0x00-0x7F are ASCII in the code page, so ASCII texts (addresses,
  // field names, most domains) can skip iconv: it costs far more per call
  // than the copy.
  bool ascii_compatible = false;
  // Not opened yet: the code page's converters are opened on the first text
  // that needs them (see Deferred).
  std::string deferred;
  bool ok() const {
    return to_wide != reinterpret_cast<iconv_t>(-1) && to_ansi != reinterpret_cast<iconv_t>(-1);
  }
  void Close() {
    if (to_wide != reinterpret_cast<iconv_t>(-1)) iconv_close(to_wide);
    if (to_ansi != reinterpret_cast<iconv_t>(-1)) iconv_close(to_ansi);
    to_wide = to_ansi = reinterpret_cast<iconv_t>(-1);
  }
};

Converters Open(const std::string& name) {
  Converters c;
  c.name = name;
  c.to_wide = iconv_open(kWideEncoding, name.c_str());
  c.to_ansi = iconv_open(name.c_str(), kWideEncoding);
  if (!c.ok()) {
    c.Close();
    return c;
  }
  char ascii[0x80];
  for (int i = 0; i < 0x80; ++i) ascii[i] = static_cast<char>(i);
  char16_t wide[0x80];
  char* in = ascii;
  size_t in_left = sizeof ascii;
  char* out = reinterpret_cast<char*>(wide);
  size_t out_left = sizeof wide;
  if (iconv(c.to_wide, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1) &&
      out_left == 0) {
    c.ascii_compatible = true;
    for (int i = 0; i < 0x80; ++i) c.ascii_compatible &= wide[i] == static_cast<char16_t>(i);
  }
  iconv(c.to_wide, nullptr, nullptr, nullptr, nullptr);
  return c;
}

bool IsAscii(std::u16string_view wide) {
  for (char16_t c : wide) {
    if (c >= 0x80) return false;
  }
  return true;
}

// The default code page, whose converters come with the C library itself:
// it is taken without opening them, and they are opened on the first text
// outside ASCII. A run whose texts are all ASCII never loads iconv's modules.
// It is known to be ASCII in its low half.
Converters Deferred(const std::string& name) {
  Converters c;
  c.name = name;
  c.ascii_compatible = true;
  c.deferred = name;
  return c;
}

bool IsDefault(const std::string& name) {
  return EqualsIgnoringAsciiCase(std::string_view(name), std::string_view(kDefaultCodePage));
}

Converters& Active() {
  static Converters converters = Deferred(kDefaultCodePage);
  return converters;
}

// The converters, opened now if they were deferred. The default's are always
// there; should they fail to open, ASCII texts still pass and the others come
// out empty, as for any converter that is not open.
Converters& Opened() {
  Converters& c = Active();
  if (!c.deferred.empty()) {
    c = Open(c.deferred);
    c.ascii_compatible |= !c.ok();
  }
  return c;
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Runs `cd` over the whole input. When a character cannot be converted,
// `skip` tells how many input bytes it spans; `question_mark` (the
// replacement in the output encoding) is written for it and the conversion
// goes on.
template <typename SkipFn>
std::string Convert(iconv_t cd, const char* in, size_t in_left, const std::string& question_mark,
                    SkipFn skip) {
  std::string out;
  if (in_left == 0) return out;
  out.resize(in_left * 2 + 16);
  size_t used = 0;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  char* in_ptr = const_cast<char*>(in);
  while (in_left > 0) {
    char* out_ptr = &out[used];
    size_t out_left = out.size() - used;
    size_t rc = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left);
    used = out.size() - out_left;
    if (rc != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ: an unconvertible character; EINVAL: a character cut off at the
    // end of the input. Either way one "?" stands for it.
    if (out.size() - used < question_mark.size()) out.resize(out.size() * 2);
    std::memcpy(&out[used], question_mark.data(), question_mark.size());
    used += question_mark.size();
    size_t n = errno == EINVAL ? in_left : skip(in_ptr, in_left);
    in_ptr += n;
    in_left -= n;
  }
  out.resize(used);
  return out;
}

}  // namespace

bool SetCodePage(const std::string& name, std::string* error) {
  if (IsDefault(name)) {
    Active().Close();
    Active() = Deferred(name);
    return true;
  }
  Converters c = Open(name);
  if (!c.ok()) {
    if (error) *error = "code page " + name + " is not known to iconv: " + std::strerror(errno);
    return false;
  }
  Active().Close();
  Active() = c;
  return true;
}

std::u16string AnsiToWide(std::string_view ansi) {
  if (ansi.empty()) return std::u16string();
  if (Active().ascii_compatible && IsAsciiText(ansi)) {
    return std::u16string(ansi.begin(), ansi.end());
  }
  Converters& c = Opened();
  if (!c.ok()) return std::u16string();
  std::string bytes = Convert(c.to_wide, ansi.data(), ansi.size(), std::string("?\0", 2),
                              [](const char*, size_t) { return size_t{1}; });
  std::u16string wide(bytes.size() / 2, u'\0');
  std::memcpy(&wide[0], bytes.data(), wide.size() * 2);
  return wide;
}

void WideToAnsi(std::u16string_view wide, std::string* ansi) {
  if (Active().ascii_compatible) {
    // ASCII, by far the most common text, is narrowed in the same pass that
    // checks it.
    ansi->resize(wide.size());
    char* out = &(*ansi)[0];
    size_t i = 0;
    while (i < wide.size() && wide[i] < 0x80) {
      out[i] = static_cast<char>(wide[i]);
      ++i;
    }
    if (i == wide.size()) return;
  }
  *ansi = WideToAnsi(wide);
}

std::string WideToAnsi(std::u16string_view wide) {
  if (wide.empty()) return std::string();
  if (Active().ascii_compatible && IsAscii(wide)) return std::string(wide.begin(), wide.end());
  Converters& c = Opened();
  if (!c.ok()) return std::string();
  return Convert(c.to_ansi, reinterpret_cast<const char*>(wide.data()), wide.size() * 2, "?",
                 [](const char* at, size_t left) {
                   // A whole surrogate pair is one character.
                   char16_t first, second;
                   std::memcpy(&first, at, 2);
                   if (IsHighSurrogate(first) && left >= 4) {
                     std::memcpy(&second, at + 2, 2);
                     if (IsLowSurrogate(second)) return size_t{4};
                   }
                   return size_t{2};
                 });
}

size_t CharacterCut(std::string_view ansi, size_t limit) {
  if (limit >= ansi.size()) return ansi.size();
  // In a code page whose low half is ASCII, an ASCII byte is a character of
  // its own wherever it stands after another ASCII byte.
  if (Active().ascii_compatible && IsAsciiText(ansi.substr(0, limit + 1))) return limit;
  Converters& c = Opened();
  if (!c.ok() || limit == 0) return limit;
  // The conversion of the first `limit` bytes stops short of a character
  // that the cut would split (EINVAL): the cut goes before it.
  iconv(c.to_wide, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(ansi.data());
  size_t in_left = limit;
  char16_t wide[64];
  while (in_left > 0) {
    char* out = reinterpret_cast<char*>(wide);
    size_t out_left = sizeof wide;
    if (iconv(c.to_wide, &in, &in_left, &out, &out_left) != static_cast<size_t>(-1)) break;
    if (errno == E2BIG) continue;
    if (errno == EINVAL) return limit - in_left;
    // EILSEQ: a byte that starts no character stands for itself.
    ++in;
    --in_left;
  }
  return limit;
}

bool LocaleTextToAnsi(const std::string& text, std::string* ansi, std::string* error) {
  // The tool runs in the C locale; the user's is looked at only here, and
  // put back at once.
  std::string previous = std::setlocale(LC_CTYPE, nullptr);
  std::string charset = "ANSI_X3.4-1968";
  if (std::setlocale(LC_CTYPE, "") != nullptr) charset = nl_langinfo(CODESET);
  std::setlocale(LC_CTYPE, previous.c_str());
  const std::string& code_page = Active().name;
  if (charset == "ANSI_X3.4-1968" || charset == code_page) {
    *ansi = text;
    return true;
  }
  iconv_t cd = iconv_open(code_page.c_str(), charset.c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    *error = "no conversion from the locale's " + charset + " to code page " + code_page;
    return false;
  }
  ansi->assign(text.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(text.data());
  size_t in_left = text.size();
  char* out = &(*ansi)[0];
  size_t out_left = ansi->size();
  size_t rc = iconv(cd, &in, &in_left, &out, &out_left);
  int why = errno;
  if (rc != static_cast<size_t>(-1)) rc = iconv(cd, nullptr, nullptr, &out, &out_left);
  iconv_close(cd);
  ansi->resize(ansi->size() - out_left);
  // glibc counts characters it replaced in the return value; none is taken.
  if (rc != 0) {
    *error = rc == static_cast<size_t>(-1) && why == EILSEQ
                 ? "the value holds a character that code page " + code_page +
                       " cannot hold, or bytes that are no " + charset + " text"
                 : "the value is no " + charset + " text that code page " + code_page + " holds";
    return false;
  }
  return true;
}

void Utf8ToAnsi(std::string_view utf8, std::string* ansi) {
  Converters& c = Active();
  // Deferred converters count too: ASCII needs none of them.
  if ((c.ok() || !c.deferred.empty()) && c.ascii_compatible && IsAsciiText(utf8)) {
    ansi->assign(utf8.data(), utf8.size());
    return;
  }
  thread_local std::u16string wide;
  Utf8ToUtf16(utf8, &wide);
  WideToAnsi(wide, ansi);
}

}  // namespace base
