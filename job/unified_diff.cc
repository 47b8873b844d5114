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

// The lines of both sides of a window, and where the window lies in its
// texts. Outside its windows the two texts are the same lines.
struct Window {
  std::string a_text, b_text;
  std::vector<std::string_view> a_lines, b_lines;  // made by the WindowScript that holds it
  size_t a_first_line = 0;   // the number, from 0, of the window's first line in the old text
  size_t b_first_line = 0;   // and in the new one
  bool open_top = false;     // lines of both texts come before the window
  bool open_bottom = false;  // lines of both texts come after it
  // The shared lines the window begins and ends with, before its first
  // place of change and after its last (the same in both sides).
  size_t top_margin = 0;
  size_t bottom_margin = 0;
};

// Cells past which the count of shortest scripts is not made: a window's
// script is then not shown to be the only shortest one.
constexpr size_t kMaxCountedCells = size_t{1} << 22;

// The diff of one window, made in steps so that what the window cannot
// tell on its own (whether a line it has on one side only occurs elsewhere
// in the other text) can be asked of the whole texts for all windows at
// once, between Number() and Settle().
class WindowScript {
 public:
  // Takes the window's texts and splits them into lines where they stay.
  explicit WindowScript(Window window) : w_(std::move(window)) {
    w_.a_lines = SplitLines(w_.a_text);
    w_.b_lines = SplitLines(w_.b_text);
  }

  const Window& window() const { return w_; }

  // Numbers the lines between the lines the window's sides share at their
  // start and at their end, and finds the lines among them that occur in
  // only one side of the window (Lonely()).
  void Number() {
    const std::vector<std::string_view>& a_lines = w_.a_lines;
    const std::vector<std::string_view>& b_lines = w_.b_lines;
    // The lines both sides share at their start and at their end are left
    // out of the rest: a run that changes a few names of a large output then
    // numbers only the lines between the first and the last change.
    prefix_ = 0;
    while (prefix_ < a_lines.size() && prefix_ < b_lines.size() &&
           a_lines[prefix_] == b_lines[prefix_]) {
      ++prefix_;
    }
    size_t suffix = 0;
    while (suffix < a_lines.size() - prefix_ && suffix < b_lines.size() - prefix_ &&
           a_lines[a_lines.size() - 1 - suffix] == b_lines[b_lines.size() - 1 - suffix]) {
      ++suffix;
    }
    a_end_ = a_lines.size() - suffix;
    b_end_ = b_lines.size() - suffix;
    // Each distinct line between gets a number, and each number its count in
    // either side.
    for (size_t i = prefix_; i < a_end_; ++i) {
      a_ids_.push_back(NumberOf(a_lines[i]));
      ++counts_[a_ids_.back()].first;
    }
    for (size_t j = prefix_; j < b_end_; ++j) {
      b_ids_.push_back(NumberOf(b_lines[j]));
      ++counts_[b_ids_.back()].second;
    }
    // A line between that the other side has only among the shared ones
    // still occurs in it: counted, so that the choice among equally short
    // scripts stays the one diff makes.
    auto count_shared = [&](std::string_view line) {
      auto found = numbers_.find(line);
      if (found == numbers_.end()) return;
      ++counts_[found->second].first;
      ++counts_[found->second].second;
    };
    for (size_t i = 0; i < prefix_; ++i) count_shared(a_lines[i]);
    for (size_t i = a_end_; i < a_lines.size(); ++i) count_shared(a_lines[i]);
    for (const auto& entry : numbers_) {
      const auto& count = counts_[entry.second];
      if (count.first == 0 || count.second == 0) {
        lonely_.push_back(entry.first);
        lonely_ids_.push_back(entry.second);
        lonely_lacks_old_.push_back(count.first == 0);
      }
    }
  }

  // The lines of the window that occur in one of its sides only, and
  // whether it is the old side that lacks each.
  const std::vector<std::string_view>& Lonely() const { return lonely_; }
  bool LackedByOld(size_t k) const { return lonely_lacks_old_[k] != 0; }

  // Makes the script, given for each lonely line whether the text that
  // lacks it in the window has it elsewhere.
  void Settle(const std::vector<char>& elsewhere) {
    for (size_t k = 0; k < lonely_.size(); ++k) {
      if (!elsewhere[k]) continue;
      auto& count = counts_[lonely_ids_[k]];
      ++(LackedByOld(k) ? count.first : count.second);
    }
    const size_t n = w_.a_lines.size(), m = w_.b_lines.size();
    // A line found in one text only is changed in any script: it is marked
    // at once and left out of the search, which then runs on the lines that
    // can match.
    a_changed_.assign(n, 0);
    b_changed_.assign(m, 0);
    a_kept_.assign(n, 1);
    b_kept_.assign(m, 1);
    std::vector<uint32_t> a_kept, b_kept;
    std::vector<size_t> a_where, b_where;
    for (size_t i = 0; i < a_ids_.size(); ++i) {
      if (counts_[a_ids_[i]].second == 0) {
        a_changed_[prefix_ + i] = 1;
        a_kept_[prefix_ + i] = 0;
      } else {
        a_kept.push_back(a_ids_[i]);
        a_where.push_back(prefix_ + i);
      }
    }
    for (size_t j = 0; j < b_ids_.size(); ++j) {
      if (counts_[b_ids_[j]].first == 0) {
        b_changed_[prefix_ + j] = 1;
        b_kept_[prefix_ + j] = 0;
      } else {
        b_kept.push_back(b_ids_[j]);
        b_where.push_back(prefix_ + j);
      }
    }
    std::vector<char> a_kept_changed(a_kept.size(), 0), b_kept_changed(b_kept.size(), 0);
    ShortestScript(a_kept, b_kept, &a_kept_changed, &b_kept_changed).Run();
    kept_cost_ = 0;
    for (size_t i = 0; i < a_kept.size(); ++i) {
      a_changed_[a_where[i]] = a_kept_changed[i];
      kept_cost_ += a_kept_changed[i];
    }
    for (size_t j = 0; j < b_kept.size(); ++j) {
      b_changed_[b_where[j]] = b_kept_changed[j];
      kept_cost_ += b_kept_changed[j];
    }
    bool edge = false;
    SlideRuns(w_.a_lines, &a_changed_, b_changed_, &edge);
    SlideRuns(w_.b_lines, &b_changed_, a_changed_, &edge);
    changes_ = Changes(a_changed_, b_changed_);
    // Within the window every change must have its context, and no run may
    // have been stopped by an edge that is no end of the texts.
    fits_ = true;
    if (changes_.empty()) return;
    const size_t context = kDiffContext;
    if (w_.open_top && (edge || changes_.front().a_start < context + 1)) fits_ = false;
    if (w_.open_bottom) {
      const Change& l = changes_.back();
      if (edge || n - (l.a_start + l.a_count) < context + 1 ||
          m - (l.b_start + l.b_count) < context + 1) {
        fits_ = false;
      }
    }
  }

  // False when the window was too small to tell: a change, or a run of
  // changes sliding among equal lines, came within the context of an open
  // edge.
  bool Fits() const { return fits_; }

  // The lines that the search for a shortest script found changed (those
  // that occur in one text only are not counted).
  size_t KeptCost() const { return kept_cost_; }

  // Whether the lines that can match, from line `from` of both sides to
  // `tail` lines before either end, have only one shortest script: every
  // way of pairing the most lines of the two pairs the same ones. Counted
  // by the lines' pairings, two at most; false too when the count would
  // take too many cells.
  bool OnlyShortestScript(size_t from, size_t tail) {
    std::vector<uint32_t> a, b;
    Kept(w_.a_lines, a_kept_, from, tail, &a);
    Kept(w_.b_lines, b_kept_, from, tail, &b);
    const size_t n = a.size(), m = b.size();
    if (n != 0 && m > kMaxCountedCells / n) return false;
    // For the lines from i and j on: `longest` pairs, in `ways` pairings
    // (of which `ways_first` pair line i), row i + 1 in `below_`.
    std::vector<uint32_t> longest(m + 1, 0), below_longest(m + 1, 0);
    std::vector<uint8_t> ways(m + 1, 1), below_ways(m + 1, 1), ways_first(m + 1, 0);
    for (size_t i = n; i-- > 0;) {
      longest[m] = 0;
      ways[m] = 1;
      ways_first[m] = 0;
      for (size_t j = m; j-- > 0;) {
        const bool same = a[i] == b[j];
        uint32_t best = std::max(below_longest[j], longest[j + 1]);
        if (same) best = std::max(best, below_longest[j + 1] + 1);
        unsigned first = 0;
        if (same && below_longest[j + 1] + 1 == best) first += below_ways[j + 1];
        if (longest[j + 1] == best) first += ways_first[j + 1];
        unsigned all = first + (below_longest[j] == best ? below_ways[j] : 0);
        longest[j] = best;
        ways_first[j] = static_cast<uint8_t>(std::min(first, 2u));
        ways[j] = static_cast<uint8_t>(std::min(all, 2u));
      }
      std::swap(longest, below_longest);
      std::swap(ways, below_ways);
    }
    return below_ways[0] == 1;
  }

  // The window's hunks, appended to `out`.
  void AppendHunks(std::string* out) const {
    const std::vector<std::string_view>& a_lines = w_.a_lines;
    const std::vector<std::string_view>& b_lines = w_.b_lines;
    const size_t context = kDiffContext;
    for (size_t first = 0; first < changes_.size();) {
      // The hunk takes every following change whose gap to the one before is
      // at most twice the context.
      size_t last = first;
      while (last + 1 < changes_.size() &&
             changes_[last + 1].a_start - (changes_[last].a_start + changes_[last].a_count) <=
                 2 * context) {
        ++last;
      }
      const Change& f = changes_[first];
      const Change& l = changes_[last];
      const size_t lead = std::min(context, f.a_start);
      const size_t a_begin = f.a_start - lead;
      const size_t b_begin = f.b_start - lead;
      const size_t tail = std::min(context, a_lines.size() - (l.a_start + l.a_count));
      const size_t a_stop = l.a_start + l.a_count + tail;
      const size_t b_stop = l.b_start + l.b_count + tail;
      out->append("@@ -")
          .append(Range(w_.a_first_line + a_begin, a_stop - a_begin))
          .append(" +")
          .append(Range(w_.b_first_line + b_begin, b_stop - b_begin))
          .append(" @@\n");
      size_t i = a_begin;
      for (size_t c = first; c <= last; ++c) {
        for (; i < changes_[c].a_start; ++i) AppendLine(out, ' ', a_lines[i]);
        for (size_t k = 0; k < changes_[c].a_count; ++k) AppendLine(out, '-', a_lines[i + k]);
        for (size_t k = 0; k < changes_[c].b_count; ++k) {
          AppendLine(out, '+', b_lines[changes_[c].b_start + k]);
        }
        i += changes_[c].a_count;
      }
      for (; i < a_stop; ++i) AppendLine(out, ' ', a_lines[i]);
      first = last + 1;
    }
  }

 private:
  uint32_t NumberOf(std::string_view line) {
    auto found = numbers_.emplace(line, static_cast<uint32_t>(counts_.size()));
    if (found.second) counts_.emplace_back(0, 0);
    return found.first->second;
  }

  // The numbers of the lines that can match among lines [from, size - tail).
  void Kept(const std::vector<std::string_view>& lines, const std::vector<char>& kept, size_t from,
            size_t tail, std::vector<uint32_t>* ids) {
    for (size_t i = from; i + tail < lines.size(); ++i) {
      if (kept[i]) ids->push_back(NumberOf(lines[i]));
    }
  }

  Window w_;
  size_t prefix_ = 0, a_end_ = 0, b_end_ = 0;
  std::unordered_map<std::string_view, uint32_t> numbers_;
  std::vector<uint32_t> a_ids_, b_ids_;
  std::vector<std::pair<uint32_t, uint32_t>> counts_;  // in the old side, in the new
  std::vector<std::string_view> lonely_;
  std::vector<uint32_t> lonely_ids_;
  std::vector<char> lonely_lacks_old_;
  std::vector<char> a_changed_, b_changed_, a_kept_, b_kept_;
  std::vector<Change> changes_;
  size_t kept_cost_ = 0;
  bool fits_ = true;
};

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
  // A margin is a few short lines: the first pieces are small.
  for (size_t step = kChunk / 16; at > 0; step = std::min(step * 2, kChunk)) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(step, at));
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
  for (size_t step = kChunk / 16; at < side.size() && seen < lines;
       step = std::min(step * 2, kChunk)) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(step, side.size() - at));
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

// One side read forward in pieces, of which only the bytes not yet passed
// are kept.
class Cursor {
 public:
  explicit Cursor(const Bytes& side) : side_(side) {}

  uint64_t pos() const { return pos_; }    // the offset of the first byte not passed
  uint64_t line() const { return line_; }  // the lines passed

  // Holds at least `want` bytes from pos() (fewer where the side ends).
  bool Fill(size_t want) {
    const size_t have = buffer_.size() - head_;
    if (have >= want || all_read_) return true;
    buffer_.erase(0, head_);
    head_ = 0;
    const uint64_t at = pos_ + have;
    const size_t n =
        static_cast<size_t>(std::min<uint64_t>(std::max(want - have, kChunk), side_.size() - at));
    const size_t old = buffer_.size();
    buffer_.resize(old + n);
    if (n > 0 && !side_.Read(at, n, &buffer_[old])) return false;
    all_read_ = at + n == side_.size();
    return true;
  }

  // The bytes held from pos(), and whether they run to the side's end.
  std::string_view Ahead() const { return std::string_view(buffer_).substr(head_); }
  bool ToEnd() const { return all_read_; }

  void Pass(size_t bytes, uint64_t lines) {
    head_ += bytes;
    pos_ += bytes;
    line_ += lines;
  }

 private:
  const Bytes& side_;
  std::string buffer_;
  size_t head_ = 0;
  uint64_t pos_ = 0;
  uint64_t line_ = 0;
  bool all_read_ = false;
};

// Passes the lines both cursors have alike, from line starts of both, to the
// start of the first line that differs; `*ended` set when both sides ended
// alike instead.
bool PassShared(Cursor* a, Cursor* b, bool* ended) {
  *ended = false;
  size_t want = kChunk;
  for (;;) {
    if (!a->Fill(want) || !b->Fill(want)) return false;
    const std::string_view x = a->Ahead(), y = b->Ahead();
    const size_t n = std::min(x.size(), y.size());
    size_t same = std::memcmp(x.data(), y.data(), n) == 0 ? n : 0;
    while (same < n && x[same] == y[same]) ++same;
    // The whole lines among the bytes alike.
    size_t lines = 0, whole = 0;
    for (const char* p = x.data();
         (p = static_cast<const char*>(std::memchr(p, '\n', x.data() + same - p))) != nullptr;) {
      ++p;
      ++lines;
      whole = static_cast<size_t>(p - x.data());
    }
    a->Pass(whole, lines);
    b->Pass(whole, lines);
    if (same < n) return true;
    const bool a_ends = a->ToEnd() && x.size() == n;
    const bool b_ends = b->ToEnd() && y.size() == n;
    if (a_ends && b_ends && x.size() == y.size()) {
      *ended = true;
      return true;
    }
    if (a_ends || b_ends) return true;     // one side ends within a line the other goes on with
    want = lines > 0 ? kChunk : want * 2;  // a line longer than the bytes held
  }
}

// Lines both sides must have alike after a place of change before they are
// taken to be back in step there (fewer where both end).
constexpr size_t kInStep = 4;

// Look-aheads, in lines, after which the sides are not followed further.
constexpr size_t kLookAheads[] = {64, 1024, 8192};

// Bytes a look-ahead of one side may hold.
constexpr size_t kLookAheadBytes = size_t{8} << 20;

// Line pairs compared in one search for where the sides fall back in step.
constexpr size_t kStepTries = size_t{1} << 20;

// The first `count` lines held by `cursor` from its position (fewer where
// the side ends, or the bytes would exceed the bound); `*to_end` set when
// they are all the side's lines.
bool LinesAhead(Cursor* cursor, size_t count, std::vector<std::string_view>* lines, bool* to_end) {
  lines->clear();
  size_t scanned = 0, ends = 0, whole = 0;  // bytes looked at, line ends, bytes of whole lines
  for (size_t want = kChunk;; want *= 2) {
    if (!cursor->Fill(want)) return false;
    const std::string_view ahead = cursor->Ahead();
    for (const char* p = ahead.data() + scanned;
         ends < count && (p = static_cast<const char*>(
                              std::memchr(p, '\n', ahead.data() + ahead.size() - p))) != nullptr;) {
      ++p;
      ++ends;
      whole = scanned = static_cast<size_t>(p - ahead.data());
    }
    if (ends < count) scanned = ahead.size();
    if (ends >= count || cursor->ToEnd() || ahead.size() >= kLookAheadBytes) break;
  }
  // A line cut short by the bound is left out: only whole lines, and the
  // side's last line, are compared.
  const std::string_view ahead = cursor->Ahead();
  *to_end = ends < count && cursor->ToEnd();
  *lines = SplitLines(ahead.substr(0, *to_end ? ahead.size() : whole));
  return true;
}

// From line starts where the sides differ, the nearest lines i of the old
// side and j of the new from which both go on alike (the fewest lines
// passed on the side that passes more); false in `*found` when none lies
// within the look-ahead.
bool FindInStep(Cursor* a, Cursor* b, size_t* a_lines, size_t* b_lines, bool* found) {
  *found = false;
  std::vector<std::string_view> x, y;
  for (size_t depth : kLookAheads) {
    bool x_all = false, y_all = false;
    if (!LinesAhead(a, depth + kInStep, &x, &x_all) ||
        !LinesAhead(b, depth + kInStep, &y, &y_all)) {
      return false;
    }
    const size_t n = x.size(), m = y.size();
    // Whether x[i...] and y[j...] go on alike for kInStep lines, or to both ends.
    auto in_step = [&](size_t i, size_t j) {
      for (size_t k = 0; k < kInStep; ++k, ++i, ++j) {
        if (i == n && j == m) return x_all && y_all;
        if (i == n || j == m) return false;
        if (x[i] != y[j]) return false;
      }
      return true;
    };
    std::unordered_map<std::string_view, std::vector<uint32_t>> in_x, in_y;
    size_t tries = 0;
    const size_t reach = std::min(depth, std::max(n, m));
    for (size_t t = 0; t <= reach && tries < kStepTries; ++t) {
      // The pairs whose furthest line is line t of either side.
      size_t best_i = 0, best_j = 0;
      bool any = false;
      auto consider = [&](size_t i, size_t j) {
        ++tries;
        if ((any && i + j >= best_i + best_j) || !in_step(i, j)) return;
        best_i = i, best_j = j, any = true;
      };
      if (t == n && t >= m) consider(n, m);
      if (t == m && t > n) consider(n, m);
      if (t < n) {
        auto found_y = in_y.find(x[t]);
        if (found_y != in_y.end()) {
          for (uint32_t j : found_y->second) consider(t, j);
        }
        in_x[x[t]].push_back(static_cast<uint32_t>(t));
      }
      if (t < m) {
        auto found_x = in_x.find(y[t]);
        if (found_x != in_x.end()) {
          for (uint32_t i : found_x->second) consider(i, t);
        }
        in_y[y[t]].push_back(static_cast<uint32_t>(t));
      }
      if (any) {
        *a_lines = best_i;
        *b_lines = best_j;
        *found = true;
        size_t a_bytes = 0, b_bytes = 0;
        for (size_t i = 0; i < best_i; ++i) a_bytes += x[i].size();
        for (size_t j = 0; j < best_j; ++j) b_bytes += y[j].size();
        a->Pass(a_bytes, best_i);
        b->Pass(b_bytes, best_j);
        return true;
      }
    }
    if (x_all && y_all) break;
  }
  return true;
}

// One place where the sides differ, between line starts: bytes and lines
// of the old side from `a_begin` to `a_end` give way to those of the new.
struct Region {
  uint64_t a_begin = 0, a_end = 0, b_begin = 0, b_end = 0;
  uint64_t a_line = 0, b_line = 0;  // the numbers of the first lines
  uint64_t a_line_end = 0;          // the number of the old side's line after it
};

// The widest margin tried for more anchors between windows.
constexpr size_t kWidestMargin = 4096;

// Places of change past which the sides are not followed one by one.
constexpr size_t kMostRegions = 4096;

// The places where the two sides differ, in order, found by reading them
// side by side once, with equal lines between; false in `*followed` when
// the sides could not be followed in step (too far apart, or too many
// places), and then one region from where they part to where they meet.
bool FindRegions(const Bytes& a, const Bytes& b, std::vector<Region>* regions, bool* followed) {
  regions->clear();
  *followed = true;
  Cursor x(a), y(b);
  for (;;) {
    bool ended = false;
    if (!PassShared(&x, &y, &ended)) return false;
    if (ended) return true;
    Region r;
    r.a_begin = x.pos();
    r.b_begin = y.pos();
    r.a_line = x.line();
    r.b_line = y.line();
    size_t a_lines = 0, b_lines = 0;
    bool found = false;
    if (regions->size() < kMostRegions && !FindInStep(&x, &y, &a_lines, &b_lines, &found)) {
      return false;
    }
    if (!found) break;
    r.a_end = x.pos();
    r.b_end = y.pos();
    r.a_line_end = x.line();
    regions->push_back(r);
  }
  *followed = false;
  regions->clear();
  SharedEnds ends;
  if (!FindSharedEnds(a, b, &ends)) return false;
  Region r;
  r.a_begin = r.b_begin = ends.prefix_bytes;
  r.a_end = a.size() - ends.suffix_bytes;
  r.b_end = b.size() - ends.suffix_bytes;
  r.a_line = r.b_line = ends.prefix_lines;
  regions->push_back(r);
  return true;
}

// Whether a line, asked of the whole texts, occurs in each (counted to 2).
struct Occurrences {
  uint8_t in_old = 0, in_new = 0;
};

void CountIn(uint8_t* count) {
  if (*count < 2) ++*count;
}

// Whether the windows' scripts together are the script of the whole texts
// (see DiffSides), given how often the lines asked occur in each text; or
// whether wider margins, with more anchors, might make them so.
enum class Parts { kSeparable, kTooFewAnchors, kJoined };

Parts Separable(const std::vector<std::unique_ptr<WindowScript>>& scripts,
                const std::unordered_map<std::string_view, Occurrences>& asked) {
  std::vector<size_t> searched;  // the windows whose search found changes
  size_t cost = 0;
  for (size_t k = 0; k < scripts.size(); ++k) {
    if (scripts[k]->KeptCost() == 0) continue;
    searched.push_back(k);
    cost += scripts[k]->KeptCost();
  }
  if (searched.size() <= 1) return Parts::kSeparable;
  if (cost > kExpensiveCost) return Parts::kJoined;
  auto anchor = [&](std::string_view line) {
    auto found = asked.find(line);
    return found != asked.end() && found->second.in_old == 1 && found->second.in_new == 1;
  };
  // For each searched window: its anchors before its first place and after
  // its last, the last of the first and the first of the others.
  struct Anchors {
    size_t top = 0, top_last = 0, bottom = 0, bottom_first = 0;
  };
  std::vector<Anchors> anchors(searched.size());
  for (size_t c = 0; c < searched.size(); ++c) {
    const Window& w = scripts[searched[c]]->window();
    Anchors& found = anchors[c];
    for (size_t i = 0; i < w.top_margin; ++i) {
      if (anchor(w.a_lines[i])) ++found.top, found.top_last = i;
    }
    for (size_t i = w.a_lines.size(); i-- > w.a_lines.size() - w.bottom_margin;) {
      if (anchor(w.a_lines[i])) ++found.bottom, found.bottom_first = i;
    }
  }
  for (size_t c = 0; c + 1 < searched.size(); ++c) {
    const size_t between = anchors[c].bottom + anchors[c + 1].top;
    if (anchors[c].bottom == 0 || anchors[c + 1].top == 0 || 2 * between <= cost) {
      return Parts::kTooFewAnchors;
    }
  }
  for (size_t c = 0; c < searched.size(); ++c) {
    WindowScript& script = *scripts[searched[c]];
    const size_t from = c == 0 ? 0 : anchors[c].top_last + 1;
    const size_t tail =
        c + 1 == searched.size() ? 0 : script.window().a_lines.size() - anchors[c].bottom_first;
    if (!script.OnlyShortestScript(from, tail)) return Parts::kJoined;
  }
  return Parts::kSeparable;
}

// The diff of two sides, each place of change compared in a window of its
// own, or false when a side cannot be read. The lines between the windows
// are read side by side once to find them, and once more (on the old side,
// where they are the new side's too) to tell which lines of the windows
// occur among them; they are never held.
//
// Windows give the bytes of a diff of the whole texts. The search for a
// shortest script of the whole texts sees only the lines that can match,
// from the first that differ to the last. When only one window has such
// lines that differ, its search is the whole one's. When several do, the
// windows' scripts make the whole one only where it has a single shortest
// script to find: each such window's script is the only shortest one of its
// lines between lines that occur once in each text (anchors) in its
// margins; there are more anchors between two such windows than half the
// changes of all, so that every shortest script of the whole texts pairs
// them, and is cut by them into the windows' scripts; and the changes are
// few enough that the search never settles for a good split. Where too few
// anchors lie between, the margins are made wider (up to kWidestMargin);
// otherwise the places are compared in one window from the first to the
// last.
bool DiffSides(const Bytes& a, const Bytes& b, std::string_view old_label,
               std::string_view new_label, size_t margin, std::string* out, DiffStats* stats) {
  std::vector<Region> regions;
  bool followed = false;
  if (!FindRegions(a, b, &regions, &followed)) return false;
  if (regions.empty()) return true;
  bool one_window = !followed;
  for (;;) {
    // Places fewer than two margins apart share a window.
    std::vector<std::pair<size_t, size_t>> groups;  // first and last region
    for (size_t k = 0; k < regions.size(); ++k) {
      if (!groups.empty() &&
          (one_window || regions[k].a_line - regions[k - 1].a_line_end < 2 * margin)) {
        groups.back().second = k;
      } else {
        groups.emplace_back(k, k);
      }
    }
    std::vector<std::unique_ptr<WindowScript>> scripts;
    std::vector<uint64_t> a_starts, a_stops;
    size_t held = 0;
    for (const auto& group : groups) {
      const Region& f = regions[group.first];
      const Region& l = regions[group.second];
      uint64_t a_start = 0, a_stop = 0;
      size_t before = 0;
      if (!LinesBack(a, f.a_begin, margin, &a_start, &before) ||
          !LinesForward(a, l.a_end, margin, &a_stop)) {
        return false;
      }
      const uint64_t b_start = f.b_begin - (f.a_begin - a_start);
      const uint64_t b_stop = l.b_end + (a_stop - l.a_end);
      Window w;
      w.a_text.assign(static_cast<size_t>(a_stop - a_start), '\0');
      w.b_text.assign(static_cast<size_t>(b_stop - b_start), '\0');
      if (!a.Read(a_start, w.a_text.size(), &w.a_text[0]) ||
          !b.Read(b_start, w.b_text.size(), &w.b_text[0])) {
        return false;
      }
      w.a_first_line = static_cast<size_t>(f.a_line - before);
      w.b_first_line = static_cast<size_t>(f.b_line - before);
      w.open_top = a_start > 0;
      w.open_bottom = a_stop < a.size();
      w.top_margin = before;
      const std::string_view after(w.a_text.data() + (l.a_end - a_start),
                                   static_cast<size_t>(a_stop - l.a_end));
      w.bottom_margin = static_cast<size_t>(std::count(after.begin(), after.end(), '\n')) +
                        (after.empty() || after.back() == '\n' ? 0 : 1);
      scripts.push_back(std::make_unique<WindowScript>(std::move(w)));
      WindowScript& script = *scripts.back();
      held += script.window().a_lines.size() + script.window().b_lines.size();
      a_starts.push_back(a_start);
      a_stops.push_back(a_stop);
      script.Number();
    }
    // What the windows ask of the whole texts: whether their lonely lines
    // occur elsewhere, and, with more than one window, which lines of their
    // margins occur once in each text.
    std::unordered_map<std::string_view, Occurrences> asked;
    std::vector<char> lengths;
    auto ask = [&](std::string_view line) {
      asked.emplace(line, Occurrences());
      if (lengths.size() <= line.size()) lengths.resize(line.size() + 1, 0);
      lengths[line.size()] = 1;
    };
    for (const auto& script : scripts) {
      for (std::string_view line : script->Lonely()) ask(line);
      if (scripts.size() > 1) {
        const Window& w = script->window();
        for (size_t i = 0; i < w.top_margin; ++i) ask(w.a_lines[i]);
        for (size_t i = w.a_lines.size() - w.bottom_margin; i < w.a_lines.size(); ++i) {
          ask(w.a_lines[i]);
        }
      }
    }
    auto find = [&](std::string_view line) -> Occurrences* {
      if (line.size() >= lengths.size() || !lengths[line.size()]) return nullptr;
      auto found = asked.find(line);
      return found == asked.end() ? nullptr : &found->second;
    };
    if (!asked.empty()) {
      for (const auto& script : scripts) {
        for (std::string_view line : script->window().a_lines) {
          if (Occurrences* o = find(line)) CountIn(&o->in_old);
        }
        for (std::string_view line : script->window().b_lines) {
          if (Occurrences* o = find(line)) CountIn(&o->in_new);
        }
      }
      const auto shared = [&](std::string_view line) {
        if (Occurrences* o = find(line)) {
          CountIn(&o->in_old);
          CountIn(&o->in_new);
        }
      };
      uint64_t from = 0;
      for (size_t k = 0; k <= scripts.size(); ++k) {
        const uint64_t to = k < scripts.size() ? a_starts[k] : a.size();
        if (from < to && !ScanLines(a, from, to, shared)) return false;
        if (k < scripts.size()) from = a_stops[k];
      }
    }
    bool fits = true;
    for (const auto& script : scripts) {
      std::vector<char> elsewhere(script->Lonely().size(), 0);
      for (size_t k = 0; k < elsewhere.size(); ++k) {
        const Occurrences& o = asked[script->Lonely()[k]];
        elsewhere[k] = (script->LackedByOld(k) ? o.in_old : o.in_new) > 0;
      }
      script->Settle(elsewhere);
      fits = fits && script->Fits();
    }
    if (!fits) {
      margin *= 4;
      continue;
    }
    const Parts parts = scripts.size() > 1 ? Separable(scripts, asked) : Parts::kSeparable;
    if (parts == Parts::kTooFewAnchors && margin < kWidestMargin) {
      margin *= 4;
      continue;
    }
    if (parts != Parts::kSeparable) {
      one_window = true;
      continue;
    }
    if (stats != nullptr) {
      stats->windows = scripts.size();
      stats->lines_held = held;
    }
    out->append("--- ").append(old_label).append("\n");
    out->append("+++ ").append(new_label).append("\n");
    for (const auto& script : scripts) script->AppendHunks(out);
    return true;
  }
}
}  // namespace

std::string UnifiedDiff(std::string_view old_text, std::string_view new_text,
                        std::string_view old_label, std::string_view new_label) {
  return UnifiedDiffWithMargin(old_text, new_text, old_label, new_label, kFirstMargin);
}

std::string UnifiedDiffWithMargin(std::string_view old_text, std::string_view new_text,
                                  std::string_view old_label, std::string_view new_label,
                                  size_t margin, DiffStats* stats) {
  std::string out;
  DiffSides(Bytes(old_text), Bytes(new_text), old_label, new_label, margin, &out, stats);
  return out;
}

std::string OutputName(const std::string& path) {
  return path.compare(0, 2, "./") == 0 ? path.substr(2) : path;
}

std::string DiffWithCurrentFile(const std::string& path, std::string_view new_text) {
  const std::string name = OutputName(path);
  std::string out;
  if (!DiffSides(Bytes(path), Bytes(new_text), name, name + " (new)", kFirstMargin, &out,
                 nullptr)) {
    // The current file could not be read through: as when it cannot be
    // opened, it counts as empty.
    out.clear();
    DiffSides(Bytes(std::string_view()), Bytes(new_text), name, name + " (new)", kFirstMargin, &out,
              nullptr);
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
  if (DiffSides(Bytes(path), staged, name, name + " (new)", kFirstMargin, diff, nullptr))
    return true;
  // The current file could not be read through: it counts as empty.
  diff->clear();
  if (DiffSides(Bytes(std::string_view()), staged, name, name + " (new)", kFirstMargin, diff,
                nullptr)) {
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
