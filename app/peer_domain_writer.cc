/*
 * Turns each binding into proxy configuration lines and a domain list line. The address is checked
 * before the domain, and a binding that fails either check is reported and adds nothing to either
 * sink, so the two outputs cover the same bindings.
 */
#include "app/peer_domain_writer.h"

PeerDomainWriter::PeerDomainWriter(TextSink& records, TextSink& domains, SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips), declared_({std::string()}) {}

void PeerDomainWriter::Add(const Binding& binding) {
  std::string address, domain;
  FieldCheck check = PrepareListedAddress(binding.address, &address);
  if (!check.ok()) {
    skips_.Skipped({kAddressField, std::string(binding.address), check});
    return;
  }
  check = PrepareListedDomain(binding.domain, &domain);
  if (!check.ok()) {
    skips_.Skipped({kDomainField, std::string(binding.domain), check});
    return;
  }
  line_.clear();
  // insert succeeds only the first time an address is seen, so its cache_peer line comes once,
  // ahead of its first domain. The constructor enters the empty address beforehand, so that one
  // never gets a cache_peer line.
  if (declared_.insert(address).second) {
    line_ += "cache_peer " + address + " parent 80 0 originserver\r\n";
  }
  line_ += "cache_peer_domain " + address + " " + domain + "\r\n";
  records_.Append(line_);
  domain += "\r\n";
  domains_.Append(domain);
}
