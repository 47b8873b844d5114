#include "app/run_metrics.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>
#include <vector>

#include "app/json_text.h"
#include "job/diagnostics.h"

namespace app {

namespace {

struct Family {
  const char* name;
  const char* help;
};

// In the order they are written.
constexpr Family kFamilies[] = {
    {"hostcfg_last_run_timestamp_seconds",
     "When the last run of the mode ended, in seconds since 1970."},
    {"hostcfg_last_success_timestamp_seconds",
     "When a run of the mode last ended with its outputs in place and any reload done, in "
     "seconds since 1970; 0 before the first."},
    {"hostcfg_run_duration_seconds", "How long the last run of the mode took."},
    {"hostcfg_rows", "The rows the last run of the mode read, kept and left out."},
    {"hostcfg_outputs_changed", "The outputs the last run of the mode replaced."},
    {"hostcfg_reload_success",
     "1 when the proxy was reloaded with the outputs in place (or needed no reload), 0 when "
     "the last reload failed."},
    {"hostcfg_run_result", "1 for the result of the last run of the mode, 0 for the others."},
};
constexpr size_t kFamilyCount = sizeof kFamilies / sizeof kFamilies[0];
enum FamilyIndex { kLastRun, kLastSuccess, kDuration, kRows, kOutputsChanged, kReload, kResult };

// One sample line of a previous file, taken apart.
struct Sample {
  size_t family = kFamilyCount;
  std::string mode;    // the mode label's value
  std::string line;    // as it stood
  std::string series;  // the line up to its value: the name and labels
  double value = 0;
};

// The value of label `name` in `labels` (the text between the braces), or
// false. Values are read with their escapes, which are kept.
bool LabelValue(std::string_view labels, std::string_view name, std::string* value) {
  size_t at = 0;
  while (at < labels.size()) {
    const size_t equals = labels.find('=', at);
    if (equals == std::string_view::npos || equals + 1 >= labels.size() ||
        labels[equals + 1] != '"') {
      return false;
    }
    std::string_view key = labels.substr(at, equals - at);
    while (!key.empty() && (key.front() == ' ' || key.front() == ',')) key.remove_prefix(1);
    size_t end = equals + 2;
    std::string text;
    for (; end < labels.size() && labels[end] != '"'; ++end) {
      if (labels[end] == '\\' && end + 1 < labels.size()) text.push_back(labels[end++]);
      text.push_back(labels[end]);
    }
    if (end >= labels.size()) return false;
    if (key == name) {
      *value = text;
      return true;
    }
    at = end + 1;
  }
  return false;
}

// The sample of `line`, when it is one of the families above with a mode.
bool ParseSample(std::string_view line, Sample* sample) {
  const size_t brace = line.find('{');
  if (brace == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, brace);
  sample->family = kFamilyCount;
  for (size_t f = 0; f < kFamilyCount; ++f) {
    if (name == kFamilies[f].name) sample->family = f;
  }
  if (sample->family == kFamilyCount) return false;
  // The closing brace is the last one: a label value may hold one.
  const size_t close = line.rfind('}');
  if (close == std::string_view::npos || close < brace) return false;
  if (!LabelValue(line.substr(brace + 1, close - brace - 1), "mode", &sample->mode)) return false;
  const std::string value(line.substr(close + 1));
  char* end = nullptr;
  sample->value = std::strtod(value.c_str(), &end);
  if (end == value.c_str()) return false;
  sample->line.assign(line);
  sample->series.assign(line.substr(0, close + 1));
  return true;
}

std::vector<Sample> ParseSamples(std::string_view text) {
  std::vector<Sample> samples;
  std::set<std::string> seen;  // a series twice would make the file unreadable
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Sample sample;
    if (!line.empty() && line.front() != '#' && ParseSample(line, &sample) &&
        seen.insert(sample.series).second) {
      samples.push_back(std::move(sample));
    }
    at = end + 1;
  }
  return samples;
}

// A label value: UTF-8, with backslash, quote and line end escaped as the
// format wants; other control bytes as \xNN, as the printed lines show them.
std::string LabelText(const std::string& text) {
  const size_t shown = job::ShownLength(text, [](unsigned char) -> size_t { return 1; });
  std::string value = AsUtf8(job::EscapeControlBytes(text.substr(0, shown)), TextOrigin::kUtf8);
  if (shown < text.size()) value += job::ShortenedMark(text.size());
  std::string out;
  for (const char c : value) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

std::string Number(double value) {
  char text[40];
  if (value == static_cast<double>(static_cast<int64_t>(value)) && value < 1e15 && value > -1e15) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
  } else {
    std::snprintf(text, sizeof text, "%.3f", value);
  }
  return text;
}

}  // namespace

std::string RunMetricsText(const RunRecord& record, std::string_view previous) {
  const std::string mode = std::to_string(record.mode);
  const std::vector<Sample> old = ParseSamples(previous);
  double last_success = 0;
  double reload_success = 1;
  for (const Sample& sample : old) {
    if (sample.mode != mode) continue;
    if (sample.family == kLastSuccess) last_success = sample.value;
    if (sample.family == kReload) reload_success = sample.value;
  }
  if (Succeeded(record)) last_success = record.end_time;
  const job::Outcome* outcome = record.outcome;
  if (outcome != nullptr) {
    // A run that did not come to its reload leaves what the last one left.
    if (outcome->reload.state == job::StepOutcome::State::kPassed) reload_success = 1;
    if (outcome->reload.state == job::StepOutcome::State::kFailed) reload_success = 0;
  }
  uint64_t changed = 0;
  if (outcome != nullptr) {
    for (const job::OutputChange& output : outcome->outputs) {
      changed += output.state == job::OutputChange::State::kReplaced ? 1 : 0;
    }
  }

  const std::string labels = "host=\"" + LabelText(record.host) + "\",mode=\"" + mode + "\"";
  auto line = [&](const char* name, const std::string& extra, const std::string& value) {
    return std::string(name) + "{" + labels + extra + "} " + value;
  };
  // This run's samples, by family.
  std::vector<std::vector<std::string>> fresh(kFamilyCount);
  fresh[kLastRun].push_back(line(kFamilies[kLastRun].name, "", Number(record.end_time)));
  fresh[kLastSuccess].push_back(line(kFamilies[kLastSuccess].name, "", Number(last_success)));
  fresh[kDuration].push_back(line(kFamilies[kDuration].name, "", Number(record.duration)));
  const uint64_t counts[3] = {outcome ? outcome->rows_read : 0, outcome ? outcome->rows_kept : 0,
                              outcome ? outcome->rows_skipped : 0};
  const char* states[3] = {"read", "kept", "skipped"};
  for (int i = 0; i < 3; ++i) {
    fresh[kRows].push_back(line(kFamilies[kRows].name, std::string(",state=\"") + states[i] + "\"",
                                std::to_string(counts[i])));
  }
  fresh[kOutputsChanged].push_back(
      line(kFamilies[kOutputsChanged].name, "", std::to_string(changed)));
  fresh[kReload].push_back(line(kFamilies[kReload].name, "", Number(reload_success)));
  const std::string result = ResultName(record);
  for (size_t i = 0; i < kResultNameCount; ++i) {
    fresh[kResult].push_back(line(kFamilies[kResult].name,
                                  std::string(",result=\"") + kResultNames[i] + "\"",
                                  result == kResultNames[i] ? "1" : "0"));
  }

  std::string out;
  for (size_t f = 0; f < kFamilyCount; ++f) {
    out.append("# HELP ").append(kFamilies[f].name).append(" ").append(kFamilies[f].help);
    out.append("\n# TYPE ").append(kFamilies[f].name).append(" gauge\n");
    // The modes in order, this run's in its place among the kept ones.
    std::vector<std::pair<std::string, const std::string*>> lines;
    for (const Sample& sample : old) {
      if (sample.family == f && sample.mode != mode) lines.emplace_back(sample.mode, &sample.line);
    }
    for (const std::string& own : fresh[f]) lines.emplace_back(mode, &own);
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& kept : lines) out.append(*kept.second).append("\n");
  }
  return out;
}

}  // namespace app
