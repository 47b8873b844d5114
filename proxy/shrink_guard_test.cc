#include "proxy/shrink_guard.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "job/unified_diff.h"
#include "testing/scratch_dir.h"

namespace proxy {
namespace {

TEST(ShrinkGuardTest, RefusesWhenMoreThanTheShareWouldGo) {
  struct Case {
    uint64_t current, gone;
    int percent;
    bool refused;
  } cases[] = {
      {4, 1, 50, false},                          // a quarter gone under 50
      {3, 2, 50, true},                           // two thirds gone
      {2, 1, 50, false},                          // exactly half is still allowed
      {1000, 501, 50, true},                      // one name past half
      {5, 5, 99, true},                           // all gone, whatever P below 100
      {1, 1, 99, true},      {5, 5, 100, false},  // 100: no guard
      {0, 0, 0, false},                           // nothing to lose
      {5, 1, 0, true},                            // 0: no loss at all
      {5, 0, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShrinkRefused(c.current, c.gone, c.percent), c.refused)
        << c.gone << " of " << c.current << " at " << c.percent;
  }
}

std::vector<std::string> Names(NameForm form, std::string_view text, const std::string& folder) {
  std::vector<std::string> names;
  std::string error;
  EXPECT_TRUE(ForEachName(
      NameSource::Text(form, text, folder), [&](std::string_view n) { names.emplace_back(n); },
      &error))
      << error;
  return names;
}

std::set<std::string> Sorted(const std::vector<std::string>& names) {
  return std::set<std::string>(names.begin(), names.end());
}

TEST(ShrinkGuardTest, NamesOfADomainList) {
  using V = std::vector<std::string>;
  EXPECT_EQ(V(), Names(NameForm::kList, "", "."));
  EXPECT_EQ(V({"a.test", "b.test"}), Names(NameForm::kList, "a.test\r\nb.test", "."));
  EXPECT_EQ(V(), Names(NameForm::kList, "\r\n\r\n\n \t\r\n", ".")) << "bindings without a domain";
  // As the proxy reads a file of values: the first word of a line, no
  // comment lines.
  EXPECT_EQ(V({".b.test", "c.test"}),
            Names(NameForm::kList, "# note\r\n  .b.test  \r\nc.test d.test\n", "."));
}

TEST(ShrinkGuardTest, NamesASquidConfBinds) {
  testutil::TempDir dir;
  dir.Write("names.list", "listed.test\r\n.wild.test\r\n");
  const std::string text =
      "http_port 80 accel vhost\r\n"
      "# acl commented dstdomain hidden.test\r\n"
      "cache_peer 10.0.0.5 parent 80 0 originserver name=hc_10_0_0_5\r\n"
      "acl hcd_10_0_0_5 dstdomain .alpha.test alpha2.test\r\n"
      "acl hcx_10_0_0_5 dstdomain -n -- beta.alpha.test\r\n"
      "acl served dstdomain -n \"names.list\"\r\n"
      "acl absent dstdomain \"missing.list\"\r\n"
      "acl port_ok port 80 443\r\n"
      "acl re dstdom_regex example\r\n"
      "cache_peer_domain 10.0.0.7 beta.test\tgamma.test\r\n"
      "cache_peer_domain 10.0.0.8\r\n"
      "http_access allow served\r\n";
  EXPECT_EQ(std::set<std::string>({".alpha.test", "alpha2.test", "beta.alpha.test", "listed.test",
                                   ".wild.test", "beta.test", "gamma.test"}),
            Sorted(Names(NameForm::kConfig, text, dir.path())));
  // An absolute path is read where it is, from any folder.
  const std::string absolute = "acl s dstdomain \"" + dir.Path("names.list") + "\"\n";
  EXPECT_EQ(std::set<std::string>({"listed.test", ".wild.test"}),
            Sorted(Names(NameForm::kConfig, absolute, "/")));
}

TEST(ShrinkGuardTest, FilesThatGiveNoNamesAndFilesReadInPieces) {
  testutil::TempDir dir;
  std::string error;
  int names = 0;
  const NameVisitor count = [&](std::string_view) { ++names; };
  const auto list = [&](const std::string& path) {
    return NameSource::File(NameForm::kList, path, dir.path());
  };
  EXPECT_TRUE(ForEachName(list(dir.Path("domain.list")), count, &error)) << "no file: no names";
  EXPECT_TRUE(ForEachName(list(dir.path()), count, &error)) << "a folder: no names";
  EXPECT_EQ(0, names);
  // Past the read chunk, with a line split across two chunks, and a line
  // longer than the chunk.
  std::string text(262140, ' ');
  text += "\r\nsplit.test\r\n" + std::string(600000, 'x') + "\r\nlast.test";
  dir.Write("domain.list", text);
  ASSERT_TRUE(ForEachName(list(dir.Path("domain.list")), count, &error)) << error;
  EXPECT_EQ(3, names);
  uint64_t bound = 0;
  ASSERT_TRUE(list(dir.Path("domain.list")).Bound(&bound, &error));
  EXPECT_EQ(4u, bound) << "the lines, at least the names";
}

// Counts without a split: every current line counts as changed.
void Count(const std::string& old_text, const std::string& new_text, uint64_t* current,
           uint64_t* gone) {
  std::string error;
  ASSERT_TRUE(CountGoneNames(NameSource::Text(NameForm::kList, old_text, "."), {},
                             NameSource::Text(NameForm::kList, new_text, "."), current, gone,
                             &error))
      << error;
}

// Counts as the run does: split where the two files share lines.
void CountSplit(const testutil::TempDir& dir, const std::string& old_text,
                const std::string& new_text, uint64_t* current, uint64_t* gone) {
  dir.Write("old", old_text);
  dir.Write("new", new_text);
  const std::string old_path = dir.Path("old"), new_path = dir.Path("new");
  job::SharedLines shared;
  ASSERT_TRUE(job::FindSharedLines(old_path, new_path, &shared));
  const uint64_t old_tail = shared.old_size - shared.suffix_bytes;
  const uint64_t new_tail = shared.new_size - shared.suffix_bytes;
  std::string error;
  ASSERT_TRUE(CountGoneNames(
      NameSource::File(NameForm::kList, old_path, ".", shared.prefix_bytes, old_tail),
      {NameSource::File(NameForm::kList, old_path, ".", 0, shared.prefix_bytes),
       NameSource::File(NameForm::kList, old_path, ".", old_tail, shared.old_size)},
      NameSource::File(NameForm::kList, new_path, ".", shared.prefix_bytes, new_tail), current,
      gone, &error))
      << error;
}

std::string Lines(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += n + "\r\n";
  return text;
}

// What is counted is which names go, not how many there are.
TEST(ShrinkGuardTest, CountsTheNamesThatWouldGo) {
  struct Case {
    std::vector<std::string> current, fresh;
    uint64_t count, gone;
  } cases[] = {
      {{}, {"a.test"}, 0, 0},
      {{"a.test", "b.test", "c.test"}, {"a.test", "b.test", "c.test"}, 3, 0},
      {{"a.test", "b.test", "c.test"}, {"x.test", "y.test", "z.test"}, 3, 3},  // a wrong host
      {{"a.test", "b.test", "c.test"}, {"c.test", "new.test"}, 3, 2},
      {{"a.test", "a.test", "b.test"}, {"b.test"}, 3, 2},  // written twice, gone twice
      {{"Alpha.TEST", "b.test"}, {"alpha.test", "B.test", "b.TEST"}, 2, 0},  // ASCII case
      {{"xn--fiq228c.example"}, {"XN--FIQ228C.EXAMPLE"}, 1, 0},
      {{"\xD6\xD0\xCE\xC4.test"}, {"\xD6\xD0\xCE\xC4.TEST"}, 1, 0},  // code page bytes
      {{"\xD6\xD0.test"}, {"\xF6\xF0.test"}, 1, 1},  // bytes above 0x7F are not folded
      {{"a.test", ".a.test"}, {"a.test"}, 2, 1},     // a wildcard is a name of its own
      {{"abcdefgh.test", "abcdefgh"}, {"abcdefgh"}, 2, 1},
      {{"b.test", "a.test", "c.test"}, {"a.test", "b.test", "c.test"}, 3, 0},  // moved
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    uint64_t current = 0, gone = 0;
    Count(Lines(c.current), Lines(c.fresh), &current, &gone);
    EXPECT_EQ(c.count, current) << Lines(c.current);
    EXPECT_EQ(c.gone, gone) << Lines(c.current);
    CountSplit(dir, Lines(c.current), Lines(c.fresh), &current, &gone);
    EXPECT_EQ(c.count, current) << Lines(c.current);
    EXPECT_EQ(c.gone, gone) << Lines(c.current);
  }
}

// The split gives the counts of the whole lists, whatever moves where: a
// name of a changed line kept by a shared one, repeats, lines without a
// name, and a last line without its end.
TEST(ShrinkGuardTest, TheSplitCountsAsTheWholeLists) {
  std::mt19937 random(5);
  const char* const kNames[] = {"a.test", "B.test", "b.test", "c.test", "", "  d.test", "e"};
  testutil::TempDir dir;
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> old_lines, new_lines;
    for (size_t i = random() % 30; i > 0; --i) old_lines.push_back(kNames[random() % 7]);
    new_lines = old_lines;
    for (int edits = random() % 4; edits > 0; --edits) {
      const size_t at = new_lines.empty() ? 0 : random() % new_lines.size();
      if (random() % 2 == 0 && !new_lines.empty()) {
        new_lines.erase(new_lines.begin() + at);
      } else {
        new_lines.insert(new_lines.begin() + at, kNames[random() % 7]);
      }
    }
    std::string old_text = Lines(old_lines), new_text = Lines(new_lines);
    if (round % 5 == 0) old_text += "a.test";
    uint64_t current = 0, gone = 0, split_current = 0, split_gone = 0;
    Count(old_text, new_text, &current, &gone);
    CountSplit(dir, old_text, new_text, &split_current, &split_gone);
    EXPECT_EQ(current, split_current) << old_text << "--\n" << new_text;
    EXPECT_EQ(gone, split_gone) << old_text << "--\n" << new_text;
  }
}

TEST(ShrinkGuardTest, ManyNames) {
  std::string names, others;
  for (int i = 0; i < 200000; ++i) {
    names += "site" + std::to_string(i) + ".example\r\n";
    if (i % 2 == 0) others += "site" + std::to_string(i) + ".example\r\n";
    if (i % 2 == 0) others += "other" + std::to_string(i) + ".example\r\n";
  }
  uint64_t current = 0, gone = 0;
  Count(names, others, &current, &gone);
  EXPECT_EQ(200000u, current);
  EXPECT_EQ(100000u, gone);
  // A configuration's names are counted by reading them.
  const std::string config = "cache_peer_domain p a b c d e f g h i j k\n";
  std::string error;
  ASSERT_TRUE(CountGoneNames(NameSource::Text(NameForm::kConfig, config, "."), {},
                             NameSource::Text(NameForm::kConfig, "", "."), &current, &gone,
                             &error));
  EXPECT_EQ(11u, current);
  EXPECT_EQ(11u, gone);
}

}  // namespace
}  // namespace proxy
