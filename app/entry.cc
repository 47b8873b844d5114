#include "app/entry.h"

#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/encode_option.h"
#include "app/info_options.h"
#include "app/messages.h"
#include "app/run_files.h"
#include "app/run_record.h"
#include "app/run_summary.h"
#include "app/startup.h"
#include "codec/str_codec.h"
#include "filter/filter_generator.h"
#include "job/deployment.h"
#include "job/outcome.h"
#include "os/console/secret_input.h"
#include "os/console/system_log.h"
#include "proxy/proxy_generator.h"

namespace app {

namespace {

// The options a run takes before its mode ("hostcfg --name MODE HOST"), each
// setting one flag of RunOptions. Any other argument that starts with "--"
// there is refused; "--" alone ends the options.
struct RunOption {
  const char* name;
  bool job::RunOptions::*flag;
};
constexpr std::array<RunOption, 2> kRunOptions = {{
    {"--dry-run", &job::RunOptions::dry_run},
    {"--allow-shrink", &job::RunOptions::allow_shrink},
}};

// Reads the options from argv[*next] on, leaving *next at the mode. False
// for an unknown option, whose line and the usage are then printed.
bool ReadRunOptions(int argc, char** argv, int* next, job::RunOptions* options) {
  for (; *next < argc && std::strncmp(argv[*next], "--", 2) == 0; ++*next) {
    const char* arg = argv[*next];
    if (arg[2] == '\0') {
      ++*next;
      return true;
    }
    bool known = false;
    for (const RunOption& option : kRunOptions) {
      if (std::strcmp(arg, option.name) == 0) {
        options->*option.flag = true;
        known = true;
      }
    }
    if (!known) {
      PrintMessage(Message::kUnknownOption, arg);
      PrintUsage(stderr);
      return false;
    }
  }
  return true;
}

// An option after the mode would otherwise be taken for a spare argument and
// the run would go ahead without it: a "--dry-run" there would replace the
// outputs. No host or peer starts with "--", so any such argument is refused,
// with its line and the usage. False when one is found.
bool NoOptionAfterMode(int argc, char** argv, int mode_at) {
  for (int i = mode_at + 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) == 0) {
      PrintMessage(Message::kMisplacedOption, argv[i]);
      PrintUsage(stderr);
      return false;
    }
  }
  return true;
}

// Runs the mode and gives its outcome, or false when the mode needs an
// argument it was not given. Any other mode does nothing at all.
bool RunMode(int mode, int argc, char** argv, const job::RunOptions& options, job::NoteSink& notes,
             job::Outcome* outcome) {
  const std::string host_address = argv[0];
  switch (mode) {
    case 1: {
      CStrCodec codec;  // stateless: the symbol order is the run's
      *outcome = filter::GenerateFilterConfig(codec, notes, options);
      return true;
    }
    case 2:
      *outcome = proxy::GenerateProxyConfig(2, host_address, std::string(), notes, options);
      return true;
    case 3:
      // Without a peer every domain line would name an empty peer; refuse
      // instead of writing a proxy configuration that cannot work.
      if (argc < 2) return false;
      *outcome = proxy::GenerateProxyConfig(3, host_address, argv[1], notes, options);
      return true;
    default:
      return true;
  }
}

// --encode: the value read, encoded, on standard output; 2 when it cannot be.
int Encode() {
  std::string encoded, why;
  if (!EncodeFromInput(&encoded, &why)) {
    PrintMessage(Message::kEncodeFailed, why);
    return 2;
  }
  PrintMessage(Message::kEncoded, encoded);
  base::Wipe(&encoded);
  return 0;
}

Message WarningMessage(job::SettingsWarning::Kind kind) {
  switch (kind) {
    case job::SettingsWarning::Kind::kUnknownSetting:
      return Message::kUnknownSetting;
    case job::SettingsWarning::Kind::kUnknownSection:
      return Message::kUnknownSection;
    case job::SettingsWarning::Kind::kRepeatedSetting:
      return Message::kRepeatedSetting;
    case job::SettingsWarning::Kind::kRepeatedSection:
      return Message::kRepeatedSection;
    case job::SettingsWarning::Kind::kMalformedLine:
      return Message::kMalformedLine;
  }
  return Message::kUnknownSetting;
}

int RunToolOrThrow(int argc, char** argv, const std::string& deployment_path) {
  if (argc >= 2 && HandleInfoOption(argv[1], deployment_path)) return 0;
  // --encode needs the symbol order and code page of the settings, so it
  // answers once the platform has started.
  const bool encode = argc >= 2 && IsEncodeOption(argv[1]);
  int next = 1;
  job::RunOptions options;
  if (!encode && !ReadRunOptions(argc, argv, &next, &options)) return 2;
  if (!encode && !NoOptionAfterMode(argc, argv, next)) return 2;
  std::string error;
  std::vector<job::SettingsWarning> warnings;
  if (!StartPlatform(deployment_path, &error, &warnings)) {
    PrintMessage(Message::kFatal);
    PrintMessage(Message::kFatalReason, error);
    return 1;
  }
  for (const job::SettingsWarning& warning : warnings) {
    PrintMessage(WarningMessage(warning.kind), warning.detail);
  }
  if (encode) return Encode();
  return RunJob(argc - next, argv + next, options);
}

// Sends the run's summary to the system's log when deploy.cfg asks for it.
void LogRun(const RunSummary& summary) {
  if (!job::CurrentDeployment().syslog) return;
  base::WriteSystemLog(summary.failed ? base::LogLevel::kError : base::LogLevel::kInfo,
                       summary.text.c_str());
}

// The exit status of a run that got as far as its mode. Always-zero gives 0
// whatever happened (callers read the result word). Detailed gives 0 when
// the outputs are in place, 3 when they are but the reload failed, and 2
// for everything else: nothing was written, or not all of it.
int ExitStatusOf(const job::Outcome* outcome) {
  if (job::CurrentDeployment().exit_status != job::ExitStatusStyle::kDetailed) return 0;
  if (outcome == nullptr || !outcome->written()) return 2;
  return outcome->reload.state == job::StepOutcome::State::kFailed ? 3 : 0;
}

// When the run began: the wall clock for the report, the steady clock for
// what it took.
struct RunClock {
  std::chrono::system_clock::time_point wall = std::chrono::system_clock::now();
  std::chrono::steady_clock::time_point steady = std::chrono::steady_clock::now();
};

void SetTimes(const RunClock& clock, RunRecord* record) {
  const std::chrono::duration<double> taken = std::chrono::steady_clock::now() - clock.steady;
  const std::chrono::duration<double> since_1970 = clock.wall.time_since_epoch();
  record->start_time = since_1970.count();
  record->duration = taken.count();
  record->end_time = record->start_time + record->duration;
}

// The end of every run that got past its start: its report and metrics
// files, as deploy.cfg asks, then the summary line to the system's log.
// Gives the exit status, `status` unless a file could not be written.
int EndRun(RunRecord& record, RunSummary summary, int status) {
  status = WriteRunFiles(&record, &summary, status);
  LogRun(summary);
  return status;
}

// A run that ended before its mode ran: too few arguments.
int ShortCommandLine(int argc, char** argv, const RunClock& clock) {
  PrintMessage(Message::kShortCommandLine);
  const std::string line = MessageText(Message::kShortCommandLine);
  RunRecord record;
  record.mode = argc > 0 ? ReadMode(argv[0]) : 0;
  if (argc > 1) record.host = argv[1];
  record.lines.push_back(line);
  SetTimes(clock, &record);
  return EndRun(record, SummarizeFailure(line), ExitStatusOf(nullptr));
}

int RunJobOrThrow(int argc, char** argv, const job::RunOptions& options) {
  const RunClock clock;
  if (argc < 2) return ShortCommandLine(argc, argv, clock);
  const int mode = ReadMode(argv[0]);
  RecordingNotes notes;
  job::Outcome outcome;
  if (!RunMode(mode, argc - 1, argv + 1, options, notes, &outcome)) {
    return ShortCommandLine(argc, argv, clock);
  }
  // Any other mode does nothing at all, and so has written nothing.
  if (outcome.mode == 0) return ExitStatusOf(nullptr);
  PrintOutcome(outcome);
  RunRecord record;
  record.mode = mode;
  record.host = argv[1];
  if (mode == 3) record.peer = argv[2];
  record.outcome = &outcome;
  record.skipped = &notes.skipped();
  for (const auto& [message, detail] : OutcomeLines(outcome)) {
    record.lines.push_back(MessageText(message, detail));
  }
  record.dry_run = outcome.dry_run;
  record.merged = outcome.merged;
  SetTimes(clock, &record);
  return EndRun(record, SummarizeRun(outcome, argv[1], mode == 3 ? argv[2] : "", record.duration),
                ExitStatusOf(&outcome));
}

// Out of memory anywhere in a run ends it with one line and status 1 rather
// than an abort. Nothing half-made is put in place: the staged outputs are
// removed as the stack unwinds, and the run lock is let go.
int OutOfMemory() {
  PrintMessage(Message::kOutOfMemory);
  // A fixed text: building a line could fail again.
  if (job::CurrentDeployment().syslog) {
    base::WriteSystemLog(base::LogLevel::kError,
                         "result=failed failure=\"Out Of Memory: the run was stopped; no output "
                         "was replaced\"");
  }
  return 1;
}

}  // namespace

int ReadMode(const char* text) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  while (std::isspace(*p)) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;
  // Digits beyond the int range keep the value pinned rather than wrapping;
  // any such number is no mode anyway.
  for (; std::isdigit(*p); ++p) {
    if (value <= INT_MAX) value = value * 10 + (*p - '0');
  }
  if (value > INT_MAX) return negative ? INT_MIN : INT_MAX;
  return static_cast<int>(negative ? -value : value);
}

int RunTool(int argc, char** argv, const std::string& deployment_path) {
  try {
    return RunToolOrThrow(argc, argv, deployment_path);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

int RunJob(int argc, char** argv, const job::RunOptions& options) {
  try {
    return RunJobOrThrow(argc, argv, options);
  } catch (const std::bad_alloc&) {
    return OutOfMemory();
  }
}

}  // namespace app
