#include "db/variant_to_text.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "db/com_error.h"
#include "os/system/code_page.h"

namespace {

using db::Variant;

constexpr char kUnknown[] = "UN_KNOW";
constexpr char kBlob[] = "[BLOB]";

__attribute__((format(printf, 1, 2))) std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    text.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(&text[0], text.size(), format, again);
    text.resize(static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

// Currency counts ten-thousandths of the unit. Written as a plain decimal
// with the fraction's trailing zeros dropped, so 125000 gives "12.5" and
// 30000 gives "3". The magnitude is taken unsigned so INT64_MIN is exact.
std::string CurrencyText(int64_t ten_thousandths) {
  const bool negative = ten_thousandths < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(ten_thousandths)
                                      : static_cast<uint64_t>(ten_thousandths);
  std::string text = Format("%s%" PRIu64, negative ? "-" : "", magnitude / 10000);
  unsigned fraction = static_cast<unsigned>(magnitude % 10000);
  if (fraction != 0) {
    std::string digits = Format("%04u", fraction);
    digits.erase(digits.find_last_not_of('0') + 1);
    text += "." + digits;
  }
  return text;
}

// The proleptic Gregorian date of a day count relative to 1970-01-01
// (H. Hinnant's civil_from_days), valid far beyond the years used here.
void CivilFromDays(int64_t z, int64_t* year, int* month, int* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;                                       // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  *day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  *month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  *year = yoe + era * 400 + (*month <= 2 ? 1 : 0);
}

// A date value counts days since 1899-12-30 00:00. The integer part is the
// day and the fraction's magnitude the time of day, also for negative values:
// -1.25 is 1899-12-29 06:00. Rounded to the nearest second.
std::string DateText(double days) {
  // Far outside the representable years; also keeps the casts below defined.
  constexpr double kDayLimit = 3.0e6;
  if (!(std::fabs(days) < kDayLimit)) return std::string();
  constexpr int64_t kSecondsPerDay = 86400;
  constexpr int64_t kEpochToUnixDays = -25569;  // 1899-12-30 relative to 1970-01-01
  double whole = std::trunc(days);
  int64_t day = static_cast<int64_t>(whole);
  int64_t seconds = std::llround(std::fabs(days - whole) * kSecondsPerDay);
  if (seconds >= kSecondsPerDay) {  // 23:59:59.5 and later round into the next day
    seconds -= kSecondsPerDay;
    ++day;
  }
  int64_t year;
  int month, mday;
  CivilFromDays(day + kEpochToUnixDays, &year, &month, &mday);
  if (year < 100 || year > 9999) return std::string();
  return Format("%04d-%02d-%02d %02d:%02d:%02d", static_cast<int>(year), month, mday,
                static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                static_cast<int>(seconds % 60));
}

// (hi32 * 2^64 + lo64) / 10^scale as a double. Extended precision keeps the
// 96-bit mantissa to 64 bits before the single division.
double DecimalToDouble(const db::DecimalValue& dec) {
  constexpr int kMaxScale = 28;
  if (dec.scale > kMaxScale) throw db::ComError(db::kInvalidArg);
  long double mantissa = static_cast<long double>(dec.hi32) * 18446744073709551616.0L +
                         static_cast<long double>(dec.lo64);
  long double value = mantissa / std::pow(10.0L, dec.scale);
  return static_cast<double>(dec.negative ? -value : value);
}

std::string WideText(const std::u16string& text) {
  return base::WideToAnsi(std::u16string_view(text.c_str()));  // up to the first NUL
}

}  // namespace

std::string VariantToText(const Variant& value) {
  using namespace db;
  switch (value.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return std::string();
    case VT_I1:
      return Format("%d", static_cast<int>(static_cast<int8_t>(value.i64)));
    case VT_I2:
      return Format("%d", static_cast<int>(static_cast<int16_t>(value.i64)));
    case VT_I4:
    case VT_INT:
      return Format("%" PRId32, static_cast<int32_t>(value.i64));
    case VT_I8:
      return Format("%" PRId64, value.i64);
    case VT_UI1:
      return Format("%u", static_cast<unsigned>(static_cast<uint8_t>(value.u64)));
    case VT_UI2:
      return Format("%u", static_cast<unsigned>(static_cast<uint16_t>(value.u64)));
    case VT_UI4:
    case VT_UINT:
      return Format("%" PRIu32, static_cast<uint32_t>(value.u64));
    case VT_UI8:
      return Format("%" PRIu64, value.u64);
    case VT_R4:
      return Format("%.4f", static_cast<double>(static_cast<float>(value.r8)));
    case VT_R8:
      return Format("%.8f", value.r8);
    case VT_DECIMAL:
      return Format("%.8f", DecimalToDouble(value.dec));
    case VT_CY:
      return CurrencyText(value.i64);
    case VT_DATE:
      return DateText(value.r8);
    case VT_BOOL:
      return static_cast<int16_t>(value.i64) != 0 ? "TRUE" : "FALSE";
    case VT_BSTR:
    case VT_LPWSTR:
      return value.str_null ? std::string() : WideText(value.str);
    case VT_LPSTR:
      // Converted to a wide text and back, as any text value is, so bytes
      // that are no character of the code page come out as "?".
      return WideText(base::AnsiToWide(std::string_view(value.narrow.c_str())));
    case VT_VOID:
      return Format("%8" PRIx32, static_cast<uint32_t>(value.u64));
    case VT_BLOB:
    case VT_BLOB_OBJECT:
    case VT_ARRAY | VT_UI1:
      return kBlob;
    default:
      return kUnknown;
  }
}

namespace {

// The integers of 32 and 64 bits, the codes of ids and counts, written
// without a format string into the room `text` already has; the same digits
// as the table's "%d".
bool IntegerToText(const Variant& value, std::string* text) {
  int64_t number;
  switch (value.vt) {
    case db::VT_I4:
    case db::VT_INT:
      number = static_cast<int32_t>(value.i64);
      break;
    case db::VT_I8:
      number = value.i64;
      break;
    default:
      return false;
  }
  char digits[24];
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, number);
  text->assign(digits, end.ptr);
  return true;
}

}  // namespace

void VariantToText(const Variant& value, std::string* text) {
  if (IntegerToText(value, text)) return;
  if ((value.vt == db::VT_BSTR || value.vt == db::VT_LPWSTR) && !value.str_null) {
    base::WideToAnsi(std::u16string_view(value.str.c_str()), text);  // up to the first NUL
    return;
  }
  *text = VariantToText(value);
}

void VariantToWholeText(const Variant& value, std::string* text) {
  if (IntegerToText(value, text)) return;
  switch (value.vt) {
    case db::VT_BSTR:
    case db::VT_LPWSTR:
      if (value.str_null) break;
      base::WideToAnsi(value.str, text);
      return;
    case db::VT_LPSTR:
      *text = base::WideToAnsi(base::AnsiToWide(value.narrow));
      return;
    default:
      break;
  }
  *text = VariantToText(value);
}
