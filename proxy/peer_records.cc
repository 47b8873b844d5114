/*
 * Turns the text of a binding id into an exact number, ranks such ids, and chooses the record
 * writer and address check for a proxy syntax. ParseBindingId computes in 128-bit integers scaled
 * by 10^8, so ids are compared without floating-point rounding, and FromInt128 splits the result
 * into the halves of an IdValue. MakePeerRecordWriter and PreparePeerArgument branch on the same
 * syntaxes and have to stay in step: PrepareListedAddress is used just where PeerDomainWriter,
 * which checks its rows with it, is made.
 */
#include "proxy/peer_records.h"

#include "proxy/peer_access_writer.h"
#include "proxy/peer_domain_writer.h"

namespace proxy {

const char kAddressField[] = "vpsBindPrivateIP";
const char kDomainField[] = "vpsBindDomain";
const char kIdField[] = "vpsBindID";

namespace {

using Int128 = __int128;
using Uint128 = unsigned __int128;

// The eight fraction digits a value keeps.
constexpr int kScaleDigits = 8;
// Has to stay 10 to the power kScaleDigits.
constexpr int64_t kScale = 100000000;
// The largest magnitude a value holds; a larger one saturates.
constexpr Uint128 kMaxMagnitude = ~Uint128{0} >> 1;

// The high half carries the sign and the low half is the plain bottom 64 bits: -1 gives high -1
// and low 2^64 - 1.
IdValue FromInt128(Int128 value) {
  IdValue id;
  id.high = static_cast<int64_t>(value >> 64);
  id.low = static_cast<uint64_t>(value);
  return id;
}

// `value` times ten, saturating at kMaxMagnitude.
Uint128 TimesTen(Uint128 value) { return value > kMaxMagnitude / 10 ? kMaxMagnitude : value * 10; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Folds ASCII letters of `text` only; `lower` must already be in lower case.
bool EqualsFolded(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c =
        text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] - 'A' + 'a') : text[i];
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace

// Needs no saturation: 2^63 times 10^8 stays below 2^90.
IdValue IdValue::OfInteger(int64_t integer) { return FromInt128(Int128{integer} * kScale); }

// Any number ranks before any id that is not one. Two ids that are not numbers, or two equal
// numbers, rank before each other in neither direction.
bool RanksBefore(const BindingId& a, const BindingId& b) {
  const bool a_number = a.state == BindingId::State::kNumber;
  const bool b_number = b.state == BindingId::State::kNumber;
  return a_number != b_number ? a_number : (a_number && a.value < b.value);
}

BindingId ParseBindingId(std::string_view text) {
  BindingId id;
  // Set first, so each early return below reports text that is not a number, the empty text
  // included.
  id.state = BindingId::State::kNotANumber;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  const std::string_view rest = text.substr(i);
  if (EqualsFolded(rest, "inf") || EqualsFolded(rest, "infinity")) {
    id.state = BindingId::State::kNumber;
    id.value = FromInt128(negative ? -static_cast<Int128>(kMaxMagnitude)
                                   : static_cast<Int128>(kMaxMagnitude));
    return id;
  }
  // The digits of the mantissa, whole part and fraction, without the point;
  // the value is digits x 10^(exponent - fraction digits).
  const size_t mantissa_from = i;
  size_t whole_digits = 0;
  while (i < text.size() && IsDigit(text[i])) ++i, ++whole_digits;
  size_t fraction_from = i, fraction_digits = 0;
  if (i < text.size() && text[i] == '.') {
    fraction_from = ++i;
    while (i < text.size() && IsDigit(text[i])) ++i, ++fraction_digits;
  }
  // "5." and ".5" pass; a lone "." or sign does not.
  if (whole_digits + fraction_digits == 0) return id;
  // An exponent, bounded well past the point where every value saturates
  // or rounds to zero, so that no count can overflow.
  constexpr int64_t kExponentBound = 100000;
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    const bool exponent_negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    const size_t exponent_from = i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      // Growth stops at the bound, so the largest exponent is 999999; further digits are still
      // consumed.
      if (exponent < kExponentBound) exponent = exponent * 10 + (text[i] - '0');
    }
    if (i == exponent_from) return id;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != text.size()) return id;
  // Where the point of the scaled value falls: every digit before it is
  // kept, the first one after it rounds.
  const int64_t kept_digits = static_cast<int64_t>(whole_digits) + exponent + kScaleDigits;
  Uint128 magnitude = 0;
  int64_t position = 0;
  bool round_up = false;
  auto digit_at = [&](size_t n) {
    return n < whole_digits ? text[mantissa_from + n] : text[fraction_from + (n - whole_digits)];
  };
  for (size_t n = 0; n < whole_digits + fraction_digits; ++n, ++position) {
    const int digit = digit_at(n) - '0';
    if (position < kept_digits) {
      magnitude = TimesTen(magnitude);
      if (magnitude < kMaxMagnitude) magnitude += static_cast<unsigned>(digit);
    } else {
      // Only the first dropped digit rounds. "0.000000005" keeps 9 digits and its 5 lifts the
      // result to 1; "1e-10" keeps -1, so its digit lies past the rounding place and gives 0.
      round_up = position == kept_digits && digit >= 5;
      if (position >= kept_digits) break;
    }
  }
  // Adds the zeros the text leaves out, eight for "3". Stopping at the cap keeps a huge exponent
  // from running the full count for a value that has saturated.
  for (; position < kept_digits && magnitude < kMaxMagnitude; ++position) {
    magnitude = TimesTen(magnitude);
  }
  if (round_up && magnitude < kMaxMagnitude) ++magnitude;
  id.state = BindingId::State::kNumber;
  // The sign is put on after rounding, so halves round away from zero on both sides.
  id.value =
      FromInt128(negative ? -static_cast<Int128>(magnitude) : static_cast<Int128>(magnitude));
  return id;
}

// `hosts` is dereferenced for kHostsFile and must not be null there; the other syntaxes ignore it
// and `hosts_path`.
std::unique_ptr<PeerRecordWriter> MakePeerRecordWriter(job::ProxySyntax syntax, TextSink& records,
                                                       TextSink& domains, SkipReporter& skips,
                                                       TextSink* hosts,
                                                       const std::string& hosts_path) {
  if (syntax == job::ProxySyntax::kHostsFile) {
    return std::make_unique<PeerAccessWriter>(records, domains, *hosts, hosts_path, skips);
  }
  if (syntax == job::ProxySyntax::kCachePeerAccess) {
    return std::make_unique<PeerAccessWriter>(records, domains, skips);
  }
  return std::make_unique<PeerDomainWriter>(records, domains, skips);
}

// In the two access forms `peer` receives the parsed address text, and is left untouched when the
// check fails.
FieldCheck PreparePeerArgument(job::ProxySyntax syntax, std::string_view raw, std::string* peer) {
  if (syntax == job::ProxySyntax::kCachePeerAccess || syntax == job::ProxySyntax::kHostsFile) {
    PeerAddress address;
    FieldCheck check = ParsePeerAddress(raw, &address);
    if (check.ok()) *peer = address.text;
    return check;
  }
  return PrepareListedAddress(raw, peer);
}

}  // namespace proxy
