// VariantToText: the text form of one field value, as the generators write it
// into their outputs. The form depends on the value's type code alone, read
// whole (flag bits such as VT_ARRAY are not masked off):
//
//   integers    plain decimal at the code's own width       -5, 3000000000
//   VT_R4       "%.4f"                                       1.5000
//   VT_R8       "%.8f"                                       2.50000000
//   VT_DECIMAL  to double, then "%.8f"                       12.50000000
//   VT_CY       plain decimal, up to four fraction digits    12.5, 3, -0.0001
//   VT_DATE     "%Y-%m-%d %H:%M:%S", nearest second          2012-03-05 14:07:09
//   VT_BOOL     TRUE / FALSE
//   texts       in the ANSI code page, up to the first NUL
//   VT_VOID     the low 32 bits with "%8x"                   "      1f"
//   blobs       [BLOB]
//   NULL/EMPTY  the empty text
//   otherwise   UN_KNOW
#ifndef HOSTCFG_DB_VARIANT_TO_TEXT_H_
#define HOSTCFG_DB_VARIANT_TO_TEXT_H_

#include <string>

#include "db/variant.h"

/// The text of `value`. A date outside 100-01-01 .. 9999-12-31 (or not a
/// number) gives the empty text. Raises db::ComError only where a conversion
/// can fail: a VT_DECIMAL whose scale exceeds 28. Out of memory raises
/// std::bad_alloc.
std::string VariantToText(const db::Variant& value);

/// The same into `*text`, reusing its room for a text value, so that reading
/// a text field row after row needs no new allocation. Raises as above; on a
/// raise `*text` is unspecified.
void VariantToText(const db::Variant& value, std::string* text);

/// As VariantToText into `*text`, but a text value is taken whole: a NUL and
/// what follows it stay, for a caller that must refuse such a value rather
/// than use the part before the NUL.
void VariantToWholeText(const db::Variant& value, std::string* text);

#endif  // HOSTCFG_DB_VARIANT_TO_TEXT_H_
