/*
 * Checks the codec through known six-bit values, round trips, incomplete groups and replaced
 * symbol orders. Two helpers translate between symbols and their values through the active order,
 * so many expectations are written as numbers rather than characters. The order is shared by the
 * whole process, so a test that installs another one must put the default back before it ends.
 */
#include "codec/str_codec.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/symbol_order.h"

namespace {

std::vector<unsigned> Values(const std::string& encoded) {
  std::vector<unsigned> values;
  for (char c : encoded) values.push_back(codec::ValueOf(static_cast<unsigned char>(c)));
  return values;
}

std::string Symbols(std::initializer_list<unsigned> values) {
  std::string s;
  for (unsigned v : values) s += codec::SymbolFor(v);
  return s;
}

// For 0x41 0x42 the first symbol is 0x41 >> 2 = 16, the second (1 << 4) | 4 = 20 and the third 2
// << 2 = 8. With 0x41 alone the absent second byte counts as zero, which leaves 16, 16, 0.
TEST(StrCodecTest, SymbolValuesOfGroups) {
  struct Case {
    std::string source;
    std::vector<unsigned> values;
  } cases[] = {
      {"\x41\x42", {16, 20, 8}},
      {"\x41", {16, 16, 0}},
      {"\xC8\xFF", {50, 15, 60}},
      {"\xC8", {50, 0, 0}},
  };
  CStrCodec codec;
  for (const Case& c : cases) {
    std::string out;
    EXPECT_EQ(1, codec.EnCodeStr(c.source, out));
    EXPECT_EQ(c.values, Values(out)) << "source " << c.source;
  }
  std::string plain;
  EXPECT_EQ(1, codec.DeCodeStr(Symbols({16, 20, 8}), plain));
  EXPECT_EQ("AB", plain);
}

TEST(StrCodecTest, EmptySourcesGiveTheirMessages) {
  CStrCodec codec;
  std::string out = "old";
  EXPECT_EQ(0, codec.EnCodeStr("", out));
  EXPECT_EQ("EnCodeStr Src Is Empty", out);
  EXPECT_EQ(0, codec.DeCodeStr("", out));
  EXPECT_EQ("DeCodeStr Src Is Empty", out);
}

// Every length from 1 to 600, with bytes from the whole non-zero range, so
// that lengths past the old 170-byte limit and high bytes at odd ends are
// covered.
TEST(StrCodecTest, RoundTripsEveryLength) {
  CStrCodec codec;
  for (size_t n = 1; n <= 600; ++n) {
    std::string source;
    // The remainder is 0 to 254, so adding 1 keeps zero bytes out; one would end the source early
    // for strlen.
    for (size_t i = 0; i < n; ++i) source += static_cast<char>(1 + (i * 37 + n) % 255);
    source.back() = static_cast<char>(0x80 + n % 128);  // high byte last, odd or even length
    std::string encoded, decoded;
    ASSERT_EQ(1, codec.EnCodeStr(source, encoded));
    ASSERT_EQ(3 * ((n + 1) / 2), encoded.size()) << n;
    EXPECT_EQ(std::string::npos, encoded.find('=')) << n;
    // The third symbol carries four bits shifted left by two, so its value is a multiple of 4.
    EXPECT_EQ(0u, Values(encoded).back() % 4) << n;
    ASSERT_EQ(1, codec.DeCodeStr(encoded, decoded));
    EXPECT_EQ(source, decoded) << n;
  }
}

TEST(StrCodecTest, DecodingShortAndRaggedTexts) {
  CStrCodec codec;
  std::string ab = Symbols({16, 20, 8});
  struct Case {
    std::string encoded;
    std::string plain;
  } cases[] = {
      {ab.substr(0, 1), ""},
      {ab.substr(0, 2), ""},
      {ab + "Q", "AB"},
      {ab + "QU", "AB"},
      // "=" reads as value 0 wherever it stands.
      {Symbols({16, 20}) + "=", "A@"},
      {Symbols({16, 16}) + "=" + ab, "A"},  // second byte zero: text ends after "A"
      {"===" + ab, ""},                     // first byte zero: nothing
  };
  for (const Case& c : cases) {
    // A stale text shows that a result of nothing really empties `out`.
    std::string out = "old";
    EXPECT_EQ(1, codec.DeCodeStr(c.encoded, out)) << c.encoded;
    EXPECT_EQ(c.plain, out) << c.encoded;
  }
}

TEST(StrCodecTest, NonSymbolReadsAsZeroAndLeavesItsGroupAlone) {
  CStrCodec codec;
  std::string with_equals = Symbols({16, 20}) + "=";
  std::string with_junk = Symbols({16, 20}) + "*";
  std::string a, b;
  codec.DeCodeStr(with_equals, a);
  codec.DeCodeStr(with_junk, b);
  EXPECT_EQ(a, b);
  // The byte 0xC8 is no symbol and counts as 0, so the values 16, 0, 8 give 16 << 2 = 0x40 and 8
  // >> 2 = 0x02.
  std::string high = Symbols({16}) + "\xC8" + Symbols({8});
  codec.DeCodeStr(high, b);
  EXPECT_EQ(std::string("\x40\x02"), b);
}

TEST(StrCodecTest, SymbolOrderIsTheDeployments) {
  std::string reversed(codec::kDefaultSymbolOrder);
  std::reverse(reversed.begin(), reversed.end());
  ASSERT_TRUE(codec::SetSymbolOrder(reversed, nullptr));
  CStrCodec codec;
  std::string encoded, decoded;
  codec.EnCodeStr("AB", encoded);
  // Values 16, 20 and 8 now pick their symbols from the reversed text.
  EXPECT_EQ(std::string({reversed[16], reversed[20], reversed[8]}), encoded);
  codec.DeCodeStr(encoded, decoded);
  EXPECT_EQ("AB", decoded);
  ASSERT_TRUE(codec::SetSymbolOrder(codec::kDefaultSymbolOrder, nullptr));
}

TEST(StrCodecTest, InvalidSymbolOrdersAreRefused) {
  std::string base(codec::kDefaultSymbolOrder);
  std::string twice = base;
  // Overwrites "B", so the length stays 64 and the repeated "A" is what gets refused.
  twice[1] = 'A';
  std::string with_equals = base;
  with_equals[63] = '=';
  for (const std::string& order :
       {std::string(""), base.substr(1), base + "A", twice, with_equals}) {
    std::string error;
    EXPECT_FALSE(codec::SetSymbolOrder(order, &error)) << order;
    EXPECT_FALSE(error.empty());
  }
  std::string encoded;
  CStrCodec().EnCodeStr("AB", encoded);
  EXPECT_EQ("QUI", encoded);  // the default order stays in force
}

}  // namespace
