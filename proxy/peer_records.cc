/*
 * This code holds what both record syntaxes share: it reads a row's id strictly from text, picks
 * the writer for a syntax, and prepares the mode 3 peer argument by that syntax's rules.
 */
#include "proxy/peer_records.h"

#include "proxy/peer_access_writer.h"
#include "proxy/peer_domain_writer.h"

namespace proxy {

const char kAddressField[] = "vpsBindPrivateIP";
const char kDomainField[] = "vpsBindDomain";
const char kIdField[] = "vpsBindID";

BindingId ParseBindingId(std::string_view text) {
  BindingId id;
  // Set before any check, so each early return below means "not a number".
  id.state = BindingId::State::kNotANumber;
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) ++i;
  const size_t digits_from = i;
  // Accumulated as a negative number, whose range holds INT64_MIN.
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    const int digit = text[i] - '0';
    // Division truncates toward zero, which makes this bound exact. At -922337203685477580 a digit
    // 8 passes and gives INT64_MIN, while a digit 9 is refused.
    if (value < (INT64_MIN + digit) / 10) return id;
    value = value * 10 - digit;
  }
  if (i == digits_from) return id;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] == '0'; ++i) {
    }
  }
  if (i != text.size()) return id;
  // 9223372036854775808 without a sign accumulates to INT64_MIN, which has no positive
  // counterpart; negating it below would overflow.
  if (!negative && value == INT64_MIN) return id;
  id.state = BindingId::State::kNumber;
  id.value = negative ? value : -value;
  return id;
}

std::unique_ptr<PeerRecordWriter> MakePeerRecordWriter(job::ProxySyntax syntax, TextSink& records,
                                                       TextSink& domains, SkipReporter& skips) {
  if (syntax == job::ProxySyntax::kCachePeerAccess) {
    return std::make_unique<PeerAccessWriter>(records, domains, skips);
  }
  // Any syntax other than kCachePeerAccess gets the cache_peer_domain writer.
  return std::make_unique<PeerDomainWriter>(records, domains, skips);
}

FieldCheck PreparePeerArgument(job::ProxySyntax syntax, std::string_view raw, std::string* peer) {
  if (syntax == job::ProxySyntax::kCachePeerAccess) {
    PeerAddress address;
    FieldCheck check = ParsePeerAddress(raw, &address);
    if (check.ok()) *peer = address.text;
    return check;
  }
  return PrepareListedAddress(raw, peer);
}

}  // namespace proxy
