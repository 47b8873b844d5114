#include "job/unified_diff.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace job {
namespace {

// Each expected text is what `diff -u --label squid.conf --label
// 'squid.conf (new)' OLD NEW` wrote for the pair.
TEST(UnifiedDiffTest, WritesWhatDiffWrites) {
  struct Case {
    const char* name;
    std::string old_text;
    std::string new_text;
    std::string diff;
  } cases[] = {
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"one line changed, context both sides",
       "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n",
       "line1\nline2\nline3\nline4\nLINE5\nline6\nline7\nline8\nline9\nline10\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -2,7 +2,7 @@\n"
       " line2\n"
       " line3\n"
       " line4\n"
       "-line5\n"
       "+LINE5\n"
       " line6\n"
       " line7\n"
       " line8\n"},
      {"inserted at the start, removed at the end",
       "line1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\nline10\n",
       "new\nline1\nline2\nline3\nline4\nline5\nline6\nline7\nline8\nline9\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,3 +1,4 @@\n"
       "+new\n"
       " line1\n"
       " line2\n"
       " line3\n"
       "@@ -7,4 +8,3 @@\n"
       " line7\n"
       " line8\n"
       " line9\n"
       "-line10\n"},
      {"new file", "", "a\nb\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -0,0 +1,2 @@\n"
       "+a\n"
       "+b\n"},
      {"emptied", "a\nb\n", "",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,2 +0,0 @@\n"
       "-a\n"
       "-b\n"},
      {"a line end added to the last line", "a\nb", "a\nb\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,2 +1,2 @@\n"
       " a\n"
       "-b\n"
       "\\ No newline at end of file\n"
       "+b\n"},
      {"last line changed, neither ends", "a\nb", "a\nc",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,2 +1,2 @@\n"
       " a\n"
       "-b\n"
       "\\ No newline at end of file\n"
       "+c\n"
       "\\ No newline at end of file\n"},
      {"CR LF lines, one turned to LF", "a\r\nb\r\nc\r\n", "a\r\nb\nc\r\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,3 +1,3 @@\n"
       " a\r\n"
       "-b\r\n"
       "+b\n"
       " c\r\n"},
      {"changes six apart share a hunk", "x\nline1\nline2\nline3\nline4\nline5\nline6\ny\n",
       "X\nline1\nline2\nline3\nline4\nline5\nline6\nY\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,8 +1,8 @@\n"
       "-x\n"
       "+X\n"
       " line1\n"
       " line2\n"
       " line3\n"
       " line4\n"
       " line5\n"
       " line6\n"
       "-y\n"
       "+Y\n"},
      {"changes seven apart get two", "x\nline1\nline2\nline3\nline4\nline5\nline6\nline7\ny\n",
       "X\nline1\nline2\nline3\nline4\nline5\nline6\nline7\nY\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,4 +1,4 @@\n"
       "-x\n"
       "+X\n"
       " line1\n"
       " line2\n"
       " line3\n"
       "@@ -6,4 +6,4 @@\n"
       " line5\n"
       " line6\n"
       " line7\n"
       "-y\n"
       "+Y\n"},
      {"single-line ranges", "a\nb\nc\n", "B\nc\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,3 +1,2 @@\n"
       "-a\n"
       "-b\n"
       "+B\n"
       " c\n"},
      {"an insertion among equal lines goes last", "c\nc\nc\ne\n", "c\nc\nc\nc\ne\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,4 +1,5 @@\n"
       " c\n"
       " c\n"
       " c\n"
       "+c\n"
       " e\n"},
      {"and joins a change just above", "x\nc\nc\nc\nc\ne\n", "y\nc\nc\nc\nc\nc\ne\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,4 +1,5 @@\n"
       "-x\n"
       "+y\n"
       "+c\n"
       " c\n"
       " c\n"
       " c\n"},
      {"GBK bytes pass unchanged",
       "a\n\xC4"
       "\xA3"
       "\xB0"
       "\xE5"
       "\n",
       "a\n\xC4"
       "\xA3"
       "\xB0"
       "\xE6"
       "\n",
       "--- squid.conf\n"
       "+++ squid.conf (new)\n"
       "@@ -1,2 +1,2 @@\n"
       " a\n"
       "-\xC4"
       "\xA3"
       "\xB0"
       "\xE5"
       "\n"
       "+\xC4"
       "\xA3"
       "\xB0"
       "\xE6"
       "\n"},
  };
  for (const Case& c : cases) {
    // An EXPECT, not an ASSERT, so that one broken case does not hide the ones after it; the name
    // tells which case failed.
    EXPECT_EQ(UnifiedDiff(c.old_text, c.new_text, "squid.conf", "squid.conf (new)"), c.diff)
        << c.name;
  }
}

// Applies a unified diff to `old_text`, checking each context and removed
// line against it; false when the diff does not fit.
bool Apply(const std::string& old_text, const std::string& diff, std::string* result) {
  std::vector<std::string> lines;  // the diff's lines, without their "\n"
  for (size_t from = 0; from < diff.size();) {
    // Only the "\n" is cut off, so the CR of a CR LF line stays in the text and takes part in the
    // comparison.
    size_t end = diff.find('\n', from);
    lines.push_back(diff.substr(from, end - from));
    from = end + 1;
  }
  std::vector<std::string> old_lines;
  for (size_t from = 0; from < old_text.size();) {
    size_t end = old_text.find('\n', from);
    // Old lines keep their line ends, and a last line without one runs to the end of the text:
    // "a\nb" gives "a\n" and "b", and that "b" does not match a diff line that stands for "b\n".
    end = end == std::string::npos ? old_text.size() : end + 1;
    old_lines.push_back(old_text.substr(from, end - from));
    from = end;
  }
  result->clear();
  size_t at = 0;  // the next old line not yet copied
  // Skips the "---" and "+++" lines. The diff of equal texts is empty and has no lines at all, so
  // the loop does not run and the old text is copied whole at the end.
  for (size_t k = 2; k < lines.size(); ++k) {
    const std::string& line = lines[k];
    if (line.compare(0, 4, "@@ -") == 0) {
      char* end = nullptr;
      const size_t start = std::strtoul(line.c_str() + 4, &end, 10);
      // A range without a count covers one line.
      const size_t count = *end == ',' ? std::strtoul(end + 1, nullptr, 10) : 1;
      // The start counts from 1, so "@@ -2,7" begins at index 1. With a count of 0 it names the
      // line before the insertion instead, so "@@ -0,0" begins at index 0 without the subtraction.
      const size_t first = count == 0 ? start : start - 1;
      if (first < at) return false;
      // The lines between two hunks are not in the diff; they are equal in both texts and come
      // from the old one.
      for (; at < first; ++at) *result += old_lines[at];
      continue;
    }
    // A line and whether the diff says it has no line end.
    const bool no_end = k + 1 < lines.size() && lines[k + 1] == "\\ No newline at end of file";
    // Drops the mark in the first column and puts the line end back, unless the marker follows.
    // "-b" before the marker stands for "b", while a "+b" without it stands for "b\n".
    const std::string text = line.substr(1) + (no_end ? "" : "\n");
    // Context and removed lines must both match the old text and use up a line of it, but only
    // context reaches the result. An added line leaves `at` where it is.
    if (line[0] == ' ' || line[0] == '-') {
      if (at >= old_lines.size() || old_lines[at] != text) return false;
      ++at;
      if (line[0] == ' ') *result += text;
    } else if (line[0] == '+') {
      *result += text;
    } else if (line[0] != '\\') {
      // A marker line gets past the check above without effect, since it was taken into account
      // with the line before it; any other first character is no diff line.
      return false;
    }
  }
  for (; at < old_lines.size(); ++at) *result += old_lines[at];
  return true;
}

// Random texts over few distinct lines, far past the cost at which the
// search settles for a good split: the diff still turns the old text into
// the new one.
TEST(UnifiedDiffTest, LongDiffsStayCorrect) {
  // A fixed seed gives the same texts on each run, so a failure can be repeated.
  std::mt19937 random(7);
  const char* const kLines[] = {"a\n", "b\n", "c\r\n", "a"};
  for (size_t length : {10, 300, 6000}) {
    for (int round = 0; round < 3; ++round) {
      std::string old_text, new_text;
      // "% 3" leaves out the last entry of kLines, which has no line end and may stand only at the
      // end of a text.
      for (size_t i = 0; i < length; ++i) old_text += kLines[random() % 3];
      // The bound is drawn anew at each check; the new text gets between `length` and `length` +
      // 49 lines.
      for (size_t i = 0; i < length + random() % 50; ++i) new_text += kLines[random() % 3];
      if (round == 2) new_text += kLines[3];  // ends without a line end
      std::string applied;
      ASSERT_TRUE(Apply(old_text, UnifiedDiff(old_text, new_text, "a", "b"), &applied)) << length;
      EXPECT_EQ(applied, new_text) << length;
    }
  }
}

// The diff is made from a window around the changes; however small the
// window starts, it gives the bytes of a diff of the whole texts. Texts of
// few distinct lines make runs of changes slide far among equal lines, and
// lines that occur only far outside the window decide among equal scripts.
TEST(UnifiedDiffTest, AnyWindowGivesTheDiffOfTheWholeTexts) {
  std::mt19937 random(11);
  const char* const kLines[] = {"a\n", "b\n", "c\r\n", "\n", "a", "dd\n"};
  const size_t kWhole = static_cast<size_t>(-1) / 8;
  for (int round = 0; round < 400; ++round) {
    std::string shared_head, shared_tail, old_mid, new_mid;
    const size_t alphabet = 2 + round % 4;
    for (size_t i = random() % 40; i > 0; --i) shared_head += kLines[random() % alphabet];
    for (size_t i = random() % 40; i > 0; --i) shared_tail += kLines[random() % alphabet];
    for (size_t i = random() % 6; i > 0; --i) old_mid += kLines[random() % alphabet];
    for (size_t i = random() % 6; i > 0; --i) new_mid += kLines[random() % alphabet];
    if (round % 7 == 0) shared_tail += kLines[4];  // ends without a line end
    const std::string old_text = shared_head + old_mid + shared_tail;
    const std::string new_text = shared_head + new_mid + shared_tail;
    const std::string whole = UnifiedDiffWithMargin(old_text, new_text, "o", "n", kWhole);
    for (size_t margin : {1, 2, 5}) {
      ASSERT_EQ(whole, UnifiedDiffWithMargin(old_text, new_text, "o", "n", margin))
          << "round " << round << ", margin " << margin << "\n"
          << old_text << "\n--\n"
          << new_text;
    }
    std::string applied;
    ASSERT_TRUE(Apply(old_text, whole, &applied)) << round;
    EXPECT_EQ(new_text, applied) << round;
  }
}

// Texts of many lines, mostly distinct as an output's names are, changed
// at several places far apart: lines replaced, added, removed, runs of lines
// moved far away or copied, repeated lines added; some lines end in CR LF,
// some texts without a line end. Each place gets a window of its own where
// that gives the same script as the whole texts, so every margin must give
// the bytes of the diff of the whole texts.
TEST(UnifiedDiffTest, SeparateWindowsGiveTheDiffOfTheWholeTexts) {
  std::mt19937 random(1);
  const size_t kWhole = static_cast<size_t>(-1) / 8;
  auto pick = [&](size_t n) { return n == 0 ? 0 : static_cast<size_t>(random() % n); };
  size_t separate = 0, rounds = 0;
  for (int round = 0; round < 1500; ++round) {
    // Fewer distinct lines in some rounds: repeats everywhere.
    const size_t distinct = round % 5 == 0 ? 6 + pick(20) : 100000;
    const size_t length = 40 + pick(round % 3 == 0 ? 600 : 3000);
    std::vector<std::string> lines;
    for (size_t i = 0; i < length; ++i) {
      const size_t v = distinct < 1000 ? pick(distinct) : i;
      std::string line = "name" + std::to_string(v) + ".test";
      if (pick(10) == 0) line = pick(2) ? "" : "x";  // repeated lines among distinct ones
      lines.push_back(line + (pick(8) == 0 ? "\r\n" : "\n"));
    }
    std::vector<std::string> changed = lines;
    const size_t places = 1 + pick(6);
    for (size_t p = 0; p < places; ++p) {
      const size_t at = pick(changed.size() + 1);
      const size_t count = 1 + pick(p % 2 ? 3 : 30);
      switch (pick(7)) {
        case 0:  // replaced
          if (at < changed.size()) changed[at] = "new" + std::to_string(round * 10 + p) + "\n";
          break;
        case 1:  // added
          changed.insert(changed.begin() + static_cast<long>(at),
                         "added" + std::to_string(round * 10 + p) + "\n");
          break;
        case 2:  // removed
          changed.erase(changed.begin() + static_cast<long>(at),
                        changed.begin() + static_cast<long>(std::min(changed.size(), at + count)));
          break;
        case 3:    // moved far away
        case 4: {  // or copied
          const size_t end = std::min(changed.size(), at + count);
          std::vector<std::string> run(changed.begin() + static_cast<long>(at),
                                       changed.begin() + static_cast<long>(end));
          if (pick(7) == 3) {
            changed.erase(changed.begin() + static_cast<long>(at),
                          changed.begin() + static_cast<long>(end));
          }
          const size_t to = pick(changed.size() + 1);
          changed.insert(changed.begin() + static_cast<long>(to), run.begin(), run.end());
          break;
        }
        case 5:  // a repeated line added
          changed.insert(changed.begin() + static_cast<long>(at), pick(2) ? "\n" : "x\n");
          break;
        default:  // two lines swapped
          if (at + 1 < changed.size()) std::swap(changed[at], changed[at + 1]);
          break;
      }
    }
    std::string old_text, new_text;
    for (const std::string& line : lines) old_text += line;
    for (const std::string& line : changed) new_text += line;
    if (round % 4 == 1) old_text.pop_back();  // no line end at the end
    if (round % 4 == 2) new_text += "last";
    const std::string whole = UnifiedDiffWithMargin(old_text, new_text, "o", "n", kWhole);
    for (size_t margin : {4, 16, 64}) {
      DiffStats stats;
      ASSERT_EQ(whole, UnifiedDiffWithMargin(old_text, new_text, "o", "n", margin, &stats))
          << "round " << round << ", margin " << margin;
      if (margin == 64 && stats.windows > 1) ++separate;
    }
    std::string applied;
    ASSERT_TRUE(Apply(old_text, whole, &applied)) << round;
    EXPECT_EQ(new_text, applied) << round;
    ++rounds;
  }
  // Most rounds are diffed in windows of their own places.
  EXPECT_GT(separate, rounds / 3);
}

// A name moved far away in a large list, as a changed binding moves names
// in the list Squid reads: three windows of a few lines each, not the lines
// between.
TEST(UnifiedDiffTest, DistantPlacesAreDiffedApart) {
  std::string old_text, new_text;
  std::vector<std::string> names;
  for (int i = 0; i < 200000; ++i) names.push_back("site" + std::to_string(i) + ".example\n");
  for (int i = 0; i < 200000; ++i) {
    if (i == 50000) new_text += "changed.example\n";
    if (i == 190000) {
      for (int k = 0; k < 24; ++k) new_text += names[100000 + k];
    }
    old_text += names[i];
    if (i < 100000 || i >= 100024) new_text += names[i];
  }
  DiffStats stats;
  const std::string diff = UnifiedDiffWithMargin(old_text, new_text, "o", "n", 64, &stats);
  EXPECT_EQ(UnifiedDiffWithMargin(old_text, new_text, "o", "n", static_cast<size_t>(-1) / 8), diff);
  EXPECT_EQ(3u, stats.windows);
  EXPECT_LT(stats.lines_held, 1000u);
  std::string applied;
  ASSERT_TRUE(Apply(old_text, diff, &applied));
  EXPECT_EQ(new_text, applied);
}

// An output on disk against the staged one on disk, read in chunks: the
// same bytes as the diff of the texts, across the chunk's edges.
TEST(UnifiedDiffTest, FilesAreDiffedInPieces) {
  testutil::TempDir dir;
  std::string head, tail;
  for (int i = 0; i < 12000; ++i) head += "acl hcd_" + std::to_string(i) + " dstdomain x.test\r\n";
  for (int i = 0; i < 9000; ++i) tail += "d" + std::to_string(i) + ".test\r\n";
  struct Case {
    std::string old_text, new_text;
  } cases[] = {
      {head + "old.test\r\n" + tail, head + "new.test\r\n" + tail},
      {head + tail, head + "added.test\r\n" + tail},
      {head + tail + "last", head + tail + "last\r\n"},
      // Lines longer than a chunk, changed at two places far apart.
      {head + std::string(100000, 'a') + "\r\n" + tail + "last",
       head + std::string(100000, 'a') + "b\r\n" + tail + "d1.test\r\nlast"},
      {"", head},
      {head, ""},
      {head + tail, head + tail},
  };
  for (const Case& c : cases) {
    dir.Write("squid.conf", c.old_text);
    dir.Write("staged", c.new_text);
    std::string diff, error;
    ASSERT_TRUE(DiffFileWithCurrentFile(dir.Path("squid.conf"), dir.Path("staged"), &diff, &error))
        << error;
    const std::string name = OutputName(dir.Path("squid.conf"));
    EXPECT_EQ(UnifiedDiffWithMargin(c.old_text, c.new_text, name, name + " (new)",
                                    static_cast<size_t>(-1) / 8),
              diff);
    EXPECT_EQ(diff, DiffWithCurrentFile(dir.Path("squid.conf"), c.new_text));
  }
  // A missing current file counts as empty.
  std::string diff, error;
  ASSERT_TRUE(DiffFileWithCurrentFile(dir.Path("none"), dir.Path("staged"), &diff, &error));
  EXPECT_EQ(UnifiedDiff("", head + tail, OutputName(dir.Path("none")),
                        OutputName(dir.Path("none")) + " (new)"),
            diff);
  EXPECT_FALSE(DiffFileWithCurrentFile(dir.Path("squid.conf"), dir.Path("gone"), &diff, &error));
}

}  // namespace
}  // namespace job
