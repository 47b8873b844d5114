#include "proxy/peer_records.h"

#include "proxy/peer_access_writer.h"
#include "proxy/peer_domain_writer.h"

namespace proxy {

const char kAddressField[] = "vpsBindPrivateIP";
const char kDomainField[] = "vpsBindDomain";

std::unique_ptr<PeerRecordWriter> MakePeerRecordWriter(job::ProxySyntax syntax, TextSink& records,
                                                       TextSink& domains, SkipReporter& skips) {
  if (syntax == job::ProxySyntax::kCachePeerAccess) {
    return std::make_unique<PeerAccessWriter>(records, domains, skips);
  }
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
