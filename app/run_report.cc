/*
 * Writes a run's record as JSON straight into one string, front to back, with no tree in between.
 * RunReportJson fixes the order of the fields, JsonOut puts in the commas, and the helpers write
 * the nested parts through the same JsonOut. Nothing checks that brackets match, so each Open
 * needs its Close, in one case in another function. A null outcome still yields the same top-level
 * keys, with zeros, nulls or empty lists as their values.
 */
#include "app/run_report.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "app/json_text.h"
#include "job/diagnostics.h"

namespace app {

namespace {

// A report is a few KB for most runs; the skipped rows make the rest.
class JsonOut {
 public:
  // Holds a reference to the string, which must outlive this object.
  explicit JsonOut(std::string* out) : out_(*out) {}

  // The key goes in unescaped, so it has to be a plain literal without quotes, backslashes or
  // control bytes.
  void Key(const char* key) {
    Separate();
    out_.push_back('"');
    out_.append(key);
    out_.append("\": ");
    after_key_ = true;  // the value follows the key without a comma
  }
  // The caller says where the bytes come from: row values, reasons and printed lines are passed as
  // kCodePage; host, peer and paths as kUtf8.
  void Text(std::string_view text, TextOrigin origin) {
    Separate();
    AppendJsonString(text, origin, &out_);
  }
  // The text must already be valid JSON, quotes included if it is a string, as nothing is escaped
  // here.
  void Raw(const std::string& text) {
    Separate();
    out_.append(text);
  }
  void Number(uint64_t value) { Raw(std::to_string(value)); }
  void Number(int value) { Raw(std::to_string(value)); }
  void Seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value < 0 ? 0.0 : value);
    Raw(text);
  }
  void Bool(bool value) { Raw(value ? "true" : "false"); }
  void Null() { Raw("null"); }
  void Open(char bracket) {
    Separate();
    out_.push_back(bracket);
    // Set after Separate, which clears it, so that the first item inside gets no comma.
    first_ = true;
  }
  void Close(char bracket) {
    out_.push_back(bracket);
    // One flag serves every depth: whatever was just closed is itself an item of the level around
    // it, so the next item there needs a comma, even after an empty list.
    first_ = false;
  }

 private:
  // Called before each key, value and opening bracket. For {"format": 1, "mode": 2 the brace
  // leaves first_ true, so the first key gets no comma; the 1 finds after_key_ set and gets none
  // either; the second key finds both flags clear and writes ", ".
  void Separate() {
    if (after_key_) {
      after_key_ = false;
      first_ = false;
      return;
    }
    if (!first_) out_.append(", ");
    first_ = false;
  }

  std::string& out_;
  bool first_ = true;
  bool after_key_ = false;
};

const char* StepState(const job::StepOutcome& step) {
  switch (step.state) {
    case job::StepOutcome::State::kNotRun:
      return "not_run";
    case job::StepOutcome::State::kPassed:
      return "passed";
    case job::StepOutcome::State::kFailed:
      return "failed";
  }
  return "not_run";
}

// These words are part of the report's format. The log line has its own table with other
// spellings, such as "changed" for kReplaced, so a change here does not reach it.
const char* OutputState(job::OutputChange::State state) {
  switch (state) {
    case job::OutputChange::State::kUntouched:
      return "untouched";
    case job::OutputChange::State::kReplaced:
      return "replaced";
    case job::OutputChange::State::kUnchanged:
      return "unchanged";
    case job::OutputChange::State::kWouldReplace:
      return "would_change";
  }
  return "untouched";
}

const char* IdState(job::RowId::State state) {
  switch (state) {
    case job::RowId::State::kNoColumn:
      return "none";
    case job::RowId::State::kNumber:
      return "number";
    case job::RowId::State::kText:
      return "text";
    case job::RowId::State::kNull:
      return "null";
    case job::RowId::State::kUnreadable:
      return "unreadable";
  }
  return "none";
}

// Leaves its object open so that the caller can add fields of its own: RunReportJson closes
// "check" at once, but puts "pending" into "reload" first.
void Step(JsonOut& json, const char* key, const job::StepOutcome& step) {
  json.Key(key);
  json.Open('{');
  json.Key("state");
  json.Raw(std::string("\"") + StepState(step) + "\"");
  json.Key("reason");
  if (step.state == job::StepOutcome::State::kFailed) {
    json.Text(step.reason, TextOrigin::kCodePage);
  } else {
    json.Null();
  }
}

void SkippedRowObject(JsonOut& json, const SkippedRowEntry& row) {
  json.Open('{');
  json.Key("field");
  json.Text(row.field, TextOrigin::kUtf8);
  json.Key("reason");
  json.Text(row.reason, TextOrigin::kCodePage);
  // As the line shows it between its quotes: control bytes and backslashes
  // escaped, cut where the line cuts it.
  json.Key("value");
  // Escaped twice: a tab becomes \x09 here, and the JSON string then doubles that backslash. A
  // reader who decodes the JSON gets the text of the printed line.
  json.Text(job::EscapeControlBytes(row.value), TextOrigin::kCodePage);
  json.Key("value_bytes");
  json.Number(row.value_bytes);
  json.Key("value_shortened");
  // Compares the stored bytes before escaping, as value_bytes counts those too; the escaped text
  // can be longer than the whole value.
  json.Bool(row.value.size() < row.value_bytes);
  json.Key("id");
  switch (row.id.state) {
    case job::RowId::State::kNumber:
      // The number goes out in quotes, as "42", so that an id is a string whether it was read as a
      // number or as text. The states without either give null, and id_state tells them apart.
      json.Raw("\"" + std::to_string(row.id.number) + "\"");
      break;
    case job::RowId::State::kText:
      json.Text(job::EscapeControlBytes(row.id.text), TextOrigin::kCodePage);
      break;
    default:
      json.Null();
      break;
  }
  json.Key("id_state");
  json.Raw(std::string("\"") + IdState(row.id.state) + "\"");
  // The one optional key of a row: it appears only when the id's text was cut.
  if (row.id.state == job::RowId::State::kText && row.id.text.size() < row.id_bytes) {
    json.Key("id_bytes");
    json.Number(row.id_bytes);
  }
  json.Close('}');
}

void SkippedRowList(JsonOut& json, const RunRecord& record) {
  json.Key("skipped_rows");
  json.Open('{');
  json.Key("total");
  json.Number(record.skipped != nullptr ? record.skipped->total() : uint64_t{0});
  json.Key("listed");
  // The cast picks the uint64_t overload of Number; size_t is a different type on some platforms,
  // where the call would be ambiguous.
  json.Number(static_cast<uint64_t>(record.skipped != nullptr ? record.skipped->kept().size() : 0));
  json.Key("id_column");
  json.Bool(record.skipped != nullptr && record.skipped->id_column());
  json.Key("rows");
  json.Open('[');
  if (record.skipped != nullptr) {
    for (const SkippedRowEntry& row : record.skipped->kept()) SkippedRowObject(json, row);
  }
  json.Close(']');
  json.Close('}');
}

}  // namespace

std::string IsoTime(double seconds) {
  // Written as a negation so that NaN, which fails every comparison, becomes 0 along with negative
  // times.
  if (!(seconds >= 0)) seconds = 0;
  const std::time_t whole = static_cast<std::time_t>(seconds);
  // Rounded, since a double may hold .123 as slightly less and a plain cast would give 122.
  // Rounding can also reach 1000, as for 1.9996, which the limit below turns into 999 instead of a
  // fourth digit; the second is not carried.
  int millis = static_cast<int>(std::lround((seconds - static_cast<double>(whole)) * 1000));
  if (millis < 0) millis = 0;
  if (millis > 999) millis = 999;
  // gmtime returns a shared buffer that a later call may overwrite, so its fields are formatted
  // right away.
  const std::tm* utc = std::gmtime(&whole);
  if (utc == nullptr) return "1970-01-01T00:00:00.000Z";
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc->tm_year + 1900,
                utc->tm_mon + 1, utc->tm_mday, utc->tm_hour, utc->tm_min, utc->tm_sec, millis);
  return text;
}

std::string RunReportJson(const RunRecord& record) {
  std::string out;
  JsonOut json(&out);
  const job::Outcome* outcome = record.outcome;
  json.Open('{');
  json.Key("format");
  json.Number(1);
  json.Key("mode");
  json.Number(record.mode);
  json.Key("host");
  // An empty host is null only when the run ended early; with an outcome it is written as the
  // empty string it was.
  if (outcome != nullptr || !record.host.empty()) {
    json.Text(record.host, TextOrigin::kUtf8);
  } else {
    json.Null();
  }
  json.Key("peer");
  if (record.mode == 3 && outcome != nullptr) {
    json.Text(record.peer, TextOrigin::kUtf8);
  } else {
    json.Null();
  }
  json.Key("dry_run");
  json.Bool(record.dry_run);
  json.Key("merged");
  json.Bool(record.merged);
  json.Key("start_time");
  json.Text(IsoTime(record.start_time), TextOrigin::kUtf8);
  json.Key("duration_seconds");
  json.Seconds(record.duration);
  json.Key("result");
  json.Text(ResultName(record), TextOrigin::kUtf8);
  json.Key("lines");
  json.Open('[');
  for (const std::string& line : record.lines) json.Text(line, TextOrigin::kCodePage);
  json.Close(']');
  json.Key("exit_status");
  json.Number(record.exit_status);
  json.Key("rows");
  json.Open('{');
  json.Key("read");
  json.Number(outcome != nullptr ? outcome->rows_read : uint64_t{0});
  json.Key("kept");
  json.Number(outcome != nullptr ? outcome->rows_kept : uint64_t{0});
  json.Key("skipped");
  json.Number(outcome != nullptr ? outcome->rows_skipped : uint64_t{0});
  json.Close('}');
  json.Key("peers");
  // Mode 1 gives null, not 0, so that "does not apply" differs from "none found".
  if (outcome != nullptr && record.mode != 1) {
    json.Number(outcome->peers);
  } else {
    json.Null();
  }
  SkippedRowList(json, record);
  json.Key("outputs");
  json.Open('[');
  if (outcome != nullptr) {
    for (const job::OutputChange& output : outcome->outputs) {
      json.Open('{');
      json.Key("path");
      json.Text(output.path, TextOrigin::kUtf8);
      json.Key("state");
      json.Raw(std::string("\"") + OutputState(output.state) + "\"");
      json.Close('}');
    }
  }
  json.Close(']');
  // Stands in for both steps when there is no outcome.
  const job::StepOutcome not_run;
  Step(json, "check", outcome != nullptr ? outcome->check : not_run);
  json.Close('}');
  Step(json, "reload", outcome != nullptr ? outcome->reload : not_run);
  json.Key("pending");
  if (outcome != nullptr && !outcome->reload_pending.empty()) {
    json.Text(outcome->reload_pending, TextOrigin::kUtf8);
  } else {
    json.Null();
  }
  json.Close('}');
  json.Close('}');
  out.push_back('\n');
  return out;
}

}  // namespace app
