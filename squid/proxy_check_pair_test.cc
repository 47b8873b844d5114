/*
 * Checks which quoted paths count as the output domain.list and that a file yields the same lines
 * as the text it holds. The path tests name the output as "./domain.list", so they depend on the
 * scratch directory being the current folder while they run. The line test compares both readers
 * on one text and needs no such folder.
 */
#include "squid/proxy_check_pair.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/scratch_dir.h"

namespace proxy {

namespace {

TEST(ReplaceNamedPathsTest, OnlyQuotedPathsToTheOutputAreReplaced) {
  testutil::ScratchDirectory dir;  // the output folder is the current one
  dir.Write("other.list", "");
  // The case "./x/../domain.list" is resolved through the file system, so x has to exist for its
  // folder to be found.
  ASSERT_EQ(0, system("mkdir x"));
  const std::string here = dir.path();
  const OutputNameMatcher matcher("./domain.list", "./domain.list");
  struct Case {
    const char* name;
    std::string line;
    std::string expected;
    size_t count;
  } cases[] = {
      {"absolute", "acl s dstdomain \"" + here + "/domain.list\"\r\n",
       "acl s dstdomain \"NEW\"\r\n", 1},
      {"relative", "acl s dstdomain \"domain.list\"\n", "acl s dstdomain \"NEW\"\n", 1},
      {"another spelling", "acl s dstdomain \"./x/../domain.list\"", "acl s dstdomain \"NEW\"", 1},
      {"through the parent",
       "acl s dstdomain \"../" + here.substr(here.find_last_of("/\\\\") + 1) + "/domain.list\"",
       "acl s dstdomain \"NEW\"", 1},
      {"parameters()", "acl s dstdomain parameters(\"domain.list\")",
       "acl s dstdomain parameters(\"NEW\")", 1},
      {"two on a line", "acl s dstdomain \"domain.list\" \"other.list\" \"domain.list\"",
       "acl s dstdomain \"NEW\" \"other.list\" \"NEW\"", 2},
      {"another file", "acl s dstdomain \"other.list\"", "acl s dstdomain \"other.list\"", 0},
      {"the name in another folder", "acl s dstdomain \"/etc/domain.list\"",
       "acl s dstdomain \"/etc/domain.list\"", 0},
      {"a comment", "  # acl s dstdomain \"domain.list\"", "  # acl s dstdomain \"domain.list\"",
       0},
      {"an unclosed quote", "acl s dstdomain \"domain.list", "acl s dstdomain \"domain.list", 0},
      {"no quote", "acl s dstdomain domain.list", "acl s dstdomain domain.list", 0},
  };
  for (const Case& c : cases) {
    // Both strings start afresh for each case: `out` is appended to, and `first` is set only while
    // empty.
    std::string out, first;
    EXPECT_EQ(c.count, ReplaceNamedPaths(c.line, matcher, "NEW", &out, &first)) << c.name;
    EXPECT_EQ(c.expected, out) << c.name;
    EXPECT_EQ(c.count > 0, !first.empty()) << c.name;
  }
}

TEST(ReplaceNamedPathsTest, AMissingOutputIsNamedAllTheSame) {
  testutil::ScratchDirectory dir;  // no domain.list yet: a first run
  const OutputNameMatcher matcher("./domain.list", "./domain.list");
  std::string out, first;
  // Only the folder is looked up on disk, so the absent file still counts as named.
  EXPECT_EQ(1u, ReplaceNamedPaths("acl s dstdomain \"domain.list\"", matcher, "N", &out, &first));
  EXPECT_EQ("domain.list", first);
}

TEST(ForEachLineTest, FileAndTextGiveTheSameLines) {
  testutil::TempDir dir;
  // Four lines: one ending in "\r\n", an empty one, one of over 100000 bytes and one without a
  // newline. The third is longer than the reader's 65536-byte chunk, so it has to be joined from
  // several pieces.
  const std::string text = "a\r\n\nlong " + std::string(100000, 'x') + "\nlast";
  const std::string path = dir.Write("f", text);
  std::vector<std::string> from_text, from_file;
  ForEachLine(text, [&](std::string_view l) { from_text.emplace_back(l); });
  ASSERT_TRUE(ForEachLineOfFile(path, [&](std::string_view l) { from_file.emplace_back(l); }));
  EXPECT_EQ(4u, from_text.size());
  EXPECT_EQ(from_text, from_file);
  EXPECT_EQ("last", from_text.back());
  EXPECT_FALSE(ForEachLineOfFile(dir.Path("missing"), [](std::string_view) {}));
}

}  // namespace

}  // namespace proxy
