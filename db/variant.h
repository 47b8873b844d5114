// The field value handed over by the database client: a type code from the
// OLE Automation VARENUM list and the value it selects. Only the forms the
// client produces and the formatting reads are held; the codes keep their
// published numbers because the formatting matches on them, flag bits
// included.
#ifndef HOSTCFG_DB_VARIANT_H_
#define HOSTCFG_DB_VARIANT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace db {

enum VarType : uint16_t {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_BLOB = 65,
  VT_BLOB_OBJECT = 70,
  VT_ARRAY = 0x2000,
  VT_BYREF = 0x4000,
};

/// A 96-bit scaled decimal, as VT_DECIMAL holds it: the value is
/// (negative ? -1 : 1) * (hi32 * 2^64 + lo64) / 10^scale, scale 0..28.
struct DecimalValue {
  uint8_t scale = 0;
  bool negative = false;
  uint32_t hi32 = 0;
  uint64_t lo64 = 0;
};

/// One field value. `vt` says which member holds the value; the others are
/// left at their zero values. Integer codes of every width keep their value in
/// `i64` (signed codes) or `u64` (unsigned codes), sign- or zero-extended from
/// their own width, so that the formatting can read them at that width.
struct Variant {
  uint16_t vt = VT_EMPTY;
  int64_t i64 = 0;        // VT_I1, VT_I2, VT_I4, VT_INT, VT_I8, VT_BOOL (0 or -1), VT_CY (x 10^4)
  uint64_t u64 = 0;       // VT_UI1, VT_UI2, VT_UI4, VT_UINT, VT_UI8, VT_VOID
  double r8 = 0;          // VT_R4 (widened), VT_R8, VT_DATE (days since 1899-12-30)
  DecimalValue dec;       // VT_DECIMAL
  std::u16string str;     // VT_BSTR, VT_LPWSTR: UTF-16 text
  bool str_null = false;  // VT_BSTR: a null text (no text at all)
  std::string narrow;     // VT_LPSTR: text in the ANSI code page
  std::vector<uint8_t> bytes;  // VT_ARRAY | VT_UI1: binary data

  static Variant Null() {
    Variant v;
    v.vt = VT_NULL;
    return v;
  }
  static Variant Int(uint16_t code, int64_t value) {
    Variant v;
    v.vt = code;
    v.i64 = value;
    return v;
  }
  static Variant UInt(uint16_t code, uint64_t value) {
    Variant v;
    v.vt = code;
    v.u64 = value;
    return v;
  }
  static Variant Real(uint16_t code, double value) {
    Variant v;
    v.vt = code;
    v.r8 = value;
    return v;
  }
  static Variant Text(std::u16string value) {
    Variant v;
    v.vt = VT_BSTR;
    v.str = std::move(value);
    return v;
  }
  static Variant Currency(int64_t ten_thousandths) {
    Variant v;
    v.vt = VT_CY;
    v.i64 = ten_thousandths;
    return v;
  }
  static Variant Decimal(DecimalValue value) {
    Variant v;
    v.vt = VT_DECIMAL;
    v.dec = value;
    return v;
  }
  static Variant Bytes(std::vector<uint8_t> value) {
    Variant v;
    v.vt = VT_ARRAY | VT_UI1;
    v.bytes = std::move(value);
    return v;
  }
};

}  // namespace db

#endif  // HOSTCFG_DB_VARIANT_H_
