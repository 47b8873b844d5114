/*
 * Finds the quoted paths in a squid.conf line that lead to the output domain.list, puts another
 * path in their place, and cuts text or a file into the lines that this work is fed with.
 * ReplaceNamedPaths takes each quoted part of a line to an OutputNameMatcher, which compares the
 * last component as text and the folder by identity, so the file itself need not exist. The line
 * readers keep each newline, so a caller that appends the results gets all other bytes back
 * unchanged.
 */
#include "squid/proxy_check_pair.h"

#include <cstdio>

#include "os/files/file_identity.h"
#include "os/system/system_paths.h"

namespace proxy {

namespace {

// A path that ends in a separator gives an empty name, which Names turns down.
std::string NameOf(const std::string& path) {
  size_t sep = path.find_last_of("/\\");
  return sep == std::string::npos ? path : path.substr(sep + 1);
}

}  // namespace

bool IsAbsoluteAsWritten(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  // "C:x" has no root after the drive and so counts as relative.
  return path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

OutputNameMatcher::OutputNameMatcher(const std::string& output_path, const std::string& target)
    : output_folder_(base::FolderOfPath(output_path)),
      output_name_(NameOf(output_path)),
      target_folder_(base::FolderOfPath(target)),
      target_name_(NameOf(target)) {}

bool OutputNameMatcher::Names(std::string_view written) const {
  if (written.empty()) return false;
  std::string path(written);
  if (!IsAbsoluteAsWritten(written)) path = base::JoinPath(output_folder_, path);
  const std::string name = NameOf(path);
  if (name.empty()) return false;
  const std::string folder = base::FolderOfPath(path);
  // With ./domain.list a link to /data/real.list, either path names the output. The name is
  // compared first, so a folder is looked up only when the name fits.
  return (name == output_name_ && base::SameFile(folder, output_folder_)) ||
         (name == target_name_ && base::SameFile(folder, target_folder_));
}

size_t ReplaceNamedPaths(std::string_view line, const OutputNameMatcher& matcher,
                         std::string_view replacement, std::string* out, std::string* first) {
  size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == '#' ||
      line.find('"') == std::string_view::npos) {
    if (out != nullptr) out->append(line);
    return 0;
  }
  size_t replaced = 0;
  size_t at = 0;
  for (;;) {
    size_t open = line.find('"', at);
    size_t close = open == std::string_view::npos ? open : line.find('"', open + 1);
    if (close == std::string_view::npos) break;
    std::string_view written = line.substr(open + 1, close - open - 1);
    const bool named = matcher.Names(written);
    // `first` must not be null, even when `out` is. A value from an earlier line stays, so one
    // string passed for a whole file ends with the file's first named path.
    if (named && replaced++ == 0 && first->empty()) first->assign(written);
    if (out != nullptr) {
      out->append(line.substr(at, open + 1 - at));
      out->append(named ? replacement : written);
      out->push_back('"');
    }
    at = close + 1;
  }
  // The rest of the line, an unclosed quote included, goes out as it is.
  if (out != nullptr) out->append(line.substr(at));
  return replaced;
}

void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& line) {
  while (!text.empty()) {
    size_t end = text.find('\n');
    size_t length = end == std::string_view::npos ? text.size() : end + 1;
    line(text.substr(0, length));
    text.remove_prefix(length);
  }
}

bool ForEachLineOfFile(const std::string& path, const std::function<void(std::string_view)>& line) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  std::string carry;
  char chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    std::string_view piece(chunk, n);
    for (;;) {
      size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        carry.append(piece);
        break;
      }
      // A line that lies whole in the chunk is passed without a copy. Its view points into
      // `chunk`, which the next read overwrites, so the callback must not keep it.
      if (carry.empty()) {
        line(piece.substr(0, end + 1));
      } else {
        carry.append(piece.substr(0, end + 1));
        line(carry);
        carry.clear();
      }
      piece.remove_prefix(end + 1);
    }
  }
  // The error flag has to be read before fclose. On a failed read the lines so far, even a cut
  // one, have already been passed on.
  const bool read_whole = std::ferror(file) == 0;
  std::fclose(file);
  if (!carry.empty()) line(carry);
  return read_whole;
}

}  // namespace proxy
