#include "proxy/peer_domain_writer.h"

namespace proxy {

PeerDomainWriter::PeerDomainWriter(TextSink& records, TextSink& domains, SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips) {}

bool PeerDomainWriter::Declare(const std::string& address) {
  if (!tabled_) {
    // While the addresses only grow, a greater one is new and the greatest
    // is known: the table is not needed. It is made once they do not.
    if (address > greatest_) {
      declared_in_order_.push_back(declared_texts_.Add(address));
      greatest_ = address;
      ++declared_count_;
      return true;
    }
    if (address == greatest_) return false;
    bool added = false;
    declared_.Intern("", &added);
    for (size_t i = 0; i < declared_in_order_.size(); ++i) {
      declared_.Intern(declared_texts_.Get(declared_in_order_[i]), &added);
    }
    declared_in_order_.clear();
    tabled_ = true;
  }
  bool added = false;
  declared_.Intern(address, &added);
  if (added) ++declared_count_;
  return added;
}

void PeerDomainWriter::Add(const Binding& binding) {
  // Rows come sorted by address: a run of equal addresses is checked once.
  if (!have_raw_address_ || binding.address != raw_address_) {
    raw_address_.assign(binding.address.data(), binding.address.size());
    have_raw_address_ = true;
    address_check_ = PrepareListedAddress(binding.address, &address_);
  }
  if (!address_check_.ok()) {
    skips_.Skipped({kAddressField, std::string(binding.address), address_check_, RowIdOf(binding)});
    return;
  }
  const std::string& address = address_;
  std::string& domain = domain_;
  FieldCheck check = PrepareListedDomain(binding.domain, &domain);
  if (!check.ok()) {
    skips_.Skipped({kDomainField, std::string(binding.domain), check, RowIdOf(binding)});
    return;
  }
  line_.clear();
  if (address != previous_) {
    if (Declare(address)) {
      // A back end is an origin server: the proxy is told not to exchange
      // its network database with it, which with hundreds of peers swamps
      // the proxy.
      line_.append("cache_peer ")
          .append(address)
          .append(" parent 80 0 originserver no-netdb-exchange\r\n");
    }
    previous_ = address;
  }
  line_.append("cache_peer_domain ").append(address).append(" ").append(domain).append("\r\n");
  records_.Append(line_);
  domain.append("\r\n");
  domains_.Append(domain);
}

}  // namespace proxy
