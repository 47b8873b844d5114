#include "os/system/code_page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

#include "text/utf.h"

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
      {u"a\U0001F600b", "a?b"},  // outside the BMP: GBK has no such character
      {u"x\u0E01y", "x?y"},      // a Thai letter GBK lacks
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

// The one-step form must give what the two steps give, for any bytes:
// ASCII, Chinese, characters GBK lacks, malformed UTF-8 and NULs.
TEST(CodePageTest, Utf8ToAnsiIsUtf16ThenTheCodePage) {
  const std::string pieces[] = {
      "a",    "Z.-_", std::string(1, '\0'), "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xC3\x9F",
      "\xFF", "\x80", "\xE4\xB8",           "\xED\xA0\x80", "\xC0\xAF",         "\xEF\xBC\xA1"};
  std::mt19937 random(7);
  std::string ansi = "previous";
  for (int round = 0; round < 2000; ++round) {
    std::string utf8;
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) utf8 += pieces[random() % (sizeof pieces / sizeof pieces[0])];
    Utf8ToAnsi(utf8, &ansi);
    ASSERT_EQ(WideToAnsi(Utf8ToUtf16(utf8)), ansi) << utf8;
  }
  Utf8ToAnsi("\xE4\xB8\xAD\xE6\x96\x87.test", &ansi);
  EXPECT_EQ("\xD6\xD0\xCE\xC4.test", ansi);  // "中文" in GBK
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
  // Back to the default, in any case: opened again on the first text that
  // needs it.
  ASSERT_TRUE(SetCodePage("cp936", &error));
  EXPECT_EQ("abc", WideToAnsi(u"abc"));
  EXPECT_EQ("\xD6\xD0", WideToAnsi(u"\u4E2D"));
  EXPECT_EQ(u"\u4E2D", AnsiToWide("\xD6\xD0"));
}

// Every two-byte code of CP936, converted to UTF-16 and back. Both builds
// must give the same character for every code that glibc's table holds, so
// a digest of those pairs is the same on both. Windows' table also maps the
// user-defined codes (AAA1-AFFE, F8A1-FEFE, A140-A7A0 and a few more) to
// the Private Use Area, where glibc has no character for them.
TEST(CodePageTest, Cp936MapsEveryStandardCodeAsOnEachPlatform) {
  std::string error;
  ASSERT_TRUE(SetCodePage("CP936", &error)) << error;
  size_t standard = 0, private_use = 0;
  uint64_t digest = 14695981039346656037ull;  // FNV-1a over code and character
  auto mix = [&digest](unsigned value) {
    for (int i = 0; i < 4; ++i) {
      digest ^= (value >> (8 * i)) & 0xFF;
      digest *= 1099511628211ull;
    }
  };
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const std::string code = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::u16string wide = AnsiToWide(code);
      if (wide.size() != 1) continue;  // no character: "?" and the trail byte
      EXPECT_EQ(code, WideToAnsi(wide)) << std::hex << lead << trail;
      if (wide[0] >= 0xE000 && wide[0] <= 0xF8FF) {
        ++private_use;
      } else {
        ++standard;
        mix(lead << 8 | trail);
        mix(wide[0]);
      }
    }
  }
  EXPECT_EQ(21791u, standard);
  EXPECT_EQ(1870626177039762773ull, digest);
#ifdef _WIN32
  EXPECT_EQ(2149u, private_use);
#else
  EXPECT_EQ(0u, private_use);
#endif
  EXPECT_EQ(u"\u20AC", AnsiToWide("\x80"));  // the euro sign, one byte in both
}

}  // namespace
}  // namespace base
