// What a generator run gives its caller instead of printing: the lines it
// notes while it goes (handed to a NoteSink at once, so that a long walk's
// skipped rows are never held), and at its end one Outcome that says how the
// run ended and what it did. The entry turns both into the printed lines
// through one table of messages.
//
//   PrintingNotes notes;                         // the entry's sink
//   job::Outcome outcome = GenerateProxyConfig(2, host, "", notes);
//   PrintOutcome(outcome);
#ifndef HOSTCFG_JOB_OUTCOME_H_
#define HOSTCFG_JOB_OUTCOME_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace job {

/// How a run ended. Every value but kWritten means the outputs were not all
/// put in place; which were is told by the value itself.
enum class RunResult {
  kWritten,               // the outputs are in place (the OK_<mode> word)
  kBadPeerAddress,        // the mode 3 peer failed the address test; nothing read
  kRunLocked,             // another run held the folder past RunLockWait
  kRunLockFailed,         // the run lock could not be taken at all
  kTemplateUnreadable,    // the template cannot be read; nothing written
  kCannotConnect,         // the database login failed; nothing written
  kQueryFailed,           // the query or the walk over its rows failed; nothing written
  kOutputNotWritten,      // the main output cannot be written; nothing replaced
  kDomainListNotWritten,  // squid.conf is in place, domain.list is not
  kCheckFailed,           // the check refused the staged squid.conf; nothing replaced
  kRunLockLost,           // the lock file was removed while the run held it; nothing replaced
  kShrinkRefused,         // too many of the current names would go (`shrink`); nothing replaced
  kShrinkUncounted,       // the current names cannot be read to count them; nothing replaced
};

/// What the command line asks of a run, beside its mode and arguments.
struct RunOptions {
  /// Everything but replacing the outputs and reloading: the outcome's
  /// outputs carry the diff of each against its current file.
  bool dry_run = false;
  /// This run is let through the shrink guard.
  bool allow_shrink = false;
};

/// The counts behind a refusal of the shrink guard.
struct ShrinkCount {
  std::string output;          // the output the names were read from, as the run names it
  uint64_t current_names = 0;  // its distinct names
  uint64_t gone_names = 0;     // of them, those the new outputs do not have
  int max_shrink_percent = 100;
};

/// The vpsBindID of the row a note is about, as it was read, for the
/// platform to find the binding by.
struct RowId {
  enum class State : uint8_t {
    kNoColumn,    // the result has no such column (or the note is about no row)
    kNumber,      // `number`: an integer column's value
    kText,        // `text`: any other value's text as read (a decimal, a REAL, a text)
    kNull,        // NULL, or a text that is empty
    kUnreadable,  // the value could not be read
  };
  State state = State::kNoColumn;
  int64_t number = 0;
  std::string text;
};

/// A line a run notes while it goes, before it knows how it ends.
struct Note {
  enum class Kind {
    kQuery,               // `text`: the statement as the operator reads it
    kSettingsUnreadable,  // `text`: "<path>: <why>", the fallback login follows
    kSkippedRow,          // a row left out: `field`, `text` (why) and `value`
    kOddReloadMarker,     // `text`: "<path> is <what>, not a regular file"
  };
  Note(Kind kind, std::string text, const char* field = "", std::string value = std::string())
      : kind(kind), text(std::move(text)), field(field), value(std::move(value)) {}

  Kind kind;
  std::string text;
  const char* field;
  std::string value;  // as read, not yet escaped; empty: not shown
  RowId id;           // kSkippedRow: the row's vpsBindID
};

/// Where a run hands its notes, in the order it makes them.
class NoteSink {
 public:
  virtual ~NoteSink() = default;
  virtual void Take(const Note& note) = 0;
};

/// A NoteSink that drops every note.
class DiscardNotes final : public NoteSink {
 public:
  void Take(const Note&) override {}
};

/// One helper command of the run (the check, the reload).
struct StepOutcome {
  enum class State { kNotRun, kPassed, kFailed };
  State state = State::kNotRun;
  std::string reason;  // why it failed, one line
};

/// One output and what the run did to it.
struct OutputChange {
  enum class State {
    kUntouched,     // not replaced by this run
    kReplaced,      // replaced by this run's text
    kUnchanged,     // this run's text is what was there already
    kWouldReplace,  // a dry run: this run's text differs; not replaced
  };
  std::string path;
  State state = State::kUntouched;
  /// A dry run's unified diff of the output against its current file, in
  /// the output's own bytes; empty when unchanged.
  std::string diff = {};
};

struct Outcome {
  int mode = 0;
  RunResult result = RunResult::kWritten;
  /// The failure's detail, already on one line and escaped: what follows the
  /// failure's word ("Cannot Connect Database: <reason>"); may be empty.
  std::string reason;
  /// For kOutputNotWritten and kDomainListNotWritten: true when the output
  /// was refused (an untrusted link in its place) rather than failed.
  bool output_refused = false;

  /// The rows the walk went over, those that made lines, and those left out.
  uint64_t rows_read = 0;
  uint64_t rows_kept = 0;
  uint64_t rows_skipped = 0;
  /// The peers the proxy configuration declares (modes 2 and 3).
  uint64_t peers = 0;

  /// Every output of the mode, in the order they are put in place.
  std::vector<OutputChange> outputs;
  StepOutcome check;
  /// The reload, and with it the verify: kFailed when the proxy may not
  /// serve the outputs as this run left them. Its reason is the Reload
  /// Failed line's, empty when the lines below tell it all.
  StepOutcome reload;
  /// The verify of the last reload (ProxyVerify), once it ran.
  StepOutcome verify;
  /// The last verified pair was put back after the reload or the verify
  /// failed: "<why>; the outputs in place are those of <when>". Empty
  /// otherwise.
  std::string rolled_back;
  /// The verify found the proxy not running at all: why, and that the pair
  /// in place waits for its next start. Empty otherwise.
  std::string proxy_down;
  /// The marker of a reload still to be done, when there is one: an earlier
  /// reload failed and its marker is in the output folder (a dry run, which
  /// leaves it), or this run's reload failed and left it. The next run then
  /// reloads, whether or not the outputs change. Empty otherwise.
  std::string reload_pending;
  /// For kShrinkRefused.
  ShrinkCount shrink;
  /// The run was a dry run: nothing was replaced or reloaded.
  bool dry_run = false;
  /// The run did not read the rows itself: it ended with the outcome of
  /// another run it was merged into.
  bool merged = false;

  bool written() const { return result == RunResult::kWritten; }
};

}  // namespace job

#endif  // HOSTCFG_JOB_OUTCOME_H_
