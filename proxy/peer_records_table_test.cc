/*
 * Fills one table with about a hundred thousand texts and checks that an id is the text's place in
 * the order of first adding, whether it is asked for by adding again, by Find or by Text.
 */
#include "proxy/peer_records_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace proxy {

namespace {

TEST(TextTableTest, IdsInOrderOfFirstAddAcrossGrowthAndLongTexts) {
  TextTable table;
  std::vector<std::string> texts;
  // From 64 slots, the table doubles twelve times to 262144 on the way, since 100004 texts are
  // more than three quarters of 131072.
  for (int i = 0; i < 100000; ++i) texts.push_back("name" + std::to_string(i) + ".test");
  texts.push_back("");
  texts.push_back(std::string(300, 'x'));           // past the one-byte length
  texts.push_back(std::string(3 << 20, 'y'));       // past a whole block
  texts.push_back(std::string("nul\0inside", 10));  // bytes, not C strings
  for (size_t i = 0; i < texts.size(); ++i) {
    bool added = false;
    EXPECT_EQ(i, table.Intern(texts[i], &added));
    EXPECT_TRUE(added);
  }
  for (size_t i = 0; i < texts.size(); i += 97) {
    bool added = true;
    EXPECT_EQ(i, table.Intern(texts[i], &added));
    EXPECT_FALSE(added);
  }
  ASSERT_EQ(texts.size(), table.size());
  for (size_t i = 0; i < texts.size(); ++i) {
    ASSERT_EQ(texts[i], table.Text(static_cast<uint32_t>(i)));
    ASSERT_EQ(i, table.Find(texts[i]));
  }
  EXPECT_EQ(TextTable::kNone, table.Find("name100000.test"));
  // The stored text is ten bytes, so its first three alone are another text.
  EXPECT_EQ(TextTable::kNone, table.Find("nul"));
}

}  // namespace

}  // namespace proxy
