/*
 * Turns text into printable symbols, two bytes to three, and back. The string calls reject an
 * empty source, size a temporary buffer and leave the bit work to the buffer calls. Both
 * directions take lengths with strlen and look symbols up in the table of codec/symbol_order, so a
 * text must be decoded under the order it was encoded with.
 */
#include "codec/str_codec.h"

#include <cstring>
#include <vector>

#include "codec/symbol_order.h"

namespace {

constexpr char kEncodeEmptyMessage[] = "EnCodeStr Src Is Empty";
constexpr char kDecodeEmptyMessage[] = "DeCodeStr Src Is Empty";

}  // namespace

CStrCodec::~CStrCodec() = default;

void CStrCodec::EnCodeBuf(const char* src, char* dst) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  size_t n = std::strlen(src);
  char* out = dst;
  for (size_t i = 0; i < n; i += 2) {
    unsigned b0 = in[i];
    unsigned b1 = i + 1 < n ? in[i + 1] : 0;  // odd length: completed with a zero byte
    *out++ = codec::SymbolFor(b0 >> 2);
    *out++ = codec::SymbolFor(((b0 & 0x03) << 4) | (b1 >> 4));
    *out++ = codec::SymbolFor((b1 & 0x0F) << 2);
  }
  *out = '\0';
}

void CStrCodec::DeCodeBuf(const char* src, char* dst) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(src);
  // The division drops an incomplete last group: 7 characters make 2 groups, and the loop stops
  // before the seventh.
  size_t groups = std::strlen(src) / 3;
  char* out = dst;
  for (size_t g = 0; g < groups; ++g) {
    unsigned s1 = codec::ValueOf(in[3 * g]);
    unsigned s2 = codec::ValueOf(in[3 * g + 1]);
    unsigned s3 = codec::ValueOf(in[3 * g + 2]);
    *out++ = static_cast<char>(((s1 << 2) | (s2 >> 4)) & 0xFF);
    *out++ = static_cast<char>((((s2 & 0x0F) << 4) | (s3 >> 2)) & 0xFF);
  }
  *out = '\0';
}

int CStrCodec::EnCodeStr(const std::string& src, std::string& out) {
  if (src.empty()) {
    out = kEncodeEmptyMessage;
    return 0;
  }
  // The buffer operation reads up to the first zero byte, like the text does.
  std::vector<char> area(EncodedSize(std::strlen(src.c_str())));
  // The result is built apart and assigned afterwards, so `src` and `out` may be the same string.
  EnCodeBuf(src.c_str(), area.data());
  out.assign(area.data());
  return 1;
}

int CStrCodec::DeCodeStr(const std::string& src, std::string& out) {
  if (src.empty()) {
    out = kDecodeEmptyMessage;
    return 0;
  }
  std::vector<char> area(DecodedSize(std::strlen(src.c_str())));
  DeCodeBuf(src.c_str(), area.data());
  out.assign(area.data());  // a decoded zero byte ends the text
  return 1;
}
