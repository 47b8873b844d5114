#include "squid/proxy_check_whole.h"

#include <algorithm>

#include "os/files/file_identity.h"
#include "os/files/path_pattern.h"
#include "os/files/regular_file.h"
#include "os/system/system_paths.h"

namespace proxy {

namespace {

// The proxy refuses includes nested deeper than this; the copy stops
// following them there too, and leaves the rest to the proxy's own verdict.
constexpr int kMaxIncludeDepth = 16;

std::string NameOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

// The words of `text`, split at blanks.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < text.size()) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos) break;
    size_t end = text.find_first_of(" \t\r\n", at);
    if (end == std::string_view::npos) end = text.size();
    words.emplace_back(text.substr(at, end - at));
    at = end;
  }
  return words;
}

// A name the proxy would read as something else in an include: it splits
// the line at blanks, reads quotes and backslashes, and expands patterns.
bool WritableInInclude(const std::string& path) {
  return path.find_first_of(" \t\"'\\") == std::string::npos && !base::HasPatternCharacters(path);
}

}  // namespace

WholeConfigCopy::WholeConfigCopy(std::string config_output, std::string config_target,
                                 std::string staged_config, const OutputNameMatcher* list_matcher,
                                 std::string staged_list)
    : config_output_(std::move(config_output)),
      config_target_(std::move(config_target)),
      staged_config_(std::move(staged_config)),
      list_matcher_(list_matcher),
      staged_list_(std::move(staged_list)) {}

bool WholeConfigCopy::Make(const std::string& main, std::string* why) {
  std::string to_read;
  if (!Rewrite(main, 0, &to_read, why)) return false;
  if (!reached_) {
    *why = main + " does not include " + NameOf(config_target_) + " from " +
           base::FolderOfPath(config_target_) + ": the proxy would not load the outputs";
    return false;
  }
  main_copy_ = to_read;
  return true;
}

bool WholeConfigCopy::IsConfigOutput(const std::string& path) const {
  for (const std::string* output : {&config_output_, &config_target_}) {
    if (NameOf(path) == NameOf(*output) &&
        base::SameFile(base::FolderOfPath(path), base::FolderOfPath(*output))) {
      return true;
    }
  }
  return false;
}

bool WholeConfigCopy::Rewrite(const std::string& path, int depth, std::string* to_read,
                              std::string* why) {
  std::string text;
  bool changed = false;
  bool ok = true;
  const bool read = ForEachLineOfFile(path, [&](std::string_view line) {
    if (!ok) return;
    const size_t start = line.find_first_not_of(" \t");
    std::string_view rest =
        start == std::string_view::npos ? std::string_view() : line.substr(start);
    if (rest.substr(0, 7) == "include" && rest.size() > 7 && (rest[7] == ' ' || rest[7] == '\t')) {
      std::string rewritten;
      bool include_changed = false;
      ok = RewriteInclude(rest.substr(8), depth, &rewritten, &include_changed, why);
      if (include_changed) {
        text.append(rewritten);
        // The line end stays, so the proxy's line numbers stay the file's.
        text.append(line.substr(line.find_last_not_of("\r\n") + 1));
        changed = true;
        return;
      }
      text.append(line);
      return;
    }
    if (list_matcher_ != nullptr && !staged_list_.empty()) {
      if (ReplaceNamedPaths(line, *list_matcher_, staged_list_, &text, &list_as_written_) > 0) {
        changed = true;
      }
      return;
    }
    text.append(line);
  });
  if (!ok) return false;
  if (!read) {
    *why = "cannot read " + path + " to check it";
    return false;
  }
  if (!changed) {
    *to_read = path;
    return true;
  }
  auto copy = std::make_unique<base::ScratchFile>();
  if (!copy->Create(config_target_, why) || !copy->Write(text) || !copy->Finish(why)) return false;
  *to_read = copy->path();
  names_.emplace_back(copy->path(), path);
  copies_.push_back(std::move(copy));
  return true;
}

bool WholeConfigCopy::RewriteInclude(std::string_view words, int depth, std::string* line,
                                     bool* changed, std::string* why) {
  // What the proxy reads, in its order: each word's pattern expanded and
  // sorted, the words one after the other.
  std::vector<std::string> files;
  for (const std::string& word : Words(words)) {
    std::vector<std::string> matches;
    if (base::HasPatternCharacters(word)) {
      if (!base::ExpandPathPattern(word, &matches, why)) return false;
    } else {
      matches.push_back(word);
    }
    // The output as this pattern names it, when it does: a first run has no
    // squid.conf yet for the pattern to find.
    std::vector<std::string> folders;
    const std::string folder_pattern = base::FolderOfPath(word);
    if (base::HasPatternCharacters(folder_pattern)) {
      if (!base::ExpandPathPattern(folder_pattern, &folders, why)) return false;
    } else {
      folders.push_back(folder_pattern);
    }
    for (const std::string& folder : folders) {
      // A pattern without a folder names files of the current folder.
      const bool bare = word.find_first_of("/\\") == std::string::npos;
      std::string output;
      for (const std::string* named : {&config_output_, &config_target_}) {
        if (base::NameMatchesPattern(NameOf(word), NameOf(*named)) &&
            base::SameFile(folder, base::FolderOfPath(*named))) {
          output = bare ? NameOf(*named) : base::JoinPath(folder, NameOf(*named));
          break;
        }
      }
      if (output.empty()) continue;
      if (std::find(matches.begin(), matches.end(), output) == matches.end()) {
        matches.push_back(output);
        std::sort(matches.begin(), matches.end());
      }
      break;
    }
    for (const std::string& match : matches) {
      if (IsConfigOutput(match)) {
        files.push_back(staged_config_);
        reached_ = true;
        *changed = true;
        continue;
      }
      std::string to_read = match;
      if (depth < kMaxIncludeDepth && base::KindOfPath(match) == base::PathKind::kRegularFile &&
          !Rewrite(match, depth + 1, &to_read, why)) {
        return false;
      }
      if (to_read != match) *changed = true;
      files.push_back(to_read);
    }
  }
  if (!*changed) return true;
  line->assign("include");
  for (const std::string& file : files) {
    if (!WritableInInclude(file)) {
      *why = "cannot check " + file +
             " in place of its include: its name holds a blank, a "
             "quote or a pattern character";
      return false;
    }
    line->append(" ").append(file);
  }
  return true;
}

}  // namespace proxy
