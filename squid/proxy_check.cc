#include "squid/proxy_check.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "job/diagnostics.h"
#include "os/files/scratch_file.h"
#include "os/process/helper_environment.h"
#include "os/process/run_command.h"
#include "squid/proxy_check_pair.h"
#include "squid/proxy_check_whole.h"
#include "text/ascii.h"

namespace proxy {

namespace {

// What the proxy prints when it drops or refuses part of a configuration,
// in lower case: a line matches without regard to case, since releases
// change it ("Warning: empty ACL" became "WARNING: empty ACL"). Overlapping
// domains in one ACL are "X is a subdomain of Y" / "You should remove"
// before 7.x, "Ignoring [earlier] X because it is [already] covered by Y"
// from 7.x on; an unknown directive is "unrecognized" in every release.
constexpr std::string_view kRefusalPatterns[] = {
    "fatal:",
    "error:",
    "unrecognized",
    "no cache_peer",
    "acl not found",
    "empty acl",
    "is a subdomain of",
    "should remove",
    "because it is covered by",
    "because it is already covered by",
    "upgrade:",
};

// The directive echo of the parse ("Processing: acl ...") and the name of
// each file it opens: configuration text, not the proxy's verdict.
constexpr const char* kEchoPrefixes[] = {"Processing: ", "Processing Configuration File: "};

// "2026/12/21 11:36:03| text" -> "text"; a line without the stamp as it is.
std::string_view WithoutTimeStamp(std::string_view line) {
  size_t bar = line.find("| ");
  if (bar == std::string_view::npos || bar > 32) return line;
  for (char c : line.substr(0, bar)) {
    if (!(c >= '0' && c <= '9') && c != '/' && c != ':' && c != ' ' && c != '.') return line;
  }
  return line.substr(bar + 2);
}

bool IsRefusal(std::string_view text) {
  for (const char* echo : kEchoPrefixes) {
    if (text.substr(0, std::strlen(echo)) == echo) return false;
  }
  std::string folded(text);
  for (char& c : folded) c = base::FoldAscii(c);
  for (std::string_view pattern : kRefusalPatterns) {
    if (folded.find(pattern) != std::string::npos) return true;
  }
  return false;
}

std::string FirstLine(std::string_view output) {
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    std::string_view line = output.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!line.empty()) return job::EscapeControlBytes(line);
    start = end + 1;
  }
  return std::string();
}

void ReplaceAll(std::string* text, const std::string& from, const std::string& to) {
  if (from.empty()) return;
  for (size_t at = text->find(from); at != std::string::npos;
       at = text->find(from, at + to.size())) {
    text->replace(at, from.size(), to);
  }
}

// The one-line account of a helper that did not end well.
std::string DescribeOutcome(const std::string& what, const base::CommandResult& r, int seconds) {
  switch (r.outcome) {
    case base::CommandResult::kCannotRun:
      return "cannot run " + what + ": " + std::strerror(r.status);
    case base::CommandResult::kTimedOut:
      return what + " did not end within " + std::to_string(seconds) + " seconds";
    case base::CommandResult::kSignaled:
      return what + " was killed by signal " + std::to_string(r.status);
    case base::CommandResult::kExited:
      break;
  }
  std::string text = what + " exited with status " + std::to_string(r.status);
  std::string first = FirstLine(r.output);
  if (!first.empty()) text += ": " + first;
  return text;
}

// Looks at a report line by line as it arrives, keeping only the first
// refusal and the line being read, so that a report of any size (the parse
// echoes every directive: a million bindings give some 70 MB) is read whole.
class RefusalScanner {
 public:
  void Read(std::string_view piece) {
    while (!piece.empty()) {
      size_t end = piece.find('\n');
      std::string_view part = piece.substr(0, end);
      if (line_.size() < kMaxLineBytes) {
        line_.append(part.substr(0, kMaxLineBytes - line_.size()));
      }
      if (end == std::string_view::npos) return;
      EndLine();
      piece.remove_prefix(end + 1);
    }
  }
  /// The first refusal, once the whole report has been read.
  std::string Finish() {
    if (!line_.empty()) EndLine();
    return refusal_;
  }

 private:
  // Squid's lines are short; a longer one is looked at in its first part.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  void EndLine() {
    std::string_view line = line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string_view text = WithoutTimeStamp(line);
    if (refusal_.empty() && IsRefusal(text)) refusal_.assign(text);
    line_.clear();
  }

  std::string line_;
  std::string refusal_;
};

}  // namespace

std::string FirstRefusal(std::string_view report) {
  RefusalScanner scanner;
  scanner.Read(report);
  return scanner.Finish();
}

bool CheckProxyConfig(const std::string& squid, const base::StagedFile& staged,
                      const std::string& output_path, std::string* why) {
  return CheckProxyPair(squid, {&staged, output_path}, {nullptr, std::string()}, why);
}

namespace {

// The file the check's proxy reads for a staged output: the staged file, or
// a copy of the bytes held for an output written in place.
bool FileToRead(const base::StagedFile& staged, base::ScratchFile* copy, std::string* file,
                std::string* why) {
  *file = staged.staged_path();
  if (!file->empty()) return true;
  if (!copy->Create(staged.target(), why) || !copy->Write(staged.held_bytes()) ||
      !copy->Finish(why)) {
    return false;
  }
  *file = copy->path();
  return true;
}

// Calls `line` for each line of the staged squid.conf.
bool ForEachStagedLine(const base::StagedFile& staged,
                       const std::function<void(std::string_view)>& line) {
  if (staged.staged_path().empty()) {
    ForEachLine(staged.held_bytes(), line);
    return true;
  }
  return ForEachLineOfFile(staged.staged_path(), line);
}

}  // namespace

namespace {

// The files the proxy reads for a staged pair.
struct PairFiles {
  base::ScratchFile config_copy, list_copy;
  std::string config_file;      // what the proxy reads for squid.conf
  std::string list_file;        // and for domain.list; empty: squid.conf does not name it
  std::string list_as_written;  // domain.list's path as squid.conf writes it
};

// Readies the staged pair for the proxy: where squid.conf loads domain.list
// by a path, the proxy must read the staged one there, as it will once both
// are in place. With `list_always`, the staged domain.list is made readable
// whether or not squid.conf names it (another file of the configuration
// may).
bool PreparePair(const CheckedOutput& config, const CheckedOutput& domain_list, bool list_always,
                 PairFiles* files, std::string* why) {
  if (domain_list.staged != nullptr && domain_list.staged->finished()) {
    const OutputNameMatcher matcher(domain_list.output_path, domain_list.staged->target());
    size_t named = 0;
    if (!ForEachStagedLine(*config.staged, [&](std::string_view line) {
          named += ReplaceNamedPaths(line, matcher, {}, nullptr, &files->list_as_written);
        })) {
      *why = "cannot read the staged " + config.output_path + " to check it";
      return false;
    }
    if (named > 0 || list_always) {
      if (!FileToRead(*domain_list.staged, &files->list_copy, &files->list_file, why)) {
        return false;
      }
    }
    if (named > 0) {
      if (!files->config_copy.Create(config.staged->target(), why)) return false;
      std::string rewritten, ignored;
      // A copy cut short would be a different configuration: a read that
      // fails part-way refuses.
      if (!ForEachStagedLine(*config.staged, [&](std::string_view line) {
            rewritten.clear();
            ReplaceNamedPaths(line, matcher, files->list_file, &rewritten, &ignored);
            files->config_copy.Write(rewritten);
          })) {
        *why = "cannot read the staged " + config.output_path + " to check it";
        return false;
      }
      if (!files->config_copy.Finish(why)) return false;
      files->config_file = files->config_copy.path();
    }
  }
  return !files->config_file.empty() ||
         FileToRead(*config.staged, &files->config_copy, &files->config_file, why);
}

// Each name of a file the proxy was given, and the name the operator knows.
using NameMap = std::vector<std::pair<std::string, std::string>>;

// `text` with the names of the files checked replaced by the operators'.
// The longer name first, so that neither is taken for the start of the
// other ("/dev/fd/3" in "/dev/fd/31").
void PutOwnNames(NameMap names, std::string* text) {
  std::stable_sort(names.begin(), names.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  for (const auto& [given, own] : names) ReplaceAll(text, given, own);
}

// Runs the proxy's parse on `file` and reads its verdict.
bool RunParse(const std::string& squid, const std::string& file, const NameMap& names,
              std::string* why) {
  base::CommandResult result;
  RefusalScanner scanner;
  base::RunCommand({squid, "-k", "parse", "-f", file}, kProxyCheckSeconds, &result,
                   [&scanner](std::string_view piece) { scanner.Read(piece); });
  if (result.outcome == base::CommandResult::kExited) {
    std::string refusal = scanner.Finish();
    if (!refusal.empty()) {
      PutOwnNames(names, &refusal);
      *why = job::EscapeControlBytes(refusal);
      return false;
    }
    if (result.status == 0) return true;
  }
  *why = DescribeOutcome(squid + " -k parse", result, kProxyCheckSeconds);
  PutOwnNames(names, why);
  return false;
}

}  // namespace

bool CheckProxyPair(const std::string& squid, const CheckedOutput& config,
                    const CheckedOutput& domain_list, std::string* why) {
  PairFiles files;
  if (!PreparePair(config, domain_list, false, &files, why)) return false;
  NameMap names = {{files.config_file, config.output_path}};
  if (!files.list_file.empty()) names.emplace_back(files.list_file, files.list_as_written);
  return RunParse(squid, files.config_file, names, why);
}

bool CheckWholeConfig(const std::string& squid, const std::string& main_config,
                      const CheckedOutput& config, const CheckedOutput& domain_list,
                      std::string* why) {
  // A configuration that is the output itself is the pair.
  if (OutputNameMatcher(config.output_path, config.staged->target()).Names(main_config)) {
    return CheckProxyPair(squid, config, domain_list, why);
  }
  PairFiles files;
  if (!PreparePair(config, domain_list, true, &files, why)) return false;
  std::unique_ptr<OutputNameMatcher> list_matcher;
  if (!files.list_file.empty()) {
    list_matcher =
        std::make_unique<OutputNameMatcher>(domain_list.output_path, domain_list.staged->target());
  }
  WholeConfigCopy whole(config.output_path, config.staged->target(), files.config_file,
                        list_matcher.get(), files.list_file);
  if (!whole.Make(main_config, why)) return false;
  NameMap names = whole.names();
  names.emplace_back(files.config_file, config.output_path);
  if (!files.list_file.empty()) {
    const std::string& written =
        !files.list_as_written.empty() ? files.list_as_written : whole.list_as_written();
    names.emplace_back(files.list_file, written.empty() ? domain_list.output_path : written);
  }
  return RunParse(squid, whole.path(), names, why);
}

bool RunProxyReload(const std::string& command, std::string* why) {
  std::vector<std::string> words = base::SplitCommandWords(command);
  base::CommandResult result;
  base::RunCommand(words, kProxyReloadSeconds, &result);
  if (result.outcome == base::CommandResult::kExited && result.status == 0) return true;
  *why =
      DescribeOutcome("\"" + job::EscapeControlBytes(command) + "\"", result, kProxyReloadSeconds);
  return false;
}

VerifyResult RunProxyVerify(const std::string& command, bool reloaded, std::string* why) {
  base::SetHelperVariable(kReloadSucceededVariable, reloaded ? "1" : "0");
  std::vector<std::string> words = base::SplitCommandWords(command);
  base::CommandResult result;
  base::RunCommand(words, kProxyVerifySeconds, &result);
  if (result.outcome == base::CommandResult::kExited && result.status == 0) {
    return VerifyResult::kServing;
  }
  *why =
      DescribeOutcome("\"" + job::EscapeControlBytes(command) + "\"", result, kProxyVerifySeconds);
  return result.outcome == base::CommandResult::kExited && result.status == kProxyDownStatus
             ? VerifyResult::kProxyDown
             : VerifyResult::kFailed;
}

void MarkReloadStart() {
  base::SetHelperVariable(kReloadStartedVariable,
                          std::to_string(static_cast<long long>(std::time(nullptr))));
}

}  // namespace proxy
