// The ANSI code page of the run (deployment setting CodePage, GBK by
// default): texts of the tool are byte strings in it, the database client
// speaks UTF-16. Conversion goes through iconv on POSIX and through the
// system's code pages on Windows (the iconv names the setting takes are
// mapped to code page numbers); a character that the other side cannot hold
// becomes "?" and the conversion goes on.
#ifndef HOSTCFG_OS_SYSTEM_CODE_PAGE_H_
#define HOSTCFG_OS_SYSTEM_CODE_PAGE_H_

#include <string>
#include <string_view>

namespace base {

/// Makes `name` (an iconv name such as CP936) the code page of the run. False,
/// with the reason in `error`, when the system does not know it; the code
/// page in force is then unchanged.
bool SetCodePage(const std::string& name, std::string* error);

/// ANSI bytes to UTF-16. Bytes that do not form a character become "?".
std::u16string AnsiToWide(std::string_view ansi);

/// UTF-16 to ANSI bytes. A character the code page cannot hold, or a lone
/// surrogate, becomes "?".
std::string WideToAnsi(std::u16string_view wide);

/// The same into `*ansi`, reusing its room: a walk that converts one value a
/// row allocates only when a value outgrows the ones before.
void WideToAnsi(std::u16string_view wide, std::string* ansi);

/// UTF-8 to ANSI bytes into `*ansi`, reusing its room: the result of
/// Utf8ToUtf16 (utf.h) and then WideToAnsi, but ASCII, by far the most common
/// text, is copied as it is, with no conversion at all.
void Utf8ToAnsi(std::string_view utf8, std::string* ansi);

/// The longest start of `ansi` of at most `limit` bytes that ends between
/// two characters of the code page, so that a text cut there never ends in
/// the lead byte of a double-byte character (GBK's, Big5's) or inside a UTF-8
/// sequence. Bytes that form no character are taken one at a time.
size_t CharacterCut(std::string_view ansi, size_t limit);

/// Text typed by a user (in the character set of the locale that LC_ALL,
/// LC_CTYPE or LANG names) as bytes of the run's code page, converted
/// strictly: false, with the reason in `error`, for bytes that are no text of
/// the locale's character set or a character the code page cannot hold (a
/// login must not turn into another by a "?"). In the C locale, and on
/// Windows, the bytes are taken as they stand, already in the code page.
bool LocaleTextToAnsi(const std::string& text, std::string* ansi, std::string* error);

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_CODE_PAGE_H_
