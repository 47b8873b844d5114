// CStrCodec: the keyless printable encoding of credentials and filter
// keywords. Every two bytes b0 b1 become three symbols of six bits:
//
//   first  = b0 >> 2
//   second = ((b0 & 0x03) << 4) | (b1 >> 4)
//   third  = (b1 & 0x0F) << 2
//
// A source of odd length is completed with one zero byte. Decoding reads whole
// groups of three; one or two trailing characters are ignored, "=" reads as
// value 0, and a decoded zero byte ends the text. Texts of any length are
// handled in full.
//
//   CStrCodec codec;
//   std::string encoded, plain;
//   codec.EnCodeStr("web", encoded);   // 6 symbols
//   codec.DeCodeStr(encoded, plain);   // "web"
#ifndef HOSTCFG_CODEC_STR_CODEC_H_
#define HOSTCFG_CODEC_STR_CODEC_H_

#include <string>

class CStrCodec {
 public:
  CStrCodec() = default;
  virtual ~CStrCodec();

  /// Encodes `src` into `out`: 1. An empty `src` gives 0 and sets `out` to
  /// "EnCodeStr Src Is Empty". Bytes after a zero byte of `src` are not read.
  int EnCodeStr(const std::string& src, std::string& out);
  /// Decodes `src` into `out` (up to the first decoded zero byte): 1. An empty
  /// `src` gives 0 and sets `out` to "DeCodeStr Src Is Empty".
  int DeCodeStr(const std::string& src, std::string& out);

  /// Encodes the zero-terminated `src` into `dst`, which must hold
  /// 3 * ceil(n / 2) + 1 bytes; writes a terminating zero.
  void EnCodeBuf(const char* src, char* dst);
  /// Decodes the zero-terminated `src` into `dst`, which must hold
  /// 2 * floor(m / 3) + 1 bytes; writes a terminating zero.
  void DeCodeBuf(const char* src, char* dst);

  /// Sizes of the buffers above, terminating zero included.
  static size_t EncodedSize(size_t source_length) { return 3 * ((source_length + 1) / 2) + 1; }
  static size_t DecodedSize(size_t encoded_length) { return 2 * (encoded_length / 3) + 1; }
};

#endif  // HOSTCFG_CODEC_STR_CODEC_H_
