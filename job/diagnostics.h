// The one-line details of a generator's database failures, and the escaping
// that keeps database text on one line. Nothing here prints.
#ifndef HOSTCFG_JOB_DIAGNOSTICS_H_
#define HOSTCFG_JOB_DIAGNOSTICS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "job/db_login.h"

namespace job {

/// True when `text` holds a byte below 0x20 or 0x7F: such a text would break
/// or add lines in a configuration file.
bool HasControlByte(std::string_view text);

/// `text` with control bytes written as \xNN and backslashes doubled.
std::string EscapeControlBytes(std::string_view text);

/// The most bytes a line shows of a value it echoes from the database or the
/// command line, once escaped: more than the longest host name (253), so a
/// name of any valid length is shown whole, a few escapes included.
constexpr size_t kShownValueBytes = 256;

/// How many bytes from the start of `text` a line shows: all of them when
/// their escaped form, `escaped_size` bytes for each byte, fits in
/// kShownValueBytes; otherwise the most that fit, the cut never falling
/// inside an escape or a character of the code page (a GBK double-byte
/// character, a UTF-8 sequence).
size_t ShownLength(std::string_view text, size_t (*escaped_size)(unsigned char));

/// What follows a value a line shows only the start of: "... (<N> bytes)",
/// N the whole value's length.
std::string ShortenedMark(size_t whole_bytes);

/// `text` between `quote`s, escaped by EscapeControlBytes, as a line shows
/// it: whole when short, else its start and the mark, as in
/// "\"aaaa\"... (5242880 bytes)".
std::string QuotedValue(std::string_view text, char quote = '"');

/// The same appended to `out`, for a line made in a buffer kept from line to
/// line.
void AppendQuotedValue(std::string_view text, char quote, std::string* out);

/// The first entry of `errors` on one line, control bytes escaped:
/// "<description> (SQLSTATE <state>, Native: <native error>)", such as
/// "Login failed for user 'web'. (SQLSTATE 28000, Native: 18456)"; the empty
/// text when the list is empty.
std::string FirstDiagnostic(const std::vector<db::ErrorEntry>& errors);

/// The detail of an output that could not be written: "<path>: <why>", from
/// the file error's `text`. A text of the form "<step> <path>: <why>" about
/// the output itself gives its reason alone ("./squid.conf: Is a directory");
/// any other text (a step on the folder or a staged file) follows the path
/// whole. Control bytes escaped.
std::string WriteFailureReason(const std::string& path, const std::string& text);

/// The detail of a database failure: the connection's first diagnostic.
std::string DatabaseFailureReason(CAdoConnection& connection);

/// The detail of "Cannot Connect Database": the connection's first
/// diagnostic and, when the fallback login was used, why, so that the
/// operator knows which file to write; "; " between them.
std::string ConnectFailureReason(CAdoConnection& connection, const LoginOrigin& origin);

/// The detail of "Query Failed": "the result has no column <name>" when the
/// generator asked `rows` for a field its result does not have, else the
/// connection's first diagnostic.
std::string QueryFailureReason(CAdoConnection& connection, const CAdoRecordset& rows);

}  // namespace job

#endif  // HOSTCFG_JOB_DIAGNOSTICS_H_
