// The cache_peer_access writer as it was before the compact name table
// (node-based hash maps of strings), kept only as the reference that the
// differential test holds PeerAccessWriter to: same lines, same domain list,
// same skipped rows in the same order, on random sets of bindings.
//
// The cache_peer_access form of the record list (peer_records.h): one block
// per peer, in the order of each peer's first kept row, with its domains in
// a dstdomain ACL and the names that other peers hold below its wildcards in
// an ACL of exceptions that is denied first.
//
// The proxy refuses, or silently misreads, several things a plain list of
// rows would give, so the writer keeps every peer's names until Finish:
// - a name beside a wildcard that covers it in one ACL ("alpha.test" with
//   ".alpha.test") is fatal: the covered value is left out;
// - the same name on two peers would route by peer order: the row with the
//   lowest id (vpsBindID, as a number) keeps it, or without ids the first
//   row; the others are reported, naming the peer that keeps it;
// - a name of one peer below a wildcard of another goes to the more specific
//   binding: the wildcard's block denies it through its exceptions;
// - a peer without a kept domain gets no block at all, since a cache_peer
//   without access rules takes every request.
//
// Names are held once each, in a hash table, and rows as small records that
// point at them; lines are made only while they are written.
#ifndef HOSTCFG_TESTING_LEGACY_PEER_ACCESS_WRITER_H_
#define HOSTCFG_TESTING_LEGACY_PEER_ACCESS_WRITER_H_

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "proxy/peer_records.h"

namespace proxy {

class LegacyPeerAccessWriter final : public PeerRecordWriter {
 public:
  LegacyPeerAccessWriter(TextSink& records, TextSink& domains, SkipReporter& skips);

  bool WantsUnicodeDomain() const override { return true; }
  bool WantsBindingId() const override { return true; }
  /// Checks the row and keeps its name; reports it when it is refused or
  /// its name is already another peer's. Without ids that report comes at
  /// once; with ids a later row may still take the name over, so the rows
  /// that lose a name are reported by Finish, in row order.
  void Add(const Binding& binding) override;
  /// Settles the overlaps, writes the blocks and the domain list, and lets
  /// the names go.
  void Finish() override;
  uint64_t peers() const override { return blocks_; }

  /// Prefixes of the names the tool gives peers and ACLs; a template should
  /// use none of them. "hc_<id>" names a peer, "hcd_<id>" its domains and
  /// "hcx_<id>" its exceptions, where <id> comes from the address
  /// (binding_syntax.h), so every name fits in 31 characters.
  static constexpr char kPeerPrefix[] = "hc_";
  static constexpr char kDomainAclPrefix[] = "hcd_";
  static constexpr char kExceptionAclPrefix[] = "hcx_";

 private:
  static constexpr int32_t kNobody = -1;

  // Which peer holds a name exactly and which holds it as a wildcard, and
  // the kept row (an index into values_) that holds it for each.
  struct NameEntry {
    int32_t exact_peer = kNobody;
    int32_t wild_peer = kNobody;
    uint32_t exact_value = 0;
    uint32_t wild_value = 0;
  };
  // How a row claims a name against another peer's row: the lower wins, and
  // on a tie the row that came first. Rows without a numeric id rank after
  // every row with one.
  struct Rank {
    bool number = false;
    IdValue id;
    bool operator<(const Rank& other) const {
      return number != other.number ? number : (number && id < other.id);
    }
  };
  // A row's domain as read, for a report made after the row has gone: most
  // are the name's own text, or "*." before it, and need not be kept.
  struct RawText {
    enum Form : uint8_t { kName, kStarName, kKept } form = kName;
    uint32_t offset = 0;  // in raw_texts_, for kKept
    uint32_t size = 0;
  };
  struct Peer {
    std::string address;
    std::string id;
  };
  // kDisplaced: a row with a lower id took its name for another peer.
  enum class Fate : uint8_t { kKept, kCovered, kSkipped, kDisplaced };
  // One kept row. `name` points into names_, whose nodes never move.
  struct Value {
    const std::string* name;
    uint32_t peer;
    int32_t exception_of;  // the peer whose wildcard encloses it, or kNobody
    bool wildcard;
    Fate fate;
    bool listed;  // under no wildcard at all: goes to domain.list
    Rank rank;    // the lowest of its peer's rows for this value
    uint32_t row;
    RawText raw;
  };
  // A row that lost a name, or repeated it on its peer, while a later row
  // could still move the name: reported by Finish unless its own peer
  // keeps the name in the end.
  struct Claim {
    uint32_t row;
    uint32_t peer;
    const NameEntry* entry;
    const std::string* name;
    bool wildcard;
    RawText raw;
  };

  int32_t PeerFor(const PeerAddress& address, bool create);
  RawText KeepRawText(std::u16string_view raw, const std::string& name, bool wildcard);
  std::string RawTextOf(const RawText& raw, const std::string& name) const;
  void ReportLostClaims();
  // Decides the fate of one value from the wildcards that enclose it, and
  // drops it from names_ when it is left out. So it must see every
  // enclosing wildcard already settled: a dropped wildcard no longer sends
  // the names below it anywhere. Finish gives that order: fewer labels
  // first, and a wildcard before the exact name of as many labels.
  void Settle(Value& value);
  void WriteBlocks();
  void WriteBlock(const Peer& peer, const uint32_t* own, size_t own_count,
                  const uint32_t* exceptions, size_t exception_count);
  std::string ValueText(const Value& value) const;

  TextSink& records_;
  TextSink& domains_;
  SkipReporter& skips_;
  std::unordered_map<std::string, NameEntry> names_;
  std::unordered_map<std::string, uint32_t> peer_index_;  // by canonical address
  std::vector<Peer> peers_;
  std::vector<Value> values_;  // in row order
  std::vector<Claim> claims_;  // with ids only
  std::string raw_texts_;      // RawText::kKept texts, in the code page
  uint32_t rows_ = 0;          // rows added so far
  bool ranked_ = false;        // the rows have ids
  // The last row's address as read and as parsed: rows come sorted by
  // address, so most rows skip the parse.
  std::string last_raw_address_;
  PeerAddress last_address_;
  FieldCheck last_address_check_;
  bool have_last_address_ = false;
  uint64_t blocks_ = 0;  // the peers written, one block each
};

}  // namespace proxy

#endif  // HOSTCFG_TESTING_LEGACY_PEER_ACCESS_WRITER_H_
