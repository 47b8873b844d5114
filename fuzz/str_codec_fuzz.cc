// The codec on any bytes and any valid symbol order: encoding then decoding
// gives the text back (up to its first zero byte), the encoded form holds
// only the order's symbols, and decoding arbitrary bytes stays within its
// bounds. The buffer operations agree with the string ones.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codec/str_codec.h"
#include "codec/symbol_order.h"

namespace {

// A permutation of the default order chosen by the input, so every valid
// SymbolOrder can be reached.
std::string ChooseOrder(FuzzedDataProvider& input) {
  std::string order = codec::kDefaultSymbolOrder;
  for (size_t i = order.size() - 1; i > 0; --i) {
    std::swap(order[i], order[input.ConsumeIntegralInRange<size_t>(0, i)]);
  }
  return order;
}

void Check(bool ok) {
  if (!ok) std::abort();
}

void CheckRoundTrip(CStrCodec& codec, const std::string& order, const std::string& text) {
  const std::string plain = text.substr(0, text.find('\0'));
  std::string encoded;
  std::string decoded;
  if (text.empty()) {
    Check(codec.EnCodeStr(text, encoded) == 0 && encoded == "EnCodeStr Src Is Empty");
    return;
  }
  // A text that starts with a zero byte is no empty text: it encodes to
  // nothing, successfully.
  Check(codec.EnCodeStr(text, encoded) == 1);
  Check(encoded.size() == 3 * ((plain.size() + 1) / 2));
  Check(encoded.find_first_not_of(order) == std::string::npos);
  if (plain.empty()) {
    Check(encoded.empty());
    return;
  }
  Check(codec.DeCodeStr(encoded, decoded) == 1);
  Check(decoded == plain);

  std::vector<char> buffer(CStrCodec::EncodedSize(plain.size()));
  codec.EnCodeBuf(plain.c_str(), buffer.data());
  Check(encoded == buffer.data());
}

void CheckDecodeOfAnyBytes(CStrCodec& codec, const std::string& bytes) {
  std::string decoded;
  if (bytes.empty()) {
    Check(codec.DeCodeStr(bytes, decoded) == 0 && decoded == "DeCodeStr Src Is Empty");
    return;
  }
  Check(codec.DeCodeStr(bytes, decoded) == 1);
  Check(decoded.size() <= 2 * (std::strlen(bytes.c_str()) / 3));
  Check(decoded.find('\0') == std::string::npos);

  // The buffer form reads up to the first zero byte, exactly as large as
  // its contract says, so the sanitizer sees any overrun.
  const std::string terminated = bytes.substr(0, bytes.find('\0'));
  std::vector<char> buffer(CStrCodec::DecodedSize(terminated.size()));
  codec.DeCodeBuf(terminated.c_str(), buffer.data());
  Check(std::strlen(buffer.data()) < buffer.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  const std::string order = ChooseOrder(input);
  std::string error;
  Check(codec::SetSymbolOrder(order, &error));
  const std::string text = input.ConsumeRemainingBytesAsString();
  CStrCodec codec;
  CheckRoundTrip(codec, order, text);
  CheckDecodeOfAnyBytes(codec, text);
  return 0;
}
