/*
 * Checks the text forms of field values against tables of expected strings. Small builders make a
 * Variant for a type code, a decimal or a date, and each test walks its cases through the
 * conversion and names the failing one. The general table runs one value through the returning
 * form and the form that writes into a caller's string, and non-text values through the whole-text
 * form too, so the separate integer and text paths must agree. Dates, embedded NULs and the code
 * page have tests of their own.
 */
#include "db/variant_to_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "db/com_error.h"

namespace {

using db::Variant;
using namespace db;  // the VT_ codes

// Sets the type code and leaves the value members at zero, so a case expecting "UN_KNOW" rests on
// the code alone. It also takes numbers outside the enum, such as 15 and 0xFFFF; callers fill in a
// member where the code needs one.
Variant Code(uint16_t vt) {
  Variant v;
  v.vt = vt;
  return v;
}

// Days since 1899-12-30 for a calendar date and time, the inverse of what the
// formatting does, computed independently (day counting by year).
double OleDate(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  auto leap = [](int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  long days = 0;  // from 1900-01-01
  // At most one of these two loops runs: years after 1900 add their days, years before it subtract
  // them, and 1900 itself leaves the count at 0.
  for (int y = 1900; y < year; ++y) days += leap(y) ? 366 : 365;
  for (int y = year; y < 1900; ++y) days -= leap(y) ? 366 : 365;
  // The leap day is added only once February has passed, so 2000-02-29 gets it from the day number
  // and 2000-03-01 from here.
  for (int m = 1; m < month; ++m) days += kDays[m - 1] + (m == 2 && leap(year) ? 1 : 0);
  days += day - 1;
  // 1900-01-01 is day 2 of the scale, hence the + 2: 1900-03-01 counts 31 + 28 = 59 days and gives
  // 61. The time is added, which is right only from 1899-12-30 on, as earlier values need it
  // subtracted; the year 100 cases therefore use midnight.
  return static_cast<double>(days + 2) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

// The value is (hi * 2^64 + lo) / 10^scale, so Dec(1234567, 4, true) is -123.4567 and Dec(0, 0,
// false, 1) is 2^64.
Variant Dec(uint64_t lo, uint8_t scale, bool negative = false, uint32_t hi = 0) {
  DecimalValue d;
  d.lo64 = lo;
  d.hi32 = hi;
  d.scale = scale;
  d.negative = negative;
  return Variant::Decimal(d);
}

// The name is printed with a mismatch, since the cases of a loop share one source line.
struct Case {
  const char* name;
  Variant value;
  std::string text;
};

TEST(VariantToTextTest, EveryCodeOfTheTable) {
  // The text is filled in on purpose: the null flag must win over whatever `str` holds.
  Variant null_text = Variant::Text(u"ignored");
  null_text.str_null = true;
  Variant lpstr = Code(VT_LPSTR);
  lpstr.narrow = "abc";
  Variant lpwstr = Code(VT_LPWSTR);
  lpwstr.str = u"wide";
  Variant void_value = Code(VT_VOID);
  void_value.u64 = 0xFFFFFFFF0000001Full;  // only the low 32 bits count

  // Several values sit on a boundary. -2.71875 is exact in binary and lies halfway between two
  // four-digit results. The lowest currency has no positive int64_t counterpart; its magnitude
  // 9223372036854775808 splits into 922337203685477 and 5808. Scale 28 is the largest accepted.
  // Flag bits count as part of the code: VT_ARRAY with VT_UI1 is a blob, with VT_I4 it is unknown.
  const std::vector<Case> cases = {
      {"empty", Code(VT_EMPTY), ""},
      {"null", Variant::Null(), ""},
      {"i2 -1", Variant::Int(VT_I2, -1), "-1"},
      {"i2 min", Variant::Int(VT_I2, -32768), "-32768"},
      {"i4 -5", Variant::Int(VT_I4, -5), "-5"},
      {"i4 min", Variant::Int(VT_I4, std::numeric_limits<int32_t>::min()), "-2147483648"},
      {"int", Variant::Int(VT_INT, 2147483647), "2147483647"},
      {"i1 -1", Variant::Int(VT_I1, -1), "-1"},
      {"i1 min", Variant::Int(VT_I1, -128), "-128"},
      {"ui1 200", Variant::UInt(VT_UI1, 200), "200"},
      {"ui2 65535", Variant::UInt(VT_UI2, 65535), "65535"},
      {"ui4 3000000000", Variant::UInt(VT_UI4, 3000000000u), "3000000000"},
      {"uint max", Variant::UInt(VT_UINT, 4294967295u), "4294967295"},
      {"i8 5000000000", Variant::Int(VT_I8, 5000000000), "5000000000"},
      {"i8 min", Variant::Int(VT_I8, std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {"ui8 max", Variant::UInt(VT_UI8, 18446744073709551615ull), "18446744073709551615"},
      {"r4 1.5", Variant::Real(VT_R4, 1.5), "1.5000"},
      {"r4 read as float", Variant::Real(VT_R4, 0.1f), "0.1000"},
      {"r4 rounds", Variant::Real(VT_R4, -2.71875), "-2.7188"},
      {"r8 2.5", Variant::Real(VT_R8, 2.5), "2.50000000"},
      {"r8 3", Variant::Real(VT_R8, 3), "3.00000000"},
      {"r8 rounds", Variant::Real(VT_R8, 1.0 / 3), "0.33333333"},
      {"decimal 12.5", Dec(125, 1), "12.50000000"},
      {"decimal negative", Dec(1234567, 4, true), "-123.45670000"},
      {"decimal high word", Dec(0, 0, false, 1), "18446744073709551616.00000000"},
      {"decimal scale 28", Dec(1, 28), "0.00000000"},
      {"currency 12.5", Variant::Currency(125000), "12.5"},
      {"currency 3", Variant::Currency(30000), "3"},
      {"currency zero", Variant::Currency(0), "0"},
      {"currency four digits", Variant::Currency(12345), "1.2345"},
      {"currency small negative", Variant::Currency(-1), "-0.0001"},
      {"currency negative", Variant::Currency(-1234500), "-123.45"},
      {"currency min", Variant::Currency(std::numeric_limits<int64_t>::min()),
       "-922337203685477.5808"},
      {"bool -1", Variant::Int(VT_BOOL, -1), "TRUE"},
      {"bool 1", Variant::Int(VT_BOOL, 1), "TRUE"},
      {"bool 0", Variant::Int(VT_BOOL, 0), "FALSE"},
      {"bstr", Variant::Text(u"abc"), "abc"},
      {"bstr to first NUL", Variant::Text(std::u16string(u"ab\0cd", 5)), "ab"},
      {"bstr null", null_text, ""},
      {"lpstr", lpstr, "abc"},
      {"lpwstr", lpwstr, "wide"},
      {"void", void_value, "      1f"},
      {"dispatch", Code(VT_DISPATCH), "UN_KNOW"},
      {"error", Code(VT_ERROR), "UN_KNOW"},
      {"variant", Code(VT_VARIANT), "UN_KNOW"},
      {"unknown", Code(VT_UNKNOWN), "UN_KNOW"},
      {"code 15", Code(15), "UN_KNOW"},
      {"hresult", Code(VT_HRESULT), "UN_KNOW"},
      {"userdefined", Code(VT_USERDEFINED), "UN_KNOW"},
      {"blob", Code(VT_BLOB), "[BLOB]"},
      {"blob object", Code(VT_BLOB_OBJECT), "[BLOB]"},
      {"byte array", Variant::Bytes({1, 2, 3}), "[BLOB]"},
      {"array of i4", Code(VT_ARRAY | VT_I4), "UN_KNOW"},
      {"byref i4", Code(VT_BYREF | VT_I4), "UN_KNOW"},
      {"byref bstr", Code(VT_BYREF | VT_BSTR), "UN_KNOW"},
      {"code 32", Code(32), "UN_KNOW"},
      {"code 0xffff", Code(0xFFFF), "UN_KNOW"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(VariantToText(c.value), c.text) << c.name;
    // The forms that write into a caller's text give the same.
    std::string into = "previous";
    // The string starts non-empty, so a result that is appended, or an empty one that is never
    // written, shows up as a mismatch.
    VariantToText(c.value, &into);
    EXPECT_EQ(into, c.text) << c.name;
    // Text codes are left out because the two forms differ by design after a NUL: the case
    // "ab\0cd" gives "ab" above but would give all five characters here.
    if (c.value.vt != VT_BSTR && c.value.vt != VT_LPWSTR && c.value.vt != VT_LPSTR) {
      VariantToWholeText(c.value, &into);
      EXPECT_EQ(into, c.text) << c.name;
    }
  }
}

TEST(VariantToTextTest, Dates) {
  // For -1.25 the whole part -1 picks 1899-12-29 and the fraction 0.25 gives 21600 seconds, 06:00.
  // At 86399.6 seconds the rounding reaches 86400, which becomes second 0 of the next day; on
  // 9999-12-31 that carry leads to year 10000 and so to the empty text. Huge, infinite and NaN
  // values must be turned away before they are cast to an integer.
  const std::vector<Case> cases = {
      {"with time", Variant::Real(VT_DATE, OleDate(2012, 3, 5, 14, 7, 9)), "2012-03-05 14:07:09"},
      {"midnight", Variant::Real(VT_DATE, OleDate(2012, 3, 5)), "2012-03-05 00:00:00"},
      {"epoch", Variant::Real(VT_DATE, 0), "1899-12-30 00:00:00"},
      {"one", Variant::Real(VT_DATE, 1.5), "1899-12-31 12:00:00"},
      {"leap day", Variant::Real(VT_DATE, OleDate(2000, 2, 29, 23, 59, 59)), "2000-02-29 23:59:59"},
      {"no leap 1900", Variant::Real(VT_DATE, OleDate(1900, 3, 1)), "1900-03-01 00:00:00"},
      // Negative days count back, the fraction still runs forward in the day.
      {"negative", Variant::Real(VT_DATE, -1.25), "1899-12-29 06:00:00"},
      {"negative fraction only", Variant::Real(VT_DATE, -0.5), "1899-12-30 12:00:00"},
      {"rounds to the second", Variant::Real(VT_DATE, OleDate(2012, 3, 5, 14, 7, 9) + 0.6 / 86400),
       "2012-03-05 14:07:10"},
      {"rounds into next day", Variant::Real(VT_DATE, OleDate(2012, 12, 31) + 86399.6 / 86400),
       "2013-01-01 00:00:00"},
      {"first day", Variant::Real(VT_DATE, OleDate(100, 1, 1)), "0100-01-01 00:00:00"},
      {"last second", Variant::Real(VT_DATE, OleDate(9999, 12, 31, 23, 59, 59)),
       "9999-12-31 23:59:59"},
      {"before first day", Variant::Real(VT_DATE, OleDate(100, 1, 1) - 1), ""},
      {"after last day", Variant::Real(VT_DATE, OleDate(9999, 12, 31) + 1), ""},
      {"last second rounds out", Variant::Real(VT_DATE, OleDate(9999, 12, 31) + 86399.7 / 86400),
       ""},
      {"huge", Variant::Real(VT_DATE, 1e300), ""},
      {"nan", Variant::Real(VT_DATE, std::numeric_limits<double>::quiet_NaN()), ""},
      {"infinity", Variant::Real(VT_DATE, -std::numeric_limits<double>::infinity()), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(VariantToText(c.value), c.text) << c.name;
}

// Pairs with the scale 28 case of the table: together they fix the limit between a value and a
// raise.
TEST(VariantToTextTest, DecimalWithScaleBeyond28Raises) {
  EXPECT_THROW(VariantToText(Dec(125, 29)), db::ComError);
}

TEST(VariantToTextTest, WholeTextKeepsWhatFollowsANul) {
  Variant null_text = Variant::Text(u"ignored");
  null_text.str_null = true;
  Variant lpstr = Code(VT_LPSTR);
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and the case would test nothing.
  lpstr.narrow = std::string("a\0b", 3);
  const std::vector<Case> cases = {
      {"bstr", Variant::Text(std::u16string(u"ab\0cd", 5)), std::string("ab\0cd", 5)},
      {"bstr only a NUL", Variant::Text(std::u16string(1, u'\0')), std::string(1, '\0')},
      {"bstr in the code page", Variant::Text(std::u16string(u"\u4e2d\0", 2)),
       std::string("\xd6\xd0\0", 3)},
      {"bstr null", null_text, ""},
      {"lpstr", lpstr, std::string("a\0b", 3)},
      {"not a text", Variant::Int(VT_I4, -5), "-5"},
  };
  // One string serves all the cases, so each call must replace what the last one left: the null
  // text follows a three-byte result and must still come out empty.
  std::string text = "previous";
  for (const Case& c : cases) {
    VariantToWholeText(c.value, &text);
    EXPECT_EQ(text, c.text) << c.name;
  }
}

// Selects no code page itself, so the expected bytes hold only while the conversion works in GBK.
TEST(VariantToTextTest, TextGoesToTheCodePage) {
  // "中文" in GBK; a character GBK cannot hold becomes "?".
  EXPECT_EQ(VariantToText(Variant::Text(u"\u4e2d\u6587")), "\xd6\xd0\xce\xc4");
  // U+1F600 takes two UTF-16 units, a surrogate pair, yet must give a single "?", not one for each
  // unit.
  EXPECT_EQ(VariantToText(Variant::Text(u"a\U0001F600b")), "a?b");
}

}  // namespace
