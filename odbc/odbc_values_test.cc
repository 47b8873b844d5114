/*
 * Feeds literal texts and date parts to the three conversions that need no driver,
 * ParseDecimalText, ParseCurrencyText and OleDateFromParts, and compares the results with known
 * values. Each parser gets a table of accepted texts reaching to the limits of its type, then a
 * list it must refuse. No ODBC handle is opened, so describing and reading columns is not
 * exercised here.
 */
#include "odbc/odbc_values.h"

#include <gtest/gtest.h>

namespace odbc {
namespace {

// The scale counts the fraction digits kept: "-12.50" is 1250 at scale 2, and "-0.000" keeps scale
// 3 but loses its sign. In the 38-digit case .0923456789 rounds up to .1, since a second fraction
// digit would pass 96 bits.
TEST(OdbcValuesTest, ParsesDecimalTextExactly) {
  struct Case {
    const char* text;
    uint8_t scale;
    bool negative;
    uint32_t hi32;
    uint64_t lo64;
  } cases[] = {
      {"12.5", 1, false, 0, 125},
      {"-12.50", 2, true, 0, 1250},
      {".5", 1, false, 0, 5},
      {"3", 0, false, 0, 3},
      {"-0.000", 3, false, 0, 0},
      // 2^96 - 1: the largest mantissa.
      {"79228162514264337593543950335", 0, false, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},
      // 38 digits with 10 fraction digits: fraction digits are rounded away
      // until the mantissa fits 96 bits (here one is left).
      {"1234567890123456789012345678.0923456789", 1, false, 0x27E41B32u, 0x46BEC9B16E39810Dull},
      // More than 28 fraction digits round to 28.
      {"0.00000000000000000000000000015", 28, false, 0, 2},
  };
  for (const auto& c : cases) {
    db::DecimalValue value;
    ASSERT_TRUE(ParseDecimalText(c.text, &value)) << c.text;
    EXPECT_EQ(c.scale, value.scale) << c.text;
    EXPECT_EQ(c.negative, value.negative) << c.text;
    EXPECT_EQ(c.hi32, value.hi32) << c.text;
    EXPECT_EQ(c.lo64, value.lo64) << c.text;
  }
  const char* rejected[] = {"", "-", ".", "1e5", "1.2.3", " 1", "79228162514264337593543950336"};
  for (const char* text : rejected) {
    db::DecimalValue value;
    EXPECT_FALSE(ParseDecimalText(text, &value)) << text;
  }
}

TEST(OdbcValuesTest, ParsesCurrencyText) {
  struct Case {
    const char* text;
    int64_t ten_thousandths;
  } cases[] = {
      {"12.5000", 125000},
      {"3", 30000},
      {"-0.0001", -1},
      {"922337203685477.5807", INT64_MAX},
      {"-922337203685477.5808", INT64_MIN},
  };
  for (const auto& c : cases) {
    int64_t value = 0;
    ASSERT_TRUE(ParseCurrencyText(c.text, &value)) << c.text;
    EXPECT_EQ(c.ten_thousandths, value) << c.text;
  }
  // A fifth fraction digit is refused, not rounded, and 922337203685477.5808 is one past INT64_MAX
  // although its negative is exactly INT64_MIN.
  const char* rejected[] = {"1.00001", "922337203685477.5808", "abc", ""};
  for (const char* text : rejected) {
    int64_t value = 0;
    EXPECT_FALSE(ParseCurrencyText(text, &value)) << text;
  }
}

TEST(OdbcValuesTest, DatesCountDaysFromTheEpochWithTheTimeAsFraction) {
  EXPECT_DOUBLE_EQ(0.0, OleDateFromParts(1899, 12, 30, 0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(2.0, OleDateFromParts(1900, 1, 1, 0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(40973.0 + (14 * 3600 + 7 * 60 + 9) / 86400.0,
                   OleDateFromParts(2012, 3, 5, 14, 7, 9, 0));
  // Before the epoch the fraction still counts forward from midnight.
  EXPECT_DOUBLE_EQ(-1.25, OleDateFromParts(1899, 12, 29, 6, 0, 0, 0));
  // The two ends of the OLE date range.
  EXPECT_DOUBLE_EQ(2958465.0, OleDateFromParts(9999, 12, 31, 0, 0, 0, 0));
  EXPECT_DOUBLE_EQ(-657434.0, OleDateFromParts(100, 1, 1, 0, 0, 0, 0));
}

}  // namespace
}  // namespace odbc
