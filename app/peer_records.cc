/*
 * Selects by proxy syntax both the writer of the records and the check of the peer argument. The
 * two functions branch on the same value, so a run should give both the same syntax.
 */
#include "app/peer_records.h"

#include "app/peer_access_writer.h"
#include "app/peer_domain_writer.h"

const char kAddressField[] = "vpsBindPrivateIP";
const char kDomainField[] = "vpsBindDomain";

std::unique_ptr<PeerRecordWriter> MakePeerRecordWriter(app::ProxySyntax syntax, TextSink& records,
                                                       TextSink& domains, SkipReporter& skips) {
  if (syntax == app::ProxySyntax::kCachePeerAccess) {
    return std::make_unique<PeerAccessWriter>(records, domains, skips);
  }
  return std::make_unique<PeerDomainWriter>(records, domains, skips);
}

FieldCheck PreparePeerArgument(app::ProxySyntax syntax, std::string_view raw, std::string* peer) {
  if (syntax == app::ProxySyntax::kCachePeerAccess) {
    PeerAddress address;
    FieldCheck check = ParsePeerAddress(raw, &address);
    // On success the caller gets the parsed address text, not the raw argument; on failure `*peer`
    // keeps its old value.
    if (check.ok()) *peer = address.text;
    return check;
  }
  return PrepareListedAddress(raw, peer);
}
