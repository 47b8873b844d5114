#include "proxy/shrink_guard.h"

#include <chrono>
#include <cstring>

#include "os/files/regular_file.h"
#include "os/system/system_paths.h"
#include "squid/proxy_check_pair.h"

namespace proxy {

namespace {

bool IsAbsolute(std::string_view path) {
  if (!path.empty() && (path[0] == '/' || path[0] == '\\')) return true;
  return path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
}

// What the proxy takes for blanks between words of a line.
constexpr char kBlanks[] = " \t\r\n";

// The words of `line`, as the proxy splits a configuration line.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  size_t at = 0;
  for (;;) {
    at = line.find_first_not_of(kBlanks, at);
    if (at == std::string_view::npos) return words;
    size_t end = line.find_first_of(kBlanks, at);
    if (end == std::string_view::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end;
  }
}

// A line of a file of values, as the proxy reads one that an ACL names: its
// first word is the value; a comment or a blank line gives none.
void ListLine(std::string_view line, const NameVisitor& name) {
  const size_t at = line.find_first_not_of(kBlanks);
  if (at == std::string_view::npos || line[at] == '#') return;
  size_t end = line.find_first_of(kBlanks, at);
  if (end == std::string_view::npos) end = line.size();
  name(line.substr(at, end - at));
}

// The names one squid.conf line binds. `acl NAME dstdomain [-option ...]
// value ...`, where a value in double quotes is a file of values, and
// `cache_peer_domain PEER name ...`. Other lines bind no names.
bool ConfigLine(std::string_view line, const std::string& folder, const NameVisitor& name,
                std::string* error) {
  const std::vector<std::string_view> words = Words(line);
  if (words.empty() || words[0][0] == '#') return true;
  size_t first = words.size();
  if (words[0] == "acl" && words.size() > 2 && words[2] == "dstdomain") {
    first = 3;
    // Options stand before the values; "--" ends them.
    while (first < words.size() && words[first][0] == '-') {
      if (words[first++] == "--") break;
    }
  } else if (words[0] == "cache_peer_domain") {
    first = 2;
  }
  for (size_t i = first; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word.size() >= 2 && word.front() == '"' && word.back() == '"') {
      std::string path(word.substr(1, word.size() - 2));
      if (!IsAbsolute(path)) path = base::JoinPath(folder, path);
      if (!ForEachNameInFile(NameForm::kList, path, folder, name, error)) return false;
    } else {
      name(word);
    }
  }
  return true;
}

// ASCII letters of the eight bytes in `word` in lower case, the others as
// they are, all eight at once.
uint64_t FoldWord(uint64_t word) {
  constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7full;
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  const uint64_t low = word & kLow7;
  const uint64_t at_least_a = low + 0x3f3f3f3f3f3f3f3full;  // top bit: 'A' or above
  const uint64_t past_z = low + 0x2525252525252525ull;      // top bit: above 'Z'
  const uint64_t upper = at_least_a & ~past_z & ~word & kHigh;
  return word | (upper >> 2);  // 'A' + 0x20 is 'a'
}

// A 64-bit fingerprint of `name` without regard to ASCII case, eight bytes
// a step. The seed is the run's own, so that names cannot be chosen to meet
// in the table.
uint64_t Fingerprint(std::string_view name, uint64_t seed) {
  uint64_t h = seed ^ (name.size() * 0xff51afd7ed558ccdull);
  const char* p = name.data();
  size_t left = name.size();
  while (left > 0) {
    uint64_t word = 0;
    const size_t take = left < 8 ? left : 8;
    std::memcpy(&word, p, take);
    h = (h ^ FoldWord(word)) * 0x9e3779b97f4a7c15ull;
    h ^= h >> 29;
    p += take;
    left -= take;
  }
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

constexpr uint32_t kKept = 0x80000000u;

// The slot a fingerprint starts its probe at, and what it leaves there (31
// bits, never 0, which marks an empty slot).
size_t HomeSlot(uint64_t hash, size_t slots) {
  return static_cast<size_t>(((hash >> 32) * static_cast<uint64_t>(slots)) >> 32);
}

uint32_t SlotValue(uint64_t hash) {
  const uint32_t value = static_cast<uint32_t>(hash) & ~kKept;
  return value == 0 ? 1 : value;
}

}  // namespace

bool ForEachNameInText(NameForm form, std::string_view text, const std::string& folder,
                       const NameVisitor& name, std::string* error) {
  bool ok = true;
  ForEachLine(text, [&](std::string_view line) {
    if (!ok) return;
    if (form == NameForm::kList) {
      ListLine(line, name);
    } else {
      ok = ConfigLine(line, folder, name, error);
    }
  });
  return ok;
}

bool ForEachNameInFile(NameForm form, const std::string& path, const std::string& folder,
                       const NameVisitor& name, std::string* error) {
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
  bool ok = true;
  const bool read = ForEachLineOfFile(path, [&](std::string_view line) {
    if (!ok) return;
    if (form == NameForm::kList) {
      ListLine(line, name);
    } else {
      ok = ConfigLine(line, folder, name, error);
    }
  });
  if (!ok) return false;
  if (!read) {
    *error = "cannot read " + path;
    return false;
  }
  return true;
}

CurrentNames::CurrentNames()
    : seed_(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
                0x9e3779b97f4a7c15ull ^
            reinterpret_cast<uintptr_t>(this)) {}

bool CurrentNames::Build(const NameSource& source, std::string* error) {
  uint64_t names = 0;
  if (!source([&](std::string_view) { ++names; }, error)) return false;
  // At most three quarters full: a probe then stays short, and one slot at
  // least is always empty, which ends every probe.
  slots_.assign(static_cast<size_t>(names + names / 3 + 1), 0);
  count_ = kept_ = 0;
  uint64_t given = 0;
  bool fits = true;
  if (!source(
          [&](std::string_view name) {
            if (++given > names) {
              fits = false;
              return;
            }
            Insert(Fingerprint(name, seed_));
          },
          error)) {
    return false;
  }
  if (!fits || given != names) {
    *error = "the current names changed while they were read";
    return false;
  }
  return true;
}

bool CurrentNames::Insert(uint64_t hash) {
  const uint32_t value = SlotValue(hash);
  for (size_t i = HomeSlot(hash, slots_.size());; i = i + 1 == slots_.size() ? 0 : i + 1) {
    if (slots_[i] == 0) {
      slots_[i] = value;
      ++count_;
      return true;
    }
    if ((slots_[i] & ~kKept) == value) return false;  // a name given twice
  }
}

void CurrentNames::Keep(std::string_view name) {
  if (count_ == 0) return;
  const uint64_t hash = Fingerprint(name, seed_);
  const uint32_t value = SlotValue(hash);
  for (size_t i = HomeSlot(hash, slots_.size()); slots_[i] != 0;
       i = i + 1 == slots_.size() ? 0 : i + 1) {
    if ((slots_[i] & ~kKept) != value) continue;
    if ((slots_[i] & kKept) == 0) {
      slots_[i] |= kKept;
      ++kept_;
    }
    return;
  }
}

bool ShrinkRefused(uint64_t current, uint64_t gone, int max_shrink_percent) {
  // gone > current × P / 100, without the division's rounding. No product
  // overflows: a file of 2^57 names does not exist.
  return gone * 100 > current * static_cast<uint64_t>(max_shrink_percent);
}

}  // namespace proxy
