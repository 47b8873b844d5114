// The date value of the component model (VT_DATE): days since 1899-12-30,
// the time of day as the fraction, and before that day the fraction counts
// away from zero (-1.25 is 1899-12-29 06:00). Both clients make such values
// from the parts their drivers hand over.
#ifndef HOSTCFG_DB_OLE_DATE_H_
#define HOSTCFG_DB_OLE_DATE_H_

#include <cstdint>

namespace db {

/// Days from 1970-01-01 to the proleptic Gregorian date y-m-d (any year).
constexpr int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

/// The date value of y-m-d at `seconds` (0 to under 86400) into the day.
inline double OleDate(int64_t y, int64_t m, int64_t d, double seconds) {
  const int64_t days = DaysFromCivil(y, m, d) - DaysFromCivil(1899, 12, 30);
  const double time_of_day = seconds / 86400.0;
  return days >= 0 ? static_cast<double>(days) + time_of_day
                   : static_cast<double>(days) - time_of_day;
}

}  // namespace db

#endif  // HOSTCFG_DB_OLE_DATE_H_
