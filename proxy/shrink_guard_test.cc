#include "proxy/shrink_guard.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/scratch_dir.h"

namespace proxy {
namespace {

TEST(ShrinkGuardTest, RefusesBelowTheShareOfTheCurrentNames) {
  struct Case {
    uint64_t old_names, new_names;
    int percent;
    bool refused;
  } cases[] = {
      {4, 3, 50, false},      // a quarter lost under 50
      {3, 1, 50, true},       // two thirds lost
      {2, 1, 50, false},      // exactly half is still allowed
      {1000, 499, 50, true},  // one name under half
      {5, 0, 99, true},       // empty against a non-empty file, whatever P below 100
      {1, 0, 99, true},      {5, 0, 100, false},  // 100: today's behaviour
      {0, 0, 0, false},                           // nothing to lose
      {5, 4, 0, true},                            // 0: no loss at all
      {5, 5, 0, false},      {5, 9, 0, false},    // growth is never refused
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ShrinkRefused(c.old_names, c.new_names, c.percent), c.refused)
        << c.old_names << " -> " << c.new_names << " at " << c.percent;
  }
}

TEST(ShrinkGuardTest, NamesAreLinesWithMoreThanBlanks) {
  struct Case {
    const char* text;
    uint64_t names;
  } cases[] = {
      {"", 0},
      {"a.test\r\nb.test\r\n", 2},
      {"a.test\nb.test", 2},  // the last line without its end
      {"\r\n\r\n\n", 0},      // bindings without a domain
      {" \t\r\n", 0},
      {"a.test\r\n\r\n.b.test\r\n", 2},
  };
  for (const Case& c : cases) {
    NameCounter whole, bytewise;
    whole.Feed(c.text);
    for (const char* p = c.text; *p != '\0'; ++p) bytewise.Feed(std::string_view(p, 1));
    EXPECT_EQ(whole.names(), c.names) << c.text;
    EXPECT_EQ(bytewise.names(), c.names) << c.text;
  }
}

TEST(ShrinkGuardTest, CountsTheCurrentFile) {
  testutil::TempDir dir;
  std::string error;
  uint64_t names = 99;
  ASSERT_TRUE(CountNamesInFile(dir.Path("domain.list"), &names, &error)) << "no file: no names";
  EXPECT_EQ(names, 0u);
  // Past the read chunk, with a line split across two chunks.
  std::string text(65530, ' ');
  text += "\r\nsplit.test\r\nlast.test";
  dir.Write("domain.list", text);
  ASSERT_TRUE(CountNamesInFile(dir.Path("domain.list"), &names, &error)) << error;
  EXPECT_EQ(names, 2u);
}

}  // namespace
}  // namespace proxy
