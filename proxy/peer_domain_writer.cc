#include "proxy/peer_domain_writer.h"

namespace proxy {

PeerDomainWriter::PeerDomainWriter(TextSink& records, TextSink& domains, SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips) {
  bool added = false;
  declared_.Intern("", &added);
}

void PeerDomainWriter::Add(const Binding& binding) {
  // Rows come sorted by address: a run of equal addresses is checked once.
  if (!have_raw_address_ || binding.address != raw_address_) {
    raw_address_.assign(binding.address.data(), binding.address.size());
    have_raw_address_ = true;
    address_check_ = PrepareListedAddress(binding.address, &address_);
  }
  if (!address_check_.ok()) {
    skips_.Skipped({kAddressField, std::string(binding.address), address_check_});
    return;
  }
  const std::string& address = address_;
  std::string& domain = domain_;
  FieldCheck check = PrepareListedDomain(binding.domain, &domain);
  if (!check.ok()) {
    skips_.Skipped({kDomainField, std::string(binding.domain), check});
    return;
  }
  line_.clear();
  if (address != previous_) {
    bool added = false;
    declared_.Intern(address, &added);
    if (added) {
      line_.append("cache_peer ").append(address).append(" parent 80 0 originserver\r\n");
    }
    previous_ = address;
  }
  line_.append("cache_peer_domain ").append(address).append(" ").append(domain).append("\r\n");
  records_.Append(line_);
  domain.append("\r\n");
  domains_.Append(domain);
}

}  // namespace proxy
