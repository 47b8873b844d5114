#include "proxy/shrink_guard.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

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

// The set tells which names go, not how many there are.
TEST(ShrinkGuardTest, CountsTheNamesThatWouldGo) {
  struct Case {
    std::vector<std::string> current, fresh;
    uint64_t count, gone;
  } cases[] = {
      {{}, {"a.test"}, 0, 0},
      {{"a.test", "b.test", "c.test"}, {"a.test", "b.test", "c.test"}, 3, 0},
      {{"a.test", "b.test", "c.test"}, {"x.test", "y.test", "z.test"}, 3, 3},  // a wrong host
      {{"a.test", "b.test", "c.test"}, {"c.test", "new.test"}, 3, 2},
      {{"a.test", "a.test", "b.test"}, {"b.test"}, 2, 1},                    // a repeat is one name
      {{"Alpha.TEST", "b.test"}, {"alpha.test", "B.test", "b.TEST"}, 2, 0},  // ASCII case
      {{"xn--fiq228c.example"}, {"XN--FIQ228C.EXAMPLE"}, 1, 0},
      {{"\xD6\xD0\xCE\xC4.test"}, {"\xD6\xD0\xCE\xC4.TEST"}, 1, 0},  // code page bytes
      {{"\xD6\xD0.test"}, {"\xF6\xF0.test"}, 1, 1},  // bytes above 0x7F are not folded
      {{"a.test", ".a.test"}, {"a.test"}, 2, 1},     // a wildcard is a name of its own
      {{"abcdefgh.test", "abcdefgh"}, {"abcdefgh"}, 2, 1},
  };
  for (const Case& c : cases) {
    std::string current_text, fresh_text;
    for (const std::string& n : c.current) current_text += n + "\r\n";
    for (const std::string& n : c.fresh) fresh_text += n + "\n";
    CurrentNames current;
    std::string error;
    ASSERT_TRUE(current.Build(NameSource::Text(NameForm::kList, current_text, "."), &error))
        << error;
    ASSERT_TRUE(current.KeepAll(NameSource::Text(NameForm::kList, fresh_text, "."), &error));
    EXPECT_EQ(c.count, current.count()) << c.current.size() << " names";
    EXPECT_EQ(c.gone, current.gone()) << c.current.size() << " names";
  }
}

TEST(ShrinkGuardTest, ManyNamesAndASourceThatChanges) {
  std::string names, others;
  for (int i = 0; i < 200000; ++i) {
    names += "site" + std::to_string(i) + ".example\r\n";
    if (i % 2 == 0) others += "site" + std::to_string(i) + ".example\r\n";
    if (i % 2 == 0) others += "other" + std::to_string(i) + ".example\r\n";
  }
  CurrentNames current;
  std::string error;
  ASSERT_TRUE(current.Build(NameSource::Text(NameForm::kList, names, "."), &error));
  ASSERT_TRUE(current.KeepAll(NameSource::Text(NameForm::kList, others, "."), &error));
  EXPECT_EQ(200000u, current.count());
  EXPECT_EQ(100000u, current.gone());
  current.Keep("SITE1.example");
  EXPECT_EQ(99999u, current.gone());

  // A configuration's names are counted by reading them: its table fits.
  const std::string config = "cache_peer_domain p a b c d e f g h i j k\n";
  CurrentNames words;
  EXPECT_TRUE(words.Build(NameSource::Text(NameForm::kConfig, config, "."), &error)) << error;
  EXPECT_EQ(11u, words.count());
}

}  // namespace
}  // namespace proxy
