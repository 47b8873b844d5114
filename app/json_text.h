// Texts of the tool as JSON strings, valid whatever bytes they hold. Texts
// from the database, and the lines the tool prints, are in the run's code
// page (CodePage): they are carried as the characters they are. Texts from
// the command line and paths are taken as UTF-8. Any byte that is not part
// of such a character is written as the four characters \xNN (in JSON
// "\\xNN"), as the printed lines write a control byte, so nothing is lost
// and the document always parses.
#ifndef HOSTCFG_APP_JSON_TEXT_H_
#define HOSTCFG_APP_JSON_TEXT_H_

#include <string>
#include <string_view>

namespace app {

/// Where a text's bytes come from, and so how they are read.
enum class TextOrigin {
  kCodePage,  // the database or a printed line: the run's code page
  kUtf8,      // the command line, a path
};

/// Appends `text` to `out` as a JSON string, quotes included.
void AppendJsonString(std::string_view text, TextOrigin origin, std::string* out);

/// `text` as UTF-8 (the rules above), without JSON's escapes: for a label
/// value of the metrics file, which escapes otherwise.
std::string AsUtf8(std::string_view text, TextOrigin origin);

}  // namespace app

#endif  // HOSTCFG_APP_JSON_TEXT_H_
