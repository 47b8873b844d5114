#include "app/entry.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/burst_run.h"
#include "app/encode_option.h"
#include "app/info_options.h"
#include "app/messages.h"
#include "app/run_files.h"
#include "app/run_record.h"
#include "app/run_summary.h"
#include "app/startup.h"
#include "codec/str_codec.h"
#include "filter/filter_generator.h"
#include "job/db_login.h"
#include "job/deployment.h"
#include "job/diagnostics.h"
#include "job/outcome.h"
#include "os/console/secret_input.h"
#include "os/console/system_log.h"
#include "os/files/regular_file.h"
#include "os/system/system_paths.h"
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

// The dashes an argument may start with when it was meant as an option: the
// ASCII hyphen-minus, and the Unicode dashes an editor or a chat tool puts in
// place of "--" or "-" (U+2010 to U+2015, U+2212, U+FE58, U+FE63, U+FF0D),
// in UTF-8.
constexpr const char* kDashes[] = {
    "-",
    "\xE2\x80\x90",
    "\xE2\x80\x91",
    "\xE2\x80\x92",
    "\xE2\x80\x93",
    "\xE2\x80\x94",
    "\xE2\x80\x95",
    "\xE2\x88\x92",
    "\xEF\xB9\x98",
    "\xEF\xB9\xA3",
    "\xEF\xBC\x8D",
};

// An argument as a line echoes it: control bytes escaped, and only its start
// when it is long.
std::string ShownArgument(std::string_view arg) {
  const size_t shown = job::ShownLength(arg, [](unsigned char c) -> size_t {
    return c == '\\' ? 2 : c < 0x20 || c == 0x7F ? 4 : 1;
  });
  std::string text = job::EscapeControlBytes(arg.substr(0, shown));
  if (shown < arg.size()) text += job::ShortenedMark(arg.size());
  return text;
}

bool StartsWithDash(const char* arg) {
  for (const char* dash : kDashes) {
    if (std::strncmp(arg, dash, std::strlen(dash)) == 0) return true;
  }
  return false;
}

// The arguments as the system keeps them, where main's may have lost a dash
// to the code page (base::ArgumentsAsUtf8), or none. They are the same
// arguments only if every one the system gives in ASCII reads alike in argv
// (RunTool may be handed arguments other than the process's own). The
// program's name is left out: the two forms may spell its path apart.
std::vector<std::string> TypedArguments(int argc, char** argv) {
  std::vector<std::string> typed = base::ArgumentsAsUtf8();
  if (typed.size() != static_cast<size_t>(argc)) return {};
  for (int i = 1; i < argc; ++i) {
    const bool ascii = std::all_of(typed[i].begin(), typed[i].end(),
                                   [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii && typed[i] != argv[i]) return {};
  }
  return typed;
}

// An option after the mode would otherwise be taken for a spare argument and
// the run would go ahead without it: a "--dry-run", "-dry-run" or
// "\u2014dry-run" there would replace the outputs. No host or peer starts
// with a dash, so any such argument is refused, with its line and the usage.
// False when one is found.
bool NoOptionAfterMode(int argc, char** argv, int mode_at) {
  const std::vector<std::string> typed = TypedArguments(argc, argv);
  const bool have_typed = !typed.empty();
  for (int i = mode_at + 1; i < argc; ++i) {
    if (StartsWithDash(argv[i]) || (have_typed && StartsWithDash(typed[i].c_str()))) {
      PrintMessage(Message::kMisplacedOption, ShownArgument(argv[i]));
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
  job::DeploymentError error;
  std::vector<job::SettingsWarning> warnings;
  if (!StartPlatform(deployment_path, &error, &warnings)) {
    PrintMessage(Message::kFatal);
    PrintMessage(error.kind == job::DeploymentError::Kind::kUnread ? Message::kSettingsUnread
                                                                   : Message::kFatalReason,
                 error.text);
    return 1;
  }
  for (const job::SettingsWarning& warning : warnings) {
    PrintMessage(WarningMessage(warning.kind), warning.detail);
  }
  if (encode) return Encode();
  return RunInBurst(argc - next, argv + next, options, deployment_path, RunJob);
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

// Modes 2 and 3 work in ProxyFolder when it is set. Where it names nothing
// (a typo, a folder not yet made), the run would otherwise stop at its lock
// file with a reason about that file; the operator is told what is missing.
// True when the folder may be used: unset, there, or not to be told apart
// here (a look-up the run itself will fail with its own reason). Otherwise
// the line printed goes to `*line`.
bool ProxyFolderPresent(int mode, std::string* line) {
  if (mode != 2 && mode != 3) return true;
  const std::string& folder = job::CurrentDeployment().proxy_folder;
  if (folder.empty()) return true;
  const base::PathKind kind = base::KindOfPath(folder);
  if (kind != base::PathKind::kMissing && kind != base::PathKind::kRegularFile) return true;
  std::string detail = job::EscapeControlBytes(folder);
  if (kind == base::PathKind::kRegularFile) detail += " (a file, not a folder)";
  PrintMessage(Message::kProxyFolderMissing, detail);
  *line = MessageText(Message::kProxyFolderMissing, detail);
  return false;
}

// A ProxyFolder that is missing is a setting to mend, like an option in the
// wrong place: status 2 whatever ExitStatus says.
constexpr int kProxyFolderMissingStatus = 2;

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

// A run that ended before its mode ran, with `line` (printed), as `result`
// (one of kResultNames) and exit status `status`.
int EndedEarly(int argc, char** argv, const RunClock& clock, const std::string& line,
               const char* result, int status) {
  RunRecord record;
  record.mode = argc > 0 ? ReadMode(argv[0]) : 0;
  if (argc > 1) record.host = argv[1];
  record.early_result = result;
  record.lines.push_back(line);
  SetTimes(clock, &record);
  return EndRun(record, SummarizeFailure(line), status);
}

// A run that ended before its mode ran: too few arguments.
int ShortCommandLine(int argc, char** argv, const RunClock& clock) {
  PrintMessage(Message::kShortCommandLine);
  return EndedEarly(argc, argv, clock, MessageText(Message::kShortCommandLine),
                    "not_enough_arguments", ExitStatusOf(nullptr));
}

int RunJobOrThrow(int argc, char** argv, const job::RunOptions& options) {
  const RunClock clock;
  if (argc < 2) return ShortCommandLine(argc, argv, clock);
  const int mode = ReadMode(argv[0]);
  // Mode 3 without its peer is told first: that is the command line's fault.
  std::string missing;
  if (!(mode == 3 && argc < 3) && !ProxyFolderPresent(mode, &missing)) {
    return EndedEarly(argc, argv, clock, missing, "proxy_folder_missing",
                      kProxyFolderMissingStatus);
  }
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
  // As the log keeps them: a login value the driver's words echo is left out.
  for (const auto& [message, detail] : OutcomeLines(outcome)) {
    record.lines.push_back(job::WithoutLoginValues(MessageText(message, detail)));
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
