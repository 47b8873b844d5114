// Paths between the tool's narrow strings and the wide-character file API on
// Windows. The narrow form is the system's ANSI code page, the one the C
// library's fopen reads, so a path the tool builds opens the same file
// through either API.
#ifndef HOSTCFG_OS_SYSTEM_WINDOWS_TEXT_H_
#define HOSTCFG_OS_SYSTEM_WINDOWS_TEXT_H_

#include <string>

namespace base {

/// `narrow` in the ANSI code page, as wide characters. Bytes that form no
/// character are refused: false, and `wide` unchanged.
bool SystemNarrowToWide(const std::string& narrow, std::wstring* wide);

/// `wide` in the ANSI code page. A character the code page cannot hold would
/// name another file, so it is refused: false, and `narrow` unchanged.
bool WideToSystemNarrow(const std::wstring& wide, std::string* narrow);

/// The system's text for an error code, on one line.
std::string SystemErrorText(unsigned long code);

}  // namespace base

#endif  // HOSTCFG_OS_SYSTEM_WINDOWS_TEXT_H_
