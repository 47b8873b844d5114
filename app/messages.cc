#include "app/messages.h"

#include <array>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "job/diagnostics.h"
#include "job/unified_diff.h"
#include "os/console/console.h"

namespace app {

namespace {

enum class Stream { kOut, kErr };

// How the detail goes into the line.
enum class Form {
  kWord,         // the words alone
  kDetail,       // "<words>: <detail>"
  kDetailIfAny,  // the same, or the words alone for an empty detail
  kDetailOnly,   // the detail is the whole line
};

// One message's wording. RowOf indexes the rows by `message`, so their order in the table does not
// matter, but each message needs exactly one row.
struct Row {
  Message message;
  Stream stream;
  Form form;
  const char* words;
  // Used by the forms kDetail and kDetailIfAny only; a tail on a kWord or kDetailOnly row would
  // not be printed.
  const char* tail = "";  // after the detail
};

// The read failures are GBK text: 模板文件读取失败1! and 模板文件读取失败!.
constexpr Row kTable[] = {
    {Message::kFatal, Stream::kErr, Form::kWord, "Fatal Error: MFC initialization failed"},
    {Message::kFatalReason, Stream::kErr, Form::kDetailOnly, ""},
    {Message::kSettingsUnread, Stream::kErr, Form::kDetail, "Settings Unread"},
    {Message::kUnknownSetting, Stream::kErr, Form::kDetail, "Unknown Setting"},
    {Message::kUnknownSection, Stream::kErr, Form::kDetail, "Unknown Section"},
    {Message::kRepeatedSetting, Stream::kErr, Form::kDetail, "Repeated Setting"},
    {Message::kRepeatedSection, Stream::kErr, Form::kDetail, "Repeated Section"},
    {Message::kMalformedLine, Stream::kErr, Form::kDetail, "Malformed Line"},
    {Message::kShortCommandLine, Stream::kErr, Form::kWord, "Not Enough Para!"},
    {Message::kUnknownOption, Stream::kErr, Form::kDetail, "Unknown Option"},
    {Message::kMisplacedOption, Stream::kErr, Form::kDetail, "Misplaced Option",
     " (options go before the mode)"},
    {Message::kProxyFolderMissing, Stream::kErr, Form::kDetail, "Proxy Folder Missing"},
    {Message::kOutOfMemory, Stream::kErr, Form::kWord,
     "Out Of Memory: the run was stopped; no output was replaced"},
    {Message::kDbNotice, Stream::kErr, Form::kDetailOnly, ""},
    {Message::kEncoded, Stream::kOut, Form::kDetailOnly, ""},
    {Message::kEncodeFailed, Stream::kErr, Form::kDetail, "Encode Failed"},
    {Message::kQuery, Stream::kOut, Form::kDetailOnly, ""},
    {Message::kSettingsUnreadable, Stream::kErr, Form::kDetail, "Settings Unreadable",
     "; the fallback login is used"},
    {Message::kSkippedRow, Stream::kErr, Form::kDetail, "Skipped Row"},
    {Message::kWritten1, Stream::kOut, Form::kWord, "OK_1"},
    {Message::kWritten2, Stream::kOut, Form::kWord, "OK_2"},
    {Message::kWritten3, Stream::kOut, Form::kWord, "OK_3"},
    {Message::kBadPeerAddress, Stream::kErr, Form::kDetail, "Bad Peer Address"},
    {Message::kRunLocked, Stream::kErr, Form::kDetail, "Run Locked"},
    {Message::kRunLockFailed, Stream::kErr, Form::kDetail, "Run Lock Failed"},
    {Message::kFilterTemplateUnreadable, Stream::kErr, Form::kWord,
     "\xC4\xA3\xB0\xE5\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC"
     "1!"},
    {Message::kProxyTemplateUnreadable, Stream::kErr, Form::kWord,
     "\xC4\xA3\xB0\xE5\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC!"},
    {Message::kCannotConnect, Stream::kErr, Form::kDetailIfAny, "Cannot Connect Database"},
    {Message::kQueryFailed, Stream::kErr, Form::kDetailIfAny, "Query Failed"},
    {Message::kFilterNotWritten, Stream::kOut, Form::kWord, "CANNOT CreateFile"},
    {Message::kProxyNotWritten, Stream::kOut, Form::kWord, "Cannot Create File"},
    {Message::kDomainListNotWritten, Stream::kOut, Form::kWord, "Cannot Create File 3"},
    {Message::kRefusedOutput, Stream::kErr, Form::kDetail, "Refused Output"},
    {Message::kWriteFailed, Stream::kErr, Form::kDetail, "Write Failed"},
    {Message::kCheckFailed, Stream::kErr, Form::kDetail, "Check Failed"},
    {Message::kRunLockLost, Stream::kErr, Form::kDetail, "Run Lock Lost"},
    {Message::kShrinkRefused, Stream::kErr, Form::kDetail, "Shrink Refused",
     "; nothing was written"},
    {Message::kShrinkUncounted, Stream::kErr, Form::kDetail, "Shrink Check Failed",
     "; nothing was written"},
    {Message::kWouldChange, Stream::kOut, Form::kDetail, "Would change"},
    {Message::kNoChange, Stream::kOut, Form::kWord, "No change"},
    {Message::kReloadFailed, Stream::kErr, Form::kDetail, "Reload Failed"},
    {Message::kRolledBack, Stream::kErr, Form::kDetail, "Rolled Back"},
    {Message::kProxyDown, Stream::kErr, Form::kDetail, "Proxy Down"},
    {Message::kOddReloadMarker, Stream::kErr, Form::kDetail, "Odd Reload Marker",
     "; it counts as a pending reload"},
    {Message::kReloadPending, Stream::kOut, Form::kDetail, "Reload Pending",
     " (an earlier ProxyReload failed; the next run reloads, changed or not)"},
    {Message::kReportFailed, Stream::kErr, Form::kDetail, "Report Failed"},
    {Message::kMetricsFailed, Stream::kErr, Form::kDetail, "Metrics Failed"},
    {Message::kMerged, Stream::kErr, Form::kDetail, "Merged"},
};

// Finds the row through an index that the first call builds. The initialization of a local static
// is thread-safe, and the pointers stay valid because kTable lives as long as the program.
// `message` must be below kEnd: kEnd is the size of the array, so using it as an index would read
// past the end.
const Row& RowOf(Message message) {
  // The table by message, made once: a run may print thousands of lines.
  static const std::array<const Row*, static_cast<size_t>(Message::kEnd)> kByMessage = [] {
    std::array<const Row*, static_cast<size_t>(Message::kEnd)> rows;
    rows.fill(&kTable[0]);  // for a message without a row: none has (messages_test.cc)
    // Were a message listed twice, its later row would win.
    for (const Row& row : kTable) rows[static_cast<size_t>(row.message)] = &row;
    return rows;
  }();
  return *kByMessage[static_cast<size_t>(message)];
}

// MessageText's line, appended to `line`.
void AppendMessageText(const Row& row, std::string_view detail, std::string* line) {
  switch (row.form) {
    case Form::kWord:
      line->append(row.words);
      break;
    case Form::kDetail:
      // The detail is appended by pointer and length because a string_view need not end in a null
      // byte. The colon is written even for an empty detail, so kCheckFailed then gives "Check
      // Failed: ".
      line->append(row.words).append(": ").append(detail.data(), detail.size()).append(row.tail);
      break;
    case Form::kDetailIfAny:
      line->append(row.words);
      // The colon belongs to the detail here: "Query Failed" alone, or "Query Failed: why" with
      // the detail "why".
      if (!detail.empty()) line->append(": ").append(detail.data(), detail.size());
      line->append(row.tail);
      break;
    case Form::kDetailOnly:
      line->append(detail.data(), detail.size());
      break;
  }
}

// The line of a run's result, by mode where the words differ.
Message ResultMessage(const job::Outcome& outcome) {
  // Mode 1 writes the filter file and has its own wording for success, an unreadable template and
  // an unwritten output; the other results read the same in each mode.
  const bool filter = outcome.mode == 1;
  // The switch has no default, so a compiler that checks enum switches can point out a result
  // added without a case.
  switch (outcome.result) {
    case job::RunResult::kWritten:
      return filter              ? Message::kWritten1
             : outcome.mode == 3 ? Message::kWritten3
                                 : Message::kWritten2;
    case job::RunResult::kBadPeerAddress:
      return Message::kBadPeerAddress;
    case job::RunResult::kRunLocked:
      return Message::kRunLocked;
    case job::RunResult::kRunLockFailed:
      return Message::kRunLockFailed;
    case job::RunResult::kTemplateUnreadable:
      return filter ? Message::kFilterTemplateUnreadable : Message::kProxyTemplateUnreadable;
    case job::RunResult::kCannotConnect:
      return Message::kCannotConnect;
    case job::RunResult::kQueryFailed:
      return Message::kQueryFailed;
    case job::RunResult::kOutputNotWritten:
      return filter ? Message::kFilterNotWritten : Message::kProxyNotWritten;
    case job::RunResult::kDomainListNotWritten:
      return Message::kDomainListNotWritten;
    case job::RunResult::kCheckFailed:
      return Message::kCheckFailed;
    case job::RunResult::kRunLockLost:
      return Message::kRunLockLost;
    case job::RunResult::kShrinkRefused:
      return Message::kShrinkRefused;
    case job::RunResult::kShrinkUncounted:
      return Message::kShrinkUncounted;
  }
  // Reached only for a value outside the cases above; such a run is then reported as a failure,
  // not as written.
  return Message::kQueryFailed;
}

}  // namespace

std::string MessageText(Message message, std::string_view detail) {
  std::string line;
  AppendMessageText(RowOf(message), detail, &line);
  return line;
}

void PrintMessage(Message message, std::string_view detail) {
  // Made in a buffer kept from line to line.
  thread_local std::string line;
  // Clearing keeps the capacity, so later lines seldom allocate. The buffer is per thread, so
  // threads do not write into each other's line.
  line.clear();
  const Row& row = RowOf(message);
  AppendMessageText(row, detail, &line);
  base::PrintLine(row.stream == Stream::kOut ? stdout : stderr, line);
}

namespace {

// A number's text as a SQL column gives it: an optional sign, digits with an
// optional fraction, an optional exponent ("42", "12.00000000", "-0.5",
// "1e+20"). Such an id is shown bare; any other text is quoted.
bool IsNumberText(std::string_view text) {
  size_t i = 0;
  auto digits = [&] {
    const size_t from = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    return i - from;
  };
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  size_t count = digits();
  if (i < text.size() && text[i] == '.') {
    ++i;
    count += digits();
  }
  if (count == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    if (digits() == 0) return false;
  }
  return i == text.size();
}

}  // namespace

void AppendRowId(const job::RowId& id, std::string* out) {
  switch (id.state) {
    case job::RowId::State::kNoColumn:
      return;
    case job::RowId::State::kNumber:
      out->append(std::to_string(id.number));
      return;
    case job::RowId::State::kText:
      if (id.text.size() <= job::kShownValueBytes && IsNumberText(id.text)) {
        out->append(id.text);
      } else {
        job::AppendQuotedValue(id.text, '"', out);
      }
      return;
    case job::RowId::State::kNull:
      out->append("NULL");
      return;
    case job::RowId::State::kUnreadable:
      out->append("unreadable");
      return;
  }
}

std::string ResultText(const job::Outcome& outcome) {
  return MessageText(ResultMessage(outcome), outcome.reason);
}

void PrintNote(const job::Note& note) {
  switch (note.kind) {
    case job::Note::Kind::kQuery:
      PrintMessage(Message::kQuery, note.text);
      return;
    case job::Note::Kind::kSettingsUnreadable:
      PrintMessage(Message::kSettingsUnreadable, note.text);
      return;
    case job::Note::Kind::kOddReloadMarker:
      PrintMessage(Message::kOddReloadMarker, note.text);
      return;
    case job::Note::Kind::kSkippedRow: {
      // "<field> <why>[: <quoted value>]", made in a buffer kept from line
      // to line: a large result may skip thousands of rows.
      thread_local std::string detail;
      detail.assign(note.field).append(" ").append(note.text);
      if (!note.value.empty()) {
        detail.append(": ");
        job::AppendQuotedValue(note.value, '"', &detail);
      }
      if (note.id.state != job::RowId::State::kNoColumn) {
        detail.append(" (vpsBindID ");
        AppendRowId(note.id, &detail);
        detail.append(")");
      }
      PrintMessage(Message::kSkippedRow, detail);
      return;
    }
  }
}

namespace {

// The diffs of a dry run and its last line. A diff is many lines in the
// output's own bytes: it is written as it stands and flushed once.
void PrintDryRun(const job::Outcome& outcome) {
  // A non-empty marker means an earlier reload is still owed. Its text is escaped because a
  // control byte in it could split the line.
  if (!outcome.reload_pending.empty()) {
    PrintMessage(Message::kReloadPending, job::EscapeControlBytes(outcome.reload_pending));
  }
  std::string changed;
  for (const job::OutputChange& output : outcome.outputs) {
    if (output.state != job::OutputChange::State::kWouldReplace) continue;
    // Written by length, so a null byte in the diff does not cut it short, and no newline is
    // added.
    std::fwrite(output.diff.data(), 1, output.diff.size(), stdout);
    std::fflush(stdout);
    // The separator goes before each name but the first, so two changed outputs read "a, b" with
    // nothing trailing.
    if (!changed.empty()) changed += ", ";
    changed += job::OutputName(output.path);
  }
  // No name was collected, so no output was in the state kWouldReplace.
  if (changed.empty()) {
    PrintMessage(Message::kNoChange);
  } else {
    PrintMessage(Message::kWouldChange, changed);
  }
}

}  // namespace

std::vector<std::pair<Message, std::string>> OutcomeLines(const job::Outcome& outcome) {
  std::vector<std::pair<Message, std::string>> lines;
  const Message message = ResultMessage(outcome);
  if (outcome.result == job::RunResult::kShrinkRefused) {
    lines.emplace_back(message, std::to_string(outcome.shrink.gone_names) + " of the " +
                                    std::to_string(outcome.shrink.current_names) + " domains of " +
                                    job::OutputName(outcome.shrink.output) +
                                    " would go (MaxShrinkPercent=" +
                                    std::to_string(outcome.shrink.max_shrink_percent) + ")");
  } else {
    lines.emplace_back(message, outcome.reason);
  }
  if (outcome.result == job::RunResult::kOutputNotWritten ||
      outcome.result == job::RunResult::kDomainListNotWritten) {
    if (outcome.output_refused) {
      lines.emplace_back(Message::kRefusedOutput, outcome.reason);
    } else if (!outcome.reason.empty()) {
      lines.emplace_back(Message::kWriteFailed, outcome.reason);
    }
  }
  if (outcome.reload.state == job::StepOutcome::State::kFailed) {
    if (!outcome.rolled_back.empty()) lines.emplace_back(Message::kRolledBack, outcome.rolled_back);
    if (!outcome.reload.reason.empty() ||
        (outcome.rolled_back.empty() && outcome.proxy_down.empty())) {
      lines.emplace_back(Message::kReloadFailed, outcome.reload.reason);
    }
    if (!outcome.proxy_down.empty()) lines.emplace_back(Message::kProxyDown, outcome.proxy_down);
  }
  return lines;
}

void PrintOutcome(const job::Outcome& outcome) {
  for (const auto& [message, detail] : OutcomeLines(outcome)) PrintMessage(message, detail);
  // The diffs follow the result lines; a dry run that failed prints only its failure.
  if (outcome.dry_run && outcome.written()) PrintDryRun(outcome);
}

void PrintDbNotice(std::string_view caption, std::string_view message) {
  std::string line(caption);
  line += ": ";
  for (size_t i = 0; i < message.size(); ++i) {
    // Only the pair CR LF becomes a blank: "one\r\ntwo" gives "one two", while a CR or LF on its
    // own is copied. The length test comes first, so a CR at the very end does not read past the
    // message.
    if (message[i] == '\r' && i + 1 < message.size() && message[i + 1] == '\n') {
      line += ' ';
      // Steps over the LF as well, so the pair gives one blank.
      ++i;
    } else {
      line += message[i];
    }
  }
  PrintMessage(Message::kDbNotice, line);
}

}  // namespace app
