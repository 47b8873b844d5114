// The cache_peer_domain form of the record list (peer_records.h): each row's
// lines are written as the row arrives.
#ifndef HOSTCFG_PROXY_PEER_DOMAIN_WRITER_H_
#define HOSTCFG_PROXY_PEER_DOMAIN_WRITER_H_

#include <string>

#include "proxy/peer_records.h"
#include "proxy/peer_records_table.h"

namespace proxy {

class PeerDomainWriter final : public PeerRecordWriter {
 public:
  PeerDomainWriter(TextSink& records, TextSink& domains, SkipReporter& skips);

  bool WantsUnicodeDomain() const override { return false; }
  /// A kept row gives a "cache_peer" line the first time its address is met,
  /// then a "cache_peer_domain" line, and its domain in the domain list.
  void Add(const Binding& binding) override;
  void Finish() override {}
  uint64_t peers() const override { return declared_count_; }

 private:
  TextSink& records_;
  TextSink& domains_;
  SkipReporter& skips_;
  // True when `address` had no peer line yet; it has one from now on.
  bool Declare(const std::string& address);

  // The proxy refuses a peer declared twice, so a peer line is written once
  // per address. The empty address counts as declared: it never had a peer
  // line. Rows come sorted by address, so the addresses declared so far are
  // first kept in order (greatest_ the last), and only when an address
  // comes out of order in one compact table.
  std::string greatest_;
  TextArena declared_texts_;
  ChunkedArray<uint32_t> declared_in_order_;
  bool tabled_ = false;
  TextTable declared_;
  uint64_t declared_count_ = 0;
  // Rows come sorted by address, so the last row's address answers most rows
  // without a look-up in declared_.
  std::string previous_;
  // The last row's address as read, and its check and prepared text.
  std::string raw_address_;
  bool have_raw_address_ = false;
  FieldCheck address_check_;
  // Reused for every row, so a row costs no allocation once they have grown.
  std::string address_;
  std::string domain_;
  std::string line_;
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PEER_DOMAIN_WRITER_H_
