#include "names/punycode.h"

#include <cstdint>

namespace base {
namespace {

// The parameters RFC 3492 fixes for IDNA.
constexpr uint32_t kBase = 36;
constexpr uint32_t kTMin = 1;
constexpr uint32_t kTMax = 26;
constexpr uint32_t kSkew = 38;
constexpr uint32_t kDamp = 700;
constexpr uint32_t kInitialBias = 72;
constexpr uint32_t kInitialN = 0x80;

// 0..25 are 'a'..'z', 26..35 are '0'..'9'.
char Digit(uint32_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); }

// The bias after a delta: scales it down so that the next deltas, which are
// likely of the same size, take few digits.
uint32_t Adapt(uint32_t delta, uint32_t points, bool first) {
  delta = first ? delta / kDamp : delta / 2;
  delta += delta / points;
  uint32_t k = 0;
  while (delta > ((kBase - kTMin) * kTMax) / 2) {
    delta /= kBase - kTMin;
    k += kBase;
  }
  return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
}

// The threshold of the digit at position `k` (a multiple of kBase).
uint32_t Threshold(uint32_t k, uint32_t bias) {
  if (k <= bias) return kTMin;
  if (k >= bias + kTMax) return kTMax;
  return k - bias;
}

}  // namespace

bool EncodePunycode(std::u16string_view label, char* out, size_t capacity, size_t* length) {
  // Every code point takes at least one byte (itself, or a digit of its
  // delta), so a longer label cannot fit. Past this check the label is
  // short, and with code points below 0x10000 no delta comes near 2^32.
  if (label.size() > capacity) return false;
  const uint32_t total = static_cast<uint32_t>(label.size());
  size_t size = 0;
  for (char16_t c : label) {
    if (c < kInitialN) out[size++] = static_cast<char>(c);
  }
  const uint32_t basic = static_cast<uint32_t>(size);
  if (basic > 0) {
    if (size == capacity) return false;
    out[size++] = '-';
  }

  uint32_t handled = basic;
  uint32_t n = kInitialN;
  uint32_t delta = 0;
  uint32_t bias = kInitialBias;
  while (handled < total) {
    // The smallest code point not yet encoded.
    uint32_t next = UINT32_MAX;
    for (char16_t c : label) {
      if (c >= n && c < next) next = c;
    }
    delta += (next - n) * (handled + 1);
    n = next;
    for (char16_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      // The delta as a variable-length integer of base-36 digits.
      uint32_t q = delta;
      for (uint32_t k = kBase;; k += kBase) {
        const uint32_t t = Threshold(k, bias);
        if (q < t) break;
        if (size == capacity) return false;
        out[size++] = Digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      if (size == capacity) return false;
      out[size++] = Digit(q);
      bias = Adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  *length = size;
  return true;
}

}  // namespace base
