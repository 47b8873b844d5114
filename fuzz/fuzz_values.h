// What the fuzz targets of the proxy's values hold every written value to:
// one token of Squid's configuration grammar that it reads as a domain, and
// nothing else.
#ifndef HOSTCFG_FUZZ_FUZZ_VALUES_H_
#define HOSTCFG_FUZZ_FUZZ_VALUES_H_

#include <cstdlib>
#include <string_view>

namespace fuzzing {

inline void Check(bool ok) {
  if (!ok) std::abort();
}

/// Whether every byte of `text` is printable ASCII, the blank excluded.
inline bool IsPrintableToken(std::string_view text) {
  for (char c : text) {
    if (c <= ' ' || c > '~') return false;
  }
  return true;
}

/// Whether `value` is one dstdomain value as the proxy reads it: a name of
/// lower-case letters, digits, '-' and '_' in labels of 1 to 63 bytes, at
/// most 253 in all, after an optional leading '.' (a wildcard); never
/// starting with '-' (an option of the ACL line), never a quote, a comment
/// sign, a blank or any byte outside printable ASCII.
inline bool IsDomainValue(std::string_view value) {
  if (!IsPrintableToken(value)) return false;
  if (!value.empty() && value.front() == '.') value.remove_prefix(1);
  if (value.empty() || value.size() > 253 || value.front() == '-') return false;
  size_t label = 0;
  for (char c : value) {
    if (c == '.') {
      if (label == 0) return false;
      label = 0;
      continue;
    }
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!allowed || ++label > 63) return false;
  }
  return label > 0;
}

}  // namespace fuzzing

#endif  // HOSTCFG_FUZZ_FUZZ_VALUES_H_
