#include "proxy/shrink_guard.h"

#include <gtest/gtest.h>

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
  EXPECT_TRUE(ForEachNameInText(
      form, text, folder, [&](std::string_view n) { names.emplace_back(n); }, &error))
      << error;
  return names;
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
  EXPECT_EQ(std::vector<std::string>({".alpha.test", "alpha2.test", "beta.alpha.test",
                                      "listed.test", ".wild.test", "beta.test", "gamma.test"}),
            Names(NameForm::kConfig, text, dir.path()));
  // An absolute path is read where it is, from any folder.
  EXPECT_EQ(std::vector<std::string>({"listed.test", ".wild.test"}),
            Names(NameForm::kConfig, "acl s dstdomain \"" + dir.Path("names.list") + "\"\n", "/"));
}

TEST(ShrinkGuardTest, FilesThatGiveNoNamesAndFilesThatCannotBeRead) {
  testutil::TempDir dir;
  std::string error;
  int names = 0;
  const NameVisitor count = [&](std::string_view) { ++names; };
  EXPECT_TRUE(
      ForEachNameInFile(NameForm::kList, dir.Path("domain.list"), dir.path(), count, &error))
      << "no file: no names";
  EXPECT_TRUE(ForEachNameInFile(NameForm::kList, dir.path(), dir.path(), count, &error))
      << "a folder: no names";
  EXPECT_EQ(0, names);
  // Past the read chunk, with a line split across two chunks.
  std::string text(65530, ' ');
  text += "\r\nsplit.test\r\nlast.test";
  dir.Write("domain.list", text);
  ASSERT_TRUE(
      ForEachNameInFile(NameForm::kList, dir.Path("domain.list"), dir.path(), count, &error))
      << error;
  EXPECT_EQ(2, names);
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
    CurrentNames current;
    std::string error;
    ASSERT_TRUE(current.Build(
        [&](const NameVisitor& name, std::string*) {
          for (const std::string& n : c.current) name(n);
          return true;
        },
        &error))
        << error;
    for (const std::string& n : c.fresh) current.Keep(n);
    EXPECT_EQ(c.count, current.count()) << c.current.size() << " names";
    EXPECT_EQ(c.gone, current.gone()) << c.current.size() << " names";
  }
}

TEST(ShrinkGuardTest, ManyNamesAndASourceThatChanges) {
  std::vector<std::string> names;
  for (int i = 0; i < 200000; ++i) names.push_back("site" + std::to_string(i) + ".example");
  CurrentNames current;
  std::string error;
  ASSERT_TRUE(current.Build(
      [&](const NameVisitor& name, std::string*) {
        for (const std::string& n : names) name(n);
        return true;
      },
      &error));
  for (size_t i = 0; i < names.size(); i += 2) current.Keep(names[i]);
  for (int i = 0; i < 100000; ++i) current.Keep("other" + std::to_string(i) + ".example");
  EXPECT_EQ(200000u, current.count());
  EXPECT_EQ(100000u, current.gone());

  // A source that gives more names the second time it is read.
  int reads = 0;
  CurrentNames changing;
  EXPECT_FALSE(changing.Build(
      [&](const NameVisitor& name, std::string*) {
        for (int i = 0; i < 10 + 5 * reads; ++i) name("n" + std::to_string(i));
        ++reads;
        return true;
      },
      &error));
  EXPECT_EQ("the current names changed while they were read", error);
}

}  // namespace
}  // namespace proxy
