// Every line the tool prints about a run, from one table: which stream it
// goes to and its words. The generators give notes and an outcome
// (job/outcome.h); the entry prints them here.
#ifndef HOSTCFG_APP_MESSAGES_H_
#define HOSTCFG_APP_MESSAGES_H_

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "job/outcome.h"

namespace app {

enum class Message {
  // The entry's own lines.
  kFatal,             // the platform cannot start
  kFatalReason,       // why (the detail is the line)
  kSettingsUnread,    // why: deploy.cfg has no [Deployment] section (the detail: the path and that)
  kUnknownSetting,    // a deploy.cfg key the tool does not read (the detail: where)
  kUnknownSection,    // a deploy.cfg section other than [Deployment] (the detail: where)
  kRepeatedSetting,   // a deploy.cfg key given twice (the detail: where, and which is used)
  kRepeatedSection,   // a second [Deployment] header (the detail: where, and which is read)
  kMalformedLine,     // a deploy.cfg line that is no key=value (the detail: where, the line)
  kShortCommandLine,  // too few arguments
  kUnknownOption,     // an option before the mode that the tool does not know
  kMisplacedOption,   // an argument after the mode that starts with a dash
  kProxyFolderMissing,  // modes 2 and 3: ProxyFolder names no folder (the detail: its path)
  kOutOfMemory,
  kDbNotice,      // a notice of the database layer (the detail is the line)
  kEncoded,       // --encode's answer (the detail is the line)
  kEncodeFailed,  // --encode cannot encode the value (the detail says why)
  // Notes, printed as the run makes them.
  kQuery,
  kSettingsUnreadable,
  kSkippedRow,  // the detail: "<field> <why>[: "<value>"][ (vpsBindID <id>)]"
  // How a run ended.
  kWritten1,
  kWritten2,
  kWritten3,
  kBadPeerAddress,
  kRunLocked,
  kRunLockFailed,
  kFilterTemplateUnreadable,
  kProxyTemplateUnreadable,
  kCannotConnect,
  kQueryFailed,
  kFilterNotWritten,
  kProxyNotWritten,
  kDomainListNotWritten,
  kRefusedOutput,  // follows a create failure caused by an untrusted link
  kWriteFailed,    // follows any other create failure: the path and the reason
  kCheckFailed,
  kRunLockLost,
  kShrinkRefused,    // the detail: "<gone> of the <current> domains of <output> would go
                     // (MaxShrinkPercent=<P>)"
  kShrinkUncounted,  // the detail: why the current names cannot be read
  kReloadFailed,
  kRolledBack,       // the detail: "<why>; the outputs in place are those of <when>"
  kProxyDown,        // the detail: why the proxy counts as not running
  kOddReloadMarker,  // the detail: "<path> is <what>, not a regular file"
  // A dry run that finds an earlier run's failed reload still pending (the
  // detail: the marker), before the diffs.
  kReloadPending,
  // First line of a run merged into another run of a burst (the detail:
  // "the rows were read by the run with pid N"); that run's lines follow.
  kMerged,
  // A dry run's last line, after the diffs.
  kWouldChange,  // the detail: the outputs that would change, ", " between them
  kNoChange,
  // After the run's lines: its report or metrics file could not be written
  // (the detail: "<path>: <why>").
  kReportFailed,
  kMetricsFailed,
  kEnd,  // not a message: each one above has its row in the table
};

/// Prints `message` with `detail` as the table says, as one line, at once.
void PrintMessage(Message message, std::string_view detail = {});

/// The line PrintMessage prints, without printing it (for a log).
std::string MessageText(Message message, std::string_view detail = {});

/// The first line PrintOutcome prints: the result word, or the line that
/// says why the run failed.
std::string ResultText(const job::Outcome& outcome);

/// Appends a skipped row's vpsBindID as its line shows it: an integer, or a
/// text that spells a number ("12.5"), bare; any other text quoted and
/// escaped as values are; NULL (or an empty text) as NULL, a value that
/// could not be read as unreadable; nothing without the column.
void AppendRowId(const job::RowId& id, std::string* out);

/// Prints a run's note.
void PrintNote(const job::Note& note);

/// The lines of a run's outcome, in order: its result word or failure line,
/// what goes with it, and a failed reload.
std::vector<std::pair<Message, std::string>> OutcomeLines(const job::Outcome& outcome);

/// Prints the lines of OutcomeLines. After a dry run that would have ended
/// well, then the diff of each output that would change (as its bytes are,
/// on standard output; before them, when an earlier reload failed and is
/// still pending, one line that says so) and one line: "Would change: ..." or "No change".
void PrintOutcome(const job::Outcome& outcome);

/// Prints a notice of the database layer: "<caption>: <message>", a CR LF in
/// the message turned into a blank.
void PrintDbNotice(std::string_view caption, std::string_view message);

/// The NoteSink of a run the entry prints.
class PrintingNotes final : public job::NoteSink {
 public:
  void Take(const job::Note& note) override { PrintNote(note); }
};

}  // namespace app

#endif  // HOSTCFG_APP_MESSAGES_H_
