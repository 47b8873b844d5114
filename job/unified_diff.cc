#include "job/unified_diff.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "os/files/regular_file.h"

namespace job {
namespace {

// The lines of `text`, each with its "\n"; the last one may lack it.
std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(from, end - from));
    from = end;
  }
  return lines;
}

// Finds a shortest edit script between two sequences of line ids and marks
// the lines it deletes from `a` and inserts from `b`.
class ShortestScript {
 public:
  ShortestScript(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b,
                 std::vector<char>* a_changed, std::vector<char>* b_changed)
      : a_(a), b_(b), a_changed_(*a_changed), b_changed_(*b_changed) {}

  void Run() { Compare(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size())); }

 private:
  void MarkAll(int a0, int a1, int b0, int b1) {
    for (int i = a0; i < a1; ++i) a_changed_[i] = 1;
    for (int j = b0; j < b1; ++j) b_changed_[j] = 1;
  }

  // Marks the changes between a[a0, a1) and b[b0, b1): the ends they share
  // are set aside, then the rest is split at a point on a shortest path and
  // each half compared on its own.
  void Compare(int a0, int a1, int b0, int b1) {
    while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0;
    while (a0 < a1 && b0 < b1 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1;
    if (a0 == a1 || b0 == b1) {
      MarkAll(a0, a1, b0, b1);
      return;
    }
    int x, y;
    if (!Split(a0, a1, b0, b1, &x, &y)) {
      MarkAll(a0, a1, b0, b1);
      return;
    }
    Compare(a0, x, b0, y);
    Compare(x, a1, y, b1);
  }

  // Searches from both corners at once, one more difference at a time, until
  // the two searches meet on a diagonal: the meeting point lies on a
  // shortest path. Gives it in (x, y); false when there is none to give
  // (only a corner, so the caller marks the range as changed).
  bool Split(int a0, int a1, int b0, int b1, int* x_out, int* y_out) {
    const int n = a1 - a0;
    const int m = b1 - b0;
    const int max_d = (n + m + 1) / 2;
    const int bound = std::min(max_d, kExpensiveCost + 1);
    const int offset = bound;
    const int length = 2 * bound + 2;
    // forward_[k]: the furthest x on diagonal k = x - y from the top left;
    // backward_[k]: the same from the bottom right, in reversed coordinates.
    forward_.assign(length, -1);
    backward_.assign(length, -1);
    forward_[offset + 1] = 0;
    backward_[offset + 1] = 0;
    const int delta = n - m;
    // With an odd delta the forward search meets the backward one; with an
    // even one the backward search meets the forward.
    const bool front = (delta & 1) != 0;
    // Diagonals are taken from the top one down in the forward search and
    // from the bottom one up in the backward one: of the shortest scripts,
    // that finds the one diff writes.
    int k1_start = 0, k1_end = 0, k2_start = 0, k2_end = 0;
    for (int d = 0; d < bound; ++d) {
      for (int k1 = d - k1_end; k1 >= -d + k1_start; k1 -= 2) {
        const int i1 = offset + k1;
        int x1 = (k1 == -d || (k1 != d && forward_[i1 - 1] < forward_[i1 + 1]))
                     ? forward_[i1 + 1]
                     : forward_[i1 - 1] + 1;
        int y1 = x1 - k1;
        while (x1 < n && y1 < m && a_[a0 + x1] == b_[b0 + y1]) ++x1, ++y1;
        forward_[i1] = x1;
        if (x1 > n) {
          k1_end += 2;  // off the right edge
        } else if (y1 > m) {
          k1_start += 2;  // off the bottom edge
        } else if (front) {
          const int i2 = offset + delta - k1;
          if (i2 >= 0 && i2 < length && backward_[i2] != -1 && x1 >= n - backward_[i2]) {
            *x_out = a0 + x1;
            *y_out = b0 + y1;
            return true;
          }
        }
      }
      for (int k2 = -d + k2_start; k2 <= d - k2_end; k2 += 2) {
        const int i2 = offset + k2;
        int x2 = (k2 == -d || (k2 != d && backward_[i2 - 1] < backward_[i2 + 1]))
                     ? backward_[i2 + 1]
                     : backward_[i2 - 1] + 1;
        int y2 = x2 - k2;
        while (x2 < n && y2 < m && a_[a1 - 1 - x2] == b_[b1 - 1 - y2]) ++x2, ++y2;
        backward_[i2] = x2;
        if (x2 > n) {
          k2_end += 2;
        } else if (y2 > m) {
          k2_start += 2;
        } else if (!front) {
          const int i1 = offset + delta - k2;
          if (i1 >= 0 && i1 < length && forward_[i1] != -1) {
            // The searches meet; the split is where the backward one stands.
            if (forward_[i1] >= n - x2) {
              *x_out = a0 + n - x2;
              *y_out = b0 + m - y2;
              return true;
            }
          }
        }
      }
    }
    if (bound == max_d) return false;
    // Too expensive: split where the forward search got furthest. The two
    // halves are then compared on their own; the script stays valid.
    int best = -1;
    for (int k1 = -bound + 1; k1 <= bound - 1; ++k1) {
      const int x1 = forward_[offset + k1];
      const int y1 = x1 - k1;
      if (x1 < 0 || x1 > n || y1 < 0 || y1 > m) continue;
      if ((x1 == 0 && y1 == 0) || (x1 == n && y1 == m)) continue;
      if (best < 0 || x1 + y1 > *x_out - a0 + *y_out - b0) {
        best = k1;
        *x_out = a0 + x1;
        *y_out = b0 + y1;
      }
    }
    return best >= 0;
  }

  const std::vector<uint32_t>& a_;
  const std::vector<uint32_t>& b_;
  std::vector<char>& a_changed_;
  std::vector<char>& b_changed_;
  std::vector<int> forward_;
  std::vector<int> backward_;
};

// Slides each run of changed lines of one text, among equal lines, to the
// place diff gives it: first up as far as it goes (merging with the runs it
// meets), then down as far as it goes (merging again), and at last back up
// to the lowest place where it meets a change of the other text, if it met
// one. `other` is the other text's changed lines; the unchanged lines of
// the two pair up in order, which is how the run's place in the other text
// is followed. `edge` is set when a run reached the first or the last line:
// in a window of a longer text, it might have gone further.
void SlideRuns(const std::vector<std::string_view>& ids, std::vector<char>* changed_lines,
               const std::vector<char>& other, bool* edge) {
  std::vector<char>& changed = *changed_lines;
  const size_t n = ids.size();
  const size_t m = other.size();
  size_t i = 0;
  size_t j = 0;  // the other text's line paired with line i, when i is unchanged
  for (;;) {
    while (i < n && !changed[i]) {
      while (j < m && other[j]) ++j;
      ++i, ++j;
    }
    if (i == n) break;
    size_t start = i;
    while (i < n && changed[i]) ++i;
    while (j < m && other[j]) ++j;
    // No place found yet where the run's end meets a change of the other.
    const size_t kNone = n + 1;
    size_t corresponding = kNone;
    size_t run_length;
    do {
      run_length = i - start;
      while (start > 0 && ids[start - 1] == ids[i - 1]) {
        changed[--start] = 1;
        changed[--i] = 0;
        while (start > 0 && changed[start - 1]) --start;
        if (start == 0) *edge = true;
        // Line i took over the pairing of the unchanged line before the run.
        --j;
        while (other[j]) --j;
      }
      corresponding = j > 0 && other[j - 1] ? i : kNone;
      while (i < n && ids[start] == ids[i]) {
        changed[start++] = 0;
        changed[i++] = 1;
        while (i < n && changed[i]) ++i;
        if (i == n) *edge = true;
        ++j;
        while (j < m && other[j]) {
          ++j;
          corresponding = i;
        }
      }
    } while (run_length != i - start);
    while (corresponding != kNone && corresponding < i) {
      changed[--start] = 1;
      changed[--i] = 0;
      --j;
      while (other[j]) --j;
    }
  }
}

// One place where the texts differ: `a_count` lines of the old text from
// `a_start` give way to `b_count` lines of the new one from `b_start`.
struct Change {
  size_t a_start, a_count, b_start, b_count;
};

std::vector<Change> Changes(const std::vector<char>& a_changed,
                            const std::vector<char>& b_changed) {
  std::vector<Change> changes;
  size_t i = 0, j = 0;
  const size_t n = a_changed.size(), m = b_changed.size();
  while (i < n || j < m) {
    if (i < n && j < m && !a_changed[i] && !b_changed[j]) {
      ++i, ++j;
      continue;
    }
    Change c{i, 0, j, 0};
    while (i < n && a_changed[i]) ++i;
    while (j < m && b_changed[j]) ++j;
    c.a_count = i - c.a_start;
    c.b_count = j - c.b_start;
    if (c.a_count == 0 && c.b_count == 0) break;  // unpaired lines: never from a valid script
    changes.push_back(c);
  }
  return changes;
}

// "start,count" as a hunk header gives it: the line number of the first
// line, ",count" left out for one line, and the line before the place for
// none.
std::string Range(size_t start, size_t count) {
  if (count == 1) return std::to_string(start + 1);
  return std::to_string(count == 0 ? start : start + 1) + "," + std::to_string(count);
}

void AppendLine(std::string* out, char mark, std::string_view line) {
  out->push_back(mark);
  out->append(line.data(), line.size());
  if (line.empty() || line.back() != '\n') out->append("\n\\ No newline at end of file\n");
}

// The lines of one side of a window, and where the window lies in its text.
struct Window {
  std::vector<std::string_view> a_lines, b_lines;
  size_t first_line = 0;     // the number, from 0, of the window's first line in both texts
  bool open_top = false;     // lines of both texts come before the window
  bool open_bottom = false;  // lines of both texts come after it
};

// Tells which of `lines` occur among the shared lines outside the window
// (there are none outside a whole text): `occurs[k]` set for lines[k].
using OutsideLines =
    std::function<void(const std::vector<std::string_view>& lines, std::vector<char>* occurs)>;

// The diff of a window, appended to `out`. False, with nothing appended,
// when the window was too small to tell: a change, or a run of changes
// sliding among equal lines, came within the context of an open edge.
bool DiffWindow(const Window& w, const OutsideLines& outside, std::string_view old_label,
                std::string_view new_label, std::string* out) {
  const std::vector<std::string_view>& a_lines = w.a_lines;
  const std::vector<std::string_view>& b_lines = w.b_lines;

  // The lines both texts share at their start and at their end are left
  // out of the rest: a run that changes a few names of a large output then
  // numbers only the lines between the first and the last change.
  size_t prefix = 0;
  while (prefix < a_lines.size() && prefix < b_lines.size() && a_lines[prefix] == b_lines[prefix]) {
    ++prefix;
  }
  size_t suffix = 0;
  while (suffix < a_lines.size() - prefix && suffix < b_lines.size() - prefix &&
         a_lines[a_lines.size() - 1 - suffix] == b_lines[b_lines.size() - 1 - suffix]) {
    ++suffix;
  }
  const size_t a_end = a_lines.size() - suffix;
  const size_t b_end = b_lines.size() - suffix;

  // Each distinct line between gets a number, and each number its count in
  // either text.
  std::unordered_map<std::string_view, uint32_t> numbers;
  std::vector<uint32_t> a_ids, b_ids;
  std::vector<std::pair<uint32_t, uint32_t>> counts;  // in the old text, in the new
  auto number = [&](std::string_view line) {
    auto found = numbers.emplace(line, static_cast<uint32_t>(counts.size()));
    if (found.second) counts.emplace_back(0, 0);
    return found.first->second;
  };
  for (size_t i = prefix; i < a_end; ++i) {
    a_ids.push_back(number(a_lines[i]));
    ++counts[a_ids.back()].first;
  }
  for (size_t j = prefix; j < b_end; ++j) {
    b_ids.push_back(number(b_lines[j]));
    ++counts[b_ids.back()].second;
  }
  // A line between that the other text has only among the shared ones
  // still occurs in it: counted, so that the choice among equally short
  // scripts stays the one diff makes.
  auto count_shared = [&](std::string_view line) {
    auto found = numbers.find(line);
    if (found == numbers.end()) return;
    ++counts[found->second].first;
    ++counts[found->second].second;
  };
  for (size_t i = 0; i < prefix; ++i) count_shared(a_lines[i]);
  for (size_t i = a_end; i < a_lines.size(); ++i) count_shared(a_lines[i]);
  // The same for the shared lines outside the window, asked for only the
  // lines that so far occur in one text alone.
  if (outside && (w.open_top || w.open_bottom)) {
    std::vector<std::string_view> lonely;
    std::vector<uint32_t> lonely_ids;
    for (const auto& entry : numbers) {
      const auto& count = counts[entry.second];
      if (count.first == 0 || count.second == 0) {
        lonely.push_back(entry.first);
        lonely_ids.push_back(entry.second);
      }
    }
    if (!lonely.empty()) {
      std::vector<char> occurs(lonely.size(), 0);
      outside(lonely, &occurs);
      for (size_t k = 0; k < lonely.size(); ++k) {
        if (!occurs[k]) continue;
        ++counts[lonely_ids[k]].first;
        ++counts[lonely_ids[k]].second;
      }
    }
  }

  // A line found in one text only is changed in any script: it is marked
  // at once and left out of the search, which then runs on the lines that
  // can match.
  std::vector<char> a_changed(a_lines.size(), 0), b_changed(b_lines.size(), 0);
  std::vector<uint32_t> a_kept, b_kept;
  std::vector<size_t> a_where, b_where;
  for (size_t i = 0; i < a_ids.size(); ++i) {
    if (counts[a_ids[i]].second == 0) {
      a_changed[prefix + i] = 1;
    } else {
      a_kept.push_back(a_ids[i]);
      a_where.push_back(prefix + i);
    }
  }
  for (size_t j = 0; j < b_ids.size(); ++j) {
    if (counts[b_ids[j]].first == 0) {
      b_changed[prefix + j] = 1;
    } else {
      b_kept.push_back(b_ids[j]);
      b_where.push_back(prefix + j);
    }
  }
  std::vector<char> a_kept_changed(a_kept.size(), 0), b_kept_changed(b_kept.size(), 0);
  ShortestScript(a_kept, b_kept, &a_kept_changed, &b_kept_changed).Run();
  for (size_t i = 0; i < a_kept.size(); ++i) a_changed[a_where[i]] = a_kept_changed[i];
  for (size_t j = 0; j < b_kept.size(); ++j) b_changed[b_where[j]] = b_kept_changed[j];

  bool edge = false;
  SlideRuns(a_lines, &a_changed, b_changed, &edge);
  SlideRuns(b_lines, &b_changed, a_changed, &edge);

  const std::vector<Change> changes = Changes(a_changed, b_changed);
  if (changes.empty()) return true;
  const size_t context = kDiffContext;
  // Within the window every change must have its context, and no run may
  // have been stopped by an edge that is no end of the texts.
  if (w.open_top && (edge || changes.front().a_start < context + 1)) return false;
  if (w.open_bottom) {
    const Change& l = changes.back();
    if (edge || a_lines.size() - (l.a_start + l.a_count) < context + 1 ||
        b_lines.size() - (l.b_start + l.b_count) < context + 1) {
      return false;
    }
  }
  out->append("--- ").append(old_label).append("\n");
  out->append("+++ ").append(new_label).append("\n");
  for (size_t first = 0; first < changes.size();) {
    // The hunk takes every following change whose gap to the one before is
    // at most twice the context.
    size_t last = first;
    while (last + 1 < changes.size() &&
           changes[last + 1].a_start - (changes[last].a_start + changes[last].a_count) <=
               2 * context) {
      ++last;
    }
    const Change& f = changes[first];
    const Change& l = changes[last];
    const size_t lead = std::min(context, f.a_start);
    const size_t a_begin = f.a_start - lead;
    const size_t b_begin = f.b_start - lead;
    const size_t tail = std::min(context, a_lines.size() - (l.a_start + l.a_count));
    const size_t a_stop = l.a_start + l.a_count + tail;
    const size_t b_stop = l.b_start + l.b_count + tail;
    out->append("@@ -")
        .append(Range(w.first_line + a_begin, a_stop - a_begin))
        .append(" +")
        .append(Range(w.first_line + b_begin, b_stop - b_begin))
        .append(" @@\n");
    size_t i = a_begin;
    for (size_t c = first; c <= last; ++c) {
      for (; i < changes[c].a_start; ++i) AppendLine(out, ' ', a_lines[i]);
      for (size_t k = 0; k < changes[c].a_count; ++k) AppendLine(out, '-', a_lines[i + k]);
      for (size_t k = 0; k < changes[c].b_count; ++k) {
        AppendLine(out, '+', b_lines[changes[c].b_start + k]);
      }
      i += changes[c].a_count;
    }
    for (; i < a_stop; ++i) AppendLine(out, ' ', a_lines[i]);
    first = last + 1;
  }
  return true;
}

// One side of a diff, read by offset: bytes in memory, or a file read in
// pieces, so that neither side of a large output need be held whole.
class Bytes {
 public:
  explicit Bytes(std::string_view text) : text_(text), size_(text.size()) {}
  // The regular file at `path`; a missing one, or one that is no regular
  // file or cannot be opened, is empty, as a missing output is.
  explicit Bytes(const std::string& path) {
    if (base::KindOfPath(path) != base::PathKind::kRegularFile) return;
    file_.reset(std::fopen(path.c_str(), "rb"));
    if (!file_) return;
    // Read straight into the diff's own buffers, without a copy in between.
    std::setvbuf(file_.get(), nullptr, _IONBF, 0);
    const long end = std::fseek(file_.get(), 0, SEEK_END) == 0 ? std::ftell(file_.get()) : -1;
    if (end < 0) {
      file_.reset();
      return;
    }
    size_ = static_cast<uint64_t>(end);
  }

  uint64_t size() const { return size_; }

  // `length` bytes from `offset` into `out`. A file that cannot be read
  // whole makes the diff fail, not show a wrong one.
  bool Read(uint64_t offset, size_t length, char* out) const {
    if (length == 0) return true;
    if (!file_) {
      std::memcpy(out, text_.data() + offset, length);
      return true;
    }
    return std::fseek(file_.get(), static_cast<long>(offset), SEEK_SET) == 0 &&
           std::fread(out, 1, length, file_.get()) == length;
  }

 private:
  struct Closer {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string_view text_;
  std::unique_ptr<std::FILE, Closer> file_;
  uint64_t size_ = 0;
};

// The pieces the sides are compared and scanned in.
constexpr size_t kChunk = 64 * 1024;

// Lines of the window kept on each side of the changes to begin with: the
// context, and room for a run of changes to slide among equal lines. A
// window found too small is made four times larger and the diff made again.
constexpr size_t kFirstMargin = 64;

// Where the two sides part and meet again, in bytes and lines.
struct SharedEnds {
  uint64_t prefix_bytes = 0;  // the lines both start with, whole
  uint64_t prefix_lines = 0;
  uint64_t suffix_bytes = 0;  // the lines both end with, whole, after the prefix
  bool equal = false;
};

bool FindSharedEnds(const Bytes& a, const Bytes& b, SharedEnds* ends) {
  const uint64_t common = std::min(a.size(), b.size());
  std::vector<char> x(kChunk), y(kChunk);
  // Forward to the first byte that differs, counting the line ends before it.
  uint64_t at = 0;
  uint64_t last_line_start = 0;
  bool differ = false;
  while (at < common && !differ) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, common - at));
    if (!a.Read(at, n, x.data()) || !b.Read(at, n, y.data())) return false;
    size_t same = std::memcmp(x.data(), y.data(), n) == 0 ? n : 0;
    while (same < n && x[same] == y[same]) ++same;
    for (const char* p = x.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', x.data() + same - p))) != nullptr;) {
      ++p;
      ++ends->prefix_lines;
      last_line_start = at + static_cast<uint64_t>(p - x.data());
    }
    differ = same < n;
    at += same;
  }
  if (!differ && a.size() == b.size()) {
    ends->equal = true;
    return true;
  }
  ends->prefix_bytes = last_line_start;
  // Backward over the bytes both end with, never into the prefix.
  const uint64_t room = common - ends->prefix_bytes;
  uint64_t tail = 0;
  differ = false;
  while (tail < room && !differ) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, room - tail));
    if (!a.Read(a.size() - tail - n, n, x.data()) || !b.Read(b.size() - tail - n, n, y.data())) {
      return false;
    }
    size_t same = std::memcmp(x.data(), y.data(), n) == 0 ? n : 0;
    while (same < n && x[n - 1 - same] == y[n - 1 - same]) ++same;
    differ = same < n;
    tail += same;
  }
  if (tail == 0) return true;
  // The shared lines begin at a line start of both sides within those bytes.
  auto line_start = [](const Bytes& side, uint64_t pos) {
    char before = 0;
    return pos == 0 || (side.Read(pos - 1, 1, &before) && before == '\n');
  };
  if (line_start(a, a.size() - tail) && line_start(b, b.size() - tail)) {
    ends->suffix_bytes = tail;
    return true;
  }
  // Else after the first line end among them, if any.
  for (uint64_t from = a.size() - tail; from < a.size();) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, a.size() - from));
    if (!a.Read(from, n, x.data())) return false;
    const char* nl = static_cast<const char*>(std::memchr(x.data(), '\n', n));
    if (nl != nullptr) {
      ends->suffix_bytes = a.size() - (from + static_cast<uint64_t>(nl - x.data()) + 1);
      return true;
    }
    from += n;
  }
  return true;
}

// The offset `lines` line starts before `pos` (itself a line start) on
// `side`, or 0; and how many lines lie between.
bool LinesBack(const Bytes& side, uint64_t pos, size_t lines, uint64_t* start, size_t* count) {
  std::vector<char> chunk(kChunk);
  *count = 0;
  *start = pos;
  // Each line end met going back, past the one that ends the line before
  // `pos`, begins one more line.
  uint64_t at = pos;
  bool first = true;
  while (at > 0) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, at));
    if (!side.Read(at - n, n, chunk.data())) return false;
    for (size_t k = n; k-- > 0;) {
      if (chunk[k] != '\n') continue;
      if (first) {
        first = false;
        continue;
      }
      *start = at - n + k + 1;
      if (++*count == lines) return true;
    }
    at -= n;
  }
  if (pos > 0 && *count < lines) {
    *start = 0;
    ++*count;
  }
  return true;
}

// The offset just after `lines` lines from `pos` on `side` (or its end).
bool LinesForward(const Bytes& side, uint64_t pos, size_t lines, uint64_t* stop) {
  std::vector<char> chunk(kChunk);
  size_t seen = 0;
  uint64_t at = pos;
  while (at < side.size() && seen < lines) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, side.size() - at));
    if (!side.Read(at, n, chunk.data())) return false;
    size_t k = 0;
    for (; k < n; ++k) {
      if (chunk[k] == '\n' && ++seen == lines) break;
    }
    at += k < n ? k + 1 : n;
  }
  *stop = at;
  return true;
}

// Calls `line` for each line of `side` in [from, to), both line starts.
bool ScanLines(const Bytes& side, uint64_t from, uint64_t to,
               const std::function<void(std::string_view)>& line) {
  std::vector<char> chunk(kChunk);
  std::string carry;
  while (from < to) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, to - from));
    if (!side.Read(from, n, chunk.data())) return false;
    std::string_view piece(chunk.data(), n);
    for (;;) {
      const size_t end = piece.find('\n');
      if (end == std::string_view::npos) {
        carry.append(piece.data(), piece.size());
        break;
      }
      if (carry.empty()) {
        line(piece.substr(0, end + 1));
      } else {
        carry.append(piece.data(), end + 1);
        line(carry);
        carry.clear();
      }
      piece.remove_prefix(end + 1);
    }
    from += n;
  }
  if (!carry.empty()) line(carry);
  return true;
}

// The diff of two sides held in memory only as far as the changes reach,
// or false when a side cannot be read.
bool DiffSides(const Bytes& a, const Bytes& b, std::string_view old_label,
               std::string_view new_label, size_t margin, std::string* out) {
  SharedEnds ends;
  if (!FindSharedEnds(a, b, &ends)) return false;
  if (ends.equal) return true;
  const uint64_t a_tail = a.size() - ends.suffix_bytes;  // where the shared end lines start
  const uint64_t b_tail = b.size() - ends.suffix_bytes;
  for (;;) {
    uint64_t start = 0, a_stop = 0, b_stop = 0;
    size_t before = 0;
    if (!LinesBack(a, ends.prefix_bytes, margin, &start, &before) ||
        !LinesForward(a, a_tail, margin, &a_stop)) {
      return false;
    }
    b_stop = b_tail + (a_stop - a_tail);
    std::string a_text(static_cast<size_t>(a_stop - start), '\0');
    std::string b_text(static_cast<size_t>(b_stop - start), '\0');
    if (!a.Read(start, a_text.size(), &a_text[0]) || !b.Read(start, b_text.size(), &b_text[0])) {
      return false;
    }
    Window w;
    w.a_lines = SplitLines(a_text);
    w.b_lines = SplitLines(b_text);
    w.first_line = static_cast<size_t>(ends.prefix_lines - before);
    w.open_top = start > 0;
    w.open_bottom = a_stop < a.size();
    bool read_whole = true;
    const OutsideLines outside = [&](const std::vector<std::string_view>& lines,
                                     std::vector<char>* occurs) {
      // Only lines of a length some asked line has are compared.
      std::unordered_map<std::string_view, size_t> asked;
      std::vector<char> lengths;
      for (size_t k = 0; k < lines.size(); ++k) {
        asked.emplace(lines[k], k);
        if (lengths.size() <= lines[k].size()) lengths.resize(lines[k].size() + 1, 0);
        lengths[lines[k].size()] = 1;
      }
      const auto look = [&](std::string_view line) {
        if (line.size() >= lengths.size() || !lengths[line.size()]) return;
        auto found = asked.find(line);
        if (found != asked.end()) (*occurs)[found->second] = 1;
      };
      read_whole = ScanLines(a, 0, start, look) && ScanLines(a, a_stop, a.size(), look);
    };
    std::string diff;
    if (DiffWindow(w, outside, old_label, new_label, &diff)) {
      if (!read_whole) return false;
      out->append(diff);
      return true;
    }
    margin *= 4;
  }
}

}  // namespace

std::string UnifiedDiff(std::string_view old_text, std::string_view new_text,
                        std::string_view old_label, std::string_view new_label) {
  return UnifiedDiffWithMargin(old_text, new_text, old_label, new_label, kFirstMargin);
}

std::string UnifiedDiffWithMargin(std::string_view old_text, std::string_view new_text,
                                  std::string_view old_label, std::string_view new_label,
                                  size_t margin) {
  std::string out;
  DiffSides(Bytes(old_text), Bytes(new_text), old_label, new_label, margin, &out);
  return out;
}

std::string OutputName(const std::string& path) {
  return path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
}

std::string DiffWithCurrentFile(const std::string& path, std::string_view new_text) {
  const std::string name = OutputName(path);
  std::string out;
  if (!DiffSides(Bytes(path), Bytes(new_text), name, name + " (new)", kFirstMargin, &out)) {
    // The current file could not be read through: as when it cannot be
    // opened, it counts as empty.
    out.clear();
    DiffSides(Bytes(std::string_view()), Bytes(new_text), name, name + " (new)", kFirstMargin,
              &out);
  }
  return out;
}

bool DiffFileWithCurrentFile(const std::string& path, const std::string& new_path,
                             std::string* diff, std::string* error) {
  const std::string name = OutputName(path);
  diff->clear();
  const Bytes staged(new_path);
  if (base::KindOfPath(new_path) != base::PathKind::kRegularFile) {
    *error = "cannot read " + new_path;
    return false;
  }
  if (DiffSides(Bytes(path), staged, name, name + " (new)", kFirstMargin, diff)) return true;
  // The current file could not be read through: it counts as empty.
  diff->clear();
  if (DiffSides(Bytes(std::string_view()), staged, name, name + " (new)", kFirstMargin, diff)) {
    return true;
  }
  diff->clear();
  *error = "cannot read " + new_path;
  return false;
}

namespace {

bool SharedLinesOf(const Bytes& a, const Bytes& b, SharedLines* shared) {
  SharedEnds ends;
  if (!FindSharedEnds(a, b, &ends)) return false;
  shared->prefix_bytes = ends.equal ? a.size() : ends.prefix_bytes;
  shared->suffix_bytes = ends.equal ? 0 : ends.suffix_bytes;
  shared->equal = ends.equal;
  shared->old_size = a.size();
  shared->new_size = b.size();
  return true;
}

}  // namespace

bool FindSharedLines(const std::string& path, const std::string& new_path, SharedLines* shared) {
  return base::KindOfPath(new_path) == base::PathKind::kRegularFile &&
         SharedLinesOf(Bytes(path), Bytes(new_path), shared);
}

bool FindSharedLinesWithText(const std::string& path, std::string_view new_text,
                             SharedLines* shared) {
  return SharedLinesOf(Bytes(path), Bytes(new_text), shared);
}

}  // namespace job
