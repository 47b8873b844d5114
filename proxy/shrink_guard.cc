#include "proxy/shrink_guard.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "os/files/regular_file.h"
#include "os/system/system_paths.h"
#include "squid/proxy_check_pair.h"

namespace proxy {

namespace {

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

// Gathers names into batches for a NameBatch; the texts must stay valid
// until Flush.
class Batcher {
 public:
  static constexpr size_t kSize = 32;
  explicit Batcher(const NameBatch& sink) : sink_(sink) {}
  void Add(std::string_view name) {
    names_[used_++] = name;
    if (used_ == kSize) Flush();
  }
  void Flush() {
    if (used_ > 0) sink_(names_, used_);
    used_ = 0;
  }
  const NameBatch& sink() const { return sink_; }

 private:
  const NameBatch& sink_;
  std::string_view names_[kSize];
  size_t used_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The names of `text`, whole lines of a file of values, as the proxy reads
// one that an ACL names: each line's first word; a comment or a blank line
// gives none.
void ListLines(std::string_view text, Batcher* names) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p));
    const char* stop = nl != nullptr ? nl : end;
    while (p < stop && IsBlank(*p)) ++p;
    if (p < stop && *p != '#') {
      const char* word = p;
      while (p < stop && !IsBlank(*p)) ++p;
      names->Add(std::string_view(word, p - word));
    }
    if (nl == nullptr) return;
    p = nl + 1;
  }
}

// The number of line ends in `text`.
uint64_t LineEnds(std::string_view text) {
  uint64_t n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

bool ReadConfigLines(std::string_view text, const std::string& folder, Batcher* names,
                     std::string* error);

// Hands the file at `path` to `lines` in pieces of whole lines (the last one
// may lack its end). A missing file, or one that is no regular file, gives
// nothing.
bool ForEachPieceOfFile(const std::string& path, const std::function<bool(std::string_view)>& lines,
                        std::string* error, uint64_t begin = 0, uint64_t end = UINT64_MAX) {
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
  std::setvbuf(file.get(), nullptr, _IONBF, 0);
  if (begin > 0 && std::fseek(file.get(), static_cast<long>(begin), SEEK_SET) != 0) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::vector<char> buffer(256 * 1024);
  size_t used = 0;
  uint64_t left = end - begin;
  while (left > 0) {
    // A line longer than the buffer makes it larger.
    if (used == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size() - used, left));
    const size_t n = std::fread(buffer.data() + used, 1, want, file.get());
    if (n == 0) break;
    used += n;
    left -= n;
    size_t whole = used;
    while (whole > 0 && buffer[whole - 1] != '\n') --whole;
    if (whole == 0) continue;
    if (!lines(std::string_view(buffer.data(), whole))) return false;
    std::memmove(buffer.data(), buffer.data() + whole, used - whole);
    used -= whole;
  }
  if (std::ferror(file.get())) {
    *error = "cannot read " + path;
    return false;
  }
  return used == 0 || lines(std::string_view(buffer.data(), used));
}

// The names one squid.conf line binds. `acl NAME dstdomain [-option ...]
// value ...`, where a value in double quotes is a file of values, and
// `cache_peer_domain PEER name ...`. Other lines bind no names.
bool ConfigLine(std::string_view line, const std::string& folder, Batcher* names,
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
      if (!IsAbsoluteAsWritten(path)) path = base::JoinPath(folder, path);
      Batcher listed(names->sink());
      const bool read = ForEachPieceOfFile(
          path,
          [&](std::string_view text) {
            ListLines(text, &listed);
            listed.Flush();
            return true;
          },
          error);
      if (!read) return false;
    } else {
      names->Add(word);
    }
  }
  return true;
}

bool ReadConfigLines(std::string_view text, const std::string& folder, Batcher* names,
                     std::string* error) {
  bool ok = true;
  ForEachLine(text, [&](std::string_view line) {
    if (ok) ok = ConfigLine(line, folder, names, error);
  });
  return ok;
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

NameSource::NameSource(NameForm form, std::string path, std::string_view text, std::string folder,
                       bool from_file)
    : form_(form),
      path_(std::move(path)),
      text_(text),
      folder_(std::move(folder)),
      from_file_(from_file) {}

NameSource NameSource::File(NameForm form, std::string path, std::string folder, uint64_t begin,
                            uint64_t end) {
  NameSource source(form, std::move(path), std::string_view(), std::move(folder), true);
  source.begin_ = begin;
  source.end_ = end < begin ? begin : end;
  return source;
}

NameSource NameSource::Text(NameForm form, std::string_view text, std::string folder) {
  return NameSource(form, std::string(), text, std::move(folder), false);
}

bool NameSource::Bound(uint64_t* names, std::string* error) const {
  *names = 0;
  if (form_ == NameForm::kConfig) {
    // A configuration's names are counted by reading them.
    return Read([&](const std::string_view*, size_t count) { *names += count; }, error);
  }
  if (!from_file_) {
    *names = LineEnds(text_) + 1;
    return true;
  }
  *names = 1;
  return ForEachPieceOfFile(
      path_,
      [&](std::string_view text) {
        *names += LineEnds(text);
        return true;
      },
      error, begin_, end_);
}

bool NameSource::Read(const NameBatch& batch, std::string* error) const {
  Batcher names(batch);
  const auto piece = [&](std::string_view text) {
    bool ok = true;
    if (form_ == NameForm::kList) {
      ListLines(text, &names);
    } else {
      ok = ReadConfigLines(text, folder_, &names, error);
    }
    names.Flush();
    return ok;
  };
  return from_file_ ? ForEachPieceOfFile(path_, piece, error, begin_, end_) : piece(text_);
}

bool ForEachName(const NameSource& source, const NameVisitor& name, std::string* error) {
  return source.Read(
      [&](const std::string_view* names, size_t count) {
        for (size_t i = 0; i < count; ++i) name(names[i]);
      },
      error);
}

NameSet::NameSet()
    : seed_(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) *
                0x9e3779b97f4a7c15ull ^
            reinterpret_cast<uintptr_t>(this)) {}

bool NameSet::Build(const NameSource& source, uint64_t* names, std::string* error) {
  uint64_t bound = 0;
  if (!source.Bound(&bound, error)) return false;
  // At most three quarters full: a probe then stays short, and one slot at
  // least is always empty, which ends every probe.
  slots_.assign(static_cast<size_t>(bound + bound / 3 + 1), 0);
  lengths_.assign(256, 0);
  long_names_ = false;
  *names = 0;
  bool fits = true;
  if (!source.Read(
          [&](const std::string_view* batch, size_t count) {
            *names += count;
            if (*names > bound) fits = false;
            if (fits) InsertBatch(batch, count);
          },
          error)) {
    return false;
  }
  if (!fits) {
    *error = "the current names changed while they were read";
    return false;
  }
  return true;
}

// The fingerprints of a batch are made first and their slots fetched, so
// that the table's cache misses are waited for together, not one by one.
void NameSet::InsertBatch(const std::string_view* names, size_t count) {
  uint64_t hashes[Batcher::kSize];
  while (count > 0) {
    const size_t n = count < Batcher::kSize ? count : Batcher::kSize;
    for (size_t i = 0; i < n; ++i) {
      if (names[i].size() < lengths_.size()) {
        lengths_[names[i].size()] = 1;
      } else {
        long_names_ = true;
      }
      hashes[i] = Fingerprint(names[i], seed_);
      __builtin_prefetch(&slots_[HomeSlot(hashes[i], slots_.size())], 1);
    }
    for (size_t i = 0; i < n; ++i) Insert(hashes[i]);
    names += n;
    count -= n;
  }
}

void NameSet::Insert(uint64_t hash) {
  const uint32_t value = SlotValue(hash);
  for (size_t i = HomeSlot(hash, slots_.size());; i = i + 1 == slots_.size() ? 0 : i + 1) {
    if (slots_[i] == 0) {
      slots_[i] = value;
      return;
    }
    if ((slots_[i] & ~kKept) == value) return;  // a name given twice
  }
}

void NameSet::KeepBatch(const std::string_view* names, size_t count) {
  uint64_t hashes[Batcher::kSize];
  size_t at[Batcher::kSize];
  while (count > 0) {
    const size_t n = count < Batcher::kSize ? count : Batcher::kSize;
    size_t asked = 0;
    for (size_t i = 0; i < n; ++i) {
      if (!MayHold(names[i])) continue;
      hashes[asked] = Fingerprint(names[i], seed_);
      at[asked] = HomeSlot(hashes[asked], slots_.size());
      __builtin_prefetch(&slots_[at[asked]], 1);
      ++asked;
    }
    for (size_t k = 0; k < asked; ++k) {
      const uint32_t value = SlotValue(hashes[k]);
      for (size_t i = at[k]; slots_[i] != 0; i = i + 1 == slots_.size() ? 0 : i + 1) {
        if ((slots_[i] & ~kKept) == value) {
          slots_[i] |= kKept;
          break;
        }
      }
    }
    names += n;
    count -= n;
  }
}

uint64_t NameSet::CountUnkept(const std::string_view* names, size_t count) const {
  uint64_t unkept = 0;
  for (size_t k = 0; k < count; ++k) {
    const uint64_t hash = Fingerprint(names[k], seed_);
    const uint32_t value = SlotValue(hash);
    bool kept = false;
    for (size_t i = HomeSlot(hash, slots_.size()); slots_[i] != 0;
         i = i + 1 == slots_.size() ? 0 : i + 1) {
      if ((slots_[i] & ~kKept) == value) {
        kept = (slots_[i] & kKept) != 0;
        break;
      }
    }
    unkept += kept ? 0 : 1;
  }
  return unkept;
}

bool CountGoneNames(const NameSource& old_changed, const std::vector<NameSource>& shared,
                    const NameSource& new_changed, uint64_t* current, uint64_t* gone,
                    std::string* error) {
  NameSet changed;
  uint64_t changed_names = 0;
  if (!changed.Build(old_changed, &changed_names, error)) return false;
  *current = changed_names;
  *gone = 0;
  for (const NameSource& source : shared) {
    const bool read = source.Read(
        [&](const std::string_view* names, size_t count) {
          *current += count;
          changed.KeepBatch(names, count);
        },
        error);
    if (!read) return false;
  }
  if (changed_names == 0) return true;
  if (!new_changed.Read(
          [&](const std::string_view* names, size_t count) { changed.KeepBatch(names, count); },
          error)) {
    return false;
  }
  uint64_t given = 0;
  const bool read = old_changed.Read(
      [&](const std::string_view* names, size_t count) {
        given += count;
        *gone += changed.CountUnkept(names, count);
      },
      error);
  if (read && given != changed_names) {
    *error = "the current names changed while they were read";
    return false;
  }
  return read;
}

bool ShrinkRefused(uint64_t current, uint64_t gone, int max_shrink_percent) {
  // gone > current × P / 100, without the division's rounding. No product
  // overflows: a file of 2^57 names does not exist.
  return gone * 100 > current * static_cast<uint64_t>(max_shrink_percent);
}

}  // namespace proxy
