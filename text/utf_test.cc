#include "text/utf.h"

#include <gtest/gtest.h>

#include <string>

#include "names/idna.h"

namespace base {
namespace {

std::u16string Units(std::initializer_list<char16_t> units) { return std::u16string(units); }

// Well-formed text at the edges of each encoded length, both ways.
TEST(UtfTest, WellFormedTextRoundTrips) {
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {u"", ""},
      {Units({0x0000}), std::string("\0", 1)},
      {u"\u007F", "\x7F"},
      {u"\u0080", "\xC2\x80"},
      {u"\u07FF", "\xDF\xBF"},
      {u"\u0800", "\xE0\xA0\x80"},
      {u"\uD7FF", "\xED\x9F\xBF"},  // just below the surrogates
      {u"\uE000", "\xEE\x80\x80"},  // just above them
      {u"\uFFFF", "\xEF\xBF\xBF"},
      {u"\U00010000", "\xF0\x90\x80\x80"},
      {u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {u"\u4E2D\u6587.test", "\xE4\xB8\xAD\xE6\x96\x87.test"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf8, Utf16ToUtf8(c.utf16)) << c.utf8;
    EXPECT_EQ(c.utf16, Utf8ToUtf16(c.utf8)) << c.utf8;
    EXPECT_FALSE(HoldsLoneSurrogate(c.utf16)) << c.utf8;
  }
}

TEST(UtfTest, LoneSurrogatesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::u16string utf16;
    std::string utf8;
  } cases[] = {
      {Units({'a', 0xD800, 'b'}), "a" + fffd + "b"},                 // high, then no low
      {Units({'a', 0xDBFF}), "a" + fffd},                            // high at the end
      {Units({0xDC00, 'a'}), fffd + "a"},                            // low first
      {Units({0xDFFF}), fffd},                                       // low alone
      {Units({0xDC00, 0xD800}), fffd + fffd},                        // a pair the wrong way round
      {Units({0xD800, 0xD800, 0xDC00}), fffd + "\xF0\x90\x80\x80"},  // the second high pairs
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(HoldsLoneSurrogate(c.utf16)) << c.utf8;
    EXPECT_EQ(c.utf8, Utf16ToUtf8(c.utf16)) << c.utf8;
  }
}

TEST(UtfTest, EachByteOutsideAWellFormedCharacterBecomesOneReplacement) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\uFFFD"
       "b"},                          // never a lead byte
      {"\x80", u"\uFFFD"},            // a stray continuation byte
      {"\xE4\xB8", u"\uFFFD\uFFFD"},  // cut short at the end
      {"\xE4\xB8"
       "a",
       u"\uFFFD\uFFFD"
       "a"},                                              // cut short by ASCII
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong "/"
      {"\xE0\x9F\xBF", u"\uFFFD\uFFFD\uFFFD"},            // overlong U+07FF
      {"\xF0\x8F\xBF\xBF", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // overlong U+FFFF
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // an encoded surrogate
      {"\xED\xBF\xBF", u"\uFFFD\uFFFD\uFFFD"},            // the last one
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // U+110000
      {"\xF5\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // a lead byte beyond U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.utf16, Utf8ToUtf16(c.utf8)) << testing::PrintToString(c.utf8);
  }
  // The room of the output is reused, never appended to.
  std::u16string out = u"old text that is longer";
  Utf8ToUtf16("\xE4\xB8", &out);
  EXPECT_EQ(u"\uFFFD\uFFFD", out);
}

// A domain whose text was not well formed keeps a U+FFFD in its place, which
// the name conversion refuses: the row cannot turn into another, valid name.
TEST(UtfTest, ReplacedTextFailsTheNameConversion) {
  const std::u16string names[] = {
      Utf8ToUtf16(Utf16ToUtf8(Units({'a', 0xD800, '.', 't', 'e', 's', 't'}))),
      Utf8ToUtf16("shop\xFF.test"),
      Utf8ToUtf16("\xED\xA0\x80.test"),
  };
  for (const std::u16string& name : names) {
    std::string ascii = "unchanged";
    std::string error;
    EXPECT_FALSE(ToALabels(name, &ascii, &error)) << ascii;
    EXPECT_EQ("unchanged", ascii);
    EXPECT_FALSE(error.empty());
  }
}

}  // namespace
}  // namespace base
