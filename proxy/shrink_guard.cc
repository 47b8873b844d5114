#include "proxy/shrink_guard.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "os/files/regular_file.h"

namespace proxy {

// One memchr a line, and in a line that holds a name only the bytes up to
// the first one that is not blank: a domain line costs a few instructions
// beside the copy that writes it.
void NameCounter::Feed(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* line_end = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = line_end != nullptr ? line_end : end;
    for (const char* q = p; !in_name_ && q < stop; ++q) {
      in_name_ = *q != ' ' && *q != '\t' && *q != '\r';
    }
    if (line_end == nullptr) return;
    if (in_name_) ++names_;
    in_name_ = false;
    p = line_end + 1;
  }
}

bool CountNamesInFile(const std::string& path, uint64_t* names, std::string* error) {
  *names = 0;
  int err = 0;
  switch (base::KindOfPath(path, &err)) {
    case base::PathKind::kMissing:
    case base::PathKind::kOther:
      return true;
    case base::PathKind::kUnknown:
      *error = "cannot read " + path + ": " + std::strerror(err);
      return false;
    case base::PathKind::kRegularFile:
      break;
  }
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  NameCounter counter;
  std::unique_ptr<char[]> chunk(new char[65536]);
  size_t n;
  while ((n = std::fread(chunk.get(), 1, 65536, file.get())) > 0) {
    counter.Feed(std::string_view(chunk.get(), n));
  }
  if (std::ferror(file.get())) {
    *error = "cannot read " + path;
    return false;
  }
  *names = counter.names();
  return true;
}

bool ShrinkRefused(uint64_t old_names, uint64_t new_names, int max_shrink_percent) {
  if (old_names == 0) return false;
  // new < old × (100 − P) / 100, without the division's rounding. No
  // product overflows: a file of 2^57 names does not exist.
  return new_names * 100 < old_names * static_cast<uint64_t>(100 - max_shrink_percent);
}

}  // namespace proxy
