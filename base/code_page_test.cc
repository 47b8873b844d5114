#include "base/code_page.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(CodePageTest, GbkRoundTrip) {
  // "中文" in GBK and UTF-16.
  const std::string gbk = "\xD6\xD0\xCE\xC4";
  const std::u16string wide = u"\u4E2D\u6587";
  EXPECT_EQ(wide, AnsiToWide(gbk));
  EXPECT_EQ(gbk, WideToAnsi(wide));
  EXPECT_EQ(u"abc", AnsiToWide("abc"));
  EXPECT_EQ("", WideToAnsi(u""));
}

TEST(CodePageTest, UnconvertibleCharactersBecomeQuestionMarks) {
  struct Case {
    std::u16string wide;
    std::string ansi;
  } cases[] = {
      {u"a\U0001F600b", "a?b"},        // outside the BMP: GBK has no such character
      {u"x\u0E01y", "x?y"},            // a Thai letter GBK lacks
      {std::u16string(u"a") + char16_t(0xD800) + u"b", "a?b"},  // lone high surrogate
      {std::u16string(u"a") + char16_t(0xDC00), "a?"},          // lone low surrogate at the end
      {u"\U0001F600\U0001F600", "??"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ansi, WideToAnsi(c.wide)) << c.ansi;
  }
  // A GBK lead byte without its trail byte, mid-text and at the end.
  EXPECT_EQ(u"a? b", AnsiToWide("a\x81 b"));
  EXPECT_EQ(u"ab?", AnsiToWide("ab\xD6"));
}

TEST(CodePageTest, LongTextsConvertWhole) {
  std::u16string wide(100000, u'\u4E2D');
  std::string ansi = WideToAnsi(wide);
  ASSERT_EQ(200000u, ansi.size());
  EXPECT_EQ(wide, AnsiToWide(ansi));
}

TEST(CodePageTest, UnknownCodePageIsRefusedAndTheOldOneStays) {
  std::string error;
  EXPECT_FALSE(SetCodePage("NO-SUCH-CODEPAGE", &error));
  EXPECT_NE(std::string::npos, error.find("NO-SUCH-CODEPAGE"));
  EXPECT_EQ("\xD6\xD0", WideToAnsi(u"\u4E2D"));
  ASSERT_TRUE(SetCodePage("UTF-8", &error));
  EXPECT_EQ("\xE4\xB8\xAD", WideToAnsi(u"\u4E2D"));
  // A code page whose low half is not ASCII still converts ASCII text.
  ASSERT_TRUE(SetCodePage("IBM037", &error));
  EXPECT_EQ("\xC1", WideToAnsi(u"A"));
  EXPECT_EQ(u"A", AnsiToWide("\xC1"));
  ASSERT_TRUE(SetCodePage("CP936", &error));
}

}  // namespace
}  // namespace base
