// The cache_peer_access form of the record list (peer_records.h): the peers'
// cache_peer lines, in the order of each peer's first kept row, then for
// each peer its domains in a dstdomain ACL, the names that other peers hold
// below its wildcards in an ACL of exceptions, and one access line that
// allows its domains but not its exceptions.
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
// Names are held once each in a TextTable (peer_records_table.h), rows as
// small fixed records that name them by id; nothing is allocated per name,
// and everything goes at once. Lines are made only while they are written.
//
// The hosts_file form settles the names the same way and writes them so that
// the proxy reads them in a time that grows linearly: every exact name goes
// DIRECT to its peer's address through the proxy's hosts_file (a third
// output, domain.hosts: "ADDRESS NAME NAME ...\n"), and only the peers with
// a kept wildcard are named peers, with their wildcards and the same
// exceptions as above (exact names included, so that a request the direct
// rule does not take finds no peer rather than the wrong one):
//   hosts_file /srv/proxy/domain.hosts
//   acl hc_direct_to dst 10.0.0.7 fd00::5     (every address domain.hosts names)
//   acl hc_direct dstdomain -n gamma.test beta.alpha.test    (and hc_direct_2 ... past 16 lines)
//   acl hc_direct_port port 80
//   acl hc_direct_proto proto HTTP
//   always_direct allow hc_direct_proto hc_direct_port hc_direct hc_direct_to   (one for each)
//   never_direct allow all
//   cache_peer 10.0.0.5 parent 80 0 originserver no-digest no-netdb-exchange name=hc_10_0_0_5
//   acl hcd_10_0_0_5 dstdomain -n .alpha.test
//   acl hcx_10_0_0_5 dstdomain -n beta.alpha.test
//   cache_peer_access hc_10_0_0_5 allow hcd_10_0_0_5 !hcx_10_0_0_5
// A direct name goes only to a bound back end's address: one the proxy has
// no hosts entry for is resolved by the DNS, and unless that gives such an
// address it goes nowhere, an error rather than a misroute.
// Without an exact name the hc_direct lines and always_direct are left out
// (an ACL without values is an error); never_direct always stays, so that a
// request for a name no rule takes is never forwarded by the DNS. A name
// the proxy reads as an address (NameSpellsAddress) is no exact name here:
// the proxy would connect to the address it spells, so it stays on its
// peer's ACL, and that peer is named.
#ifndef HOSTCFG_PROXY_PEER_ACCESS_WRITER_H_
#define HOSTCFG_PROXY_PEER_ACCESS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "proxy/peer_records.h"
#include "proxy/peer_records_table.h"

namespace proxy {

class PeerAccessWriter final : public PeerRecordWriter {
 public:
  PeerAccessWriter(TextSink& records, TextSink& domains, SkipReporter& skips);
  /// The hosts_file form: the exact names go to `hosts`, which the proxy
  /// reads at `hosts_path` (absolute, and a single token of squid.conf:
  /// HostsFilePathProblem).
  PeerAccessWriter(TextSink& records, TextSink& domains, TextSink& hosts, std::string hosts_path,
                   SkipReporter& skips);

  bool WantsUnicodeDomain() const override { return true; }
  bool WantsUtf8Domain() const override { return true; }
  bool WantsBindingId() const override { return true; }
  /// Checks the row and keeps its name; reports it when it is refused or
  /// its name is already another peer's. Without ids that report comes at
  /// once; with ids a later row may still take the name over, so the rows
  /// that lose a name are reported by Finish, in row order.
  void Add(const Binding& binding) override;
  void Flush() override;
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
  /// The ACL of the hosts_file form's direct rule; past some 1,600 names,
  /// further ones of the same rule are "hc_direct_2", "hc_direct_3", ...
  static constexpr char kDirectAcl[] = "hc_direct";
  /// The longest line of domain.hosts, its "\n" included. The proxy reads a
  /// line into 1,024 bytes and takes a name only when a blank follows it,
  /// so a longer line would lose its last name and misread the rest; and
  /// since one name it cannot add (one the proxy is resolving at that
  /// moment) drops the rest of its line, lines are kept well shorter.
  static constexpr size_t kHostsLineBytes = 512;

 private:
  static constexpr uint32_t kNone = TextTable::kNone;
  class TextOut;  // the text of an output as it is made (peer_access_writer.cc)

  // The kept row (an index into values_) that holds a name exactly and the
  // one that holds it as a wildcard; by name id.
  struct Holders {
    uint32_t exact = kNone;
    uint32_t wild = kNone;
  };
  // kDisplaced: a row with a lower id took its name for another peer.
  enum Fate : uint8_t { kKept, kCovered, kSkipped, kDisplaced };
  // One kept row, in row order.
  struct Value {
    uint32_t name;
    uint32_t peer;
    uint32_t exception_of;  // the peer whose wildcard encloses it, or kNone
    bool wildcard;
    Fate fate;
    bool listed;     // under no wildcard at all: goes to domain.list
    uint8_t labels;  // of the name (at most 127): its settling order
  };
  // What the rows' ids need beside each value (only when the rows have
  // ids): the lowest id of its peer's rows for it, its row, and its text as
  // read.
  struct Ranked {
    IdValue id;
    uint32_t row : 31;
    uint32_t number : 1;
    uint32_t raw;  // kName, kStarName or a handle in raw_texts_
  };
  static constexpr uint32_t kName = 0xFFFFFFFF;      // the text was the name
  static constexpr uint32_t kStarName = 0xFFFFFFFE;  // "*." and the name
  static constexpr uint32_t kAsRead = 0xFFFFFFFD;    // the pending row's: in pending_wide_
  // A row that lost a name, or repeated it on its peer, while a later row
  // could still move the name: reported by Finish unless its own peer keeps
  // the name in the end.
  struct Claim {
    uint32_t row;
    uint32_t peer;
    uint32_t name;
    bool wildcard;
    uint32_t raw;
    uint32_t id;  // the row's id as read, a handle in row_ids_
  };

  // The rest of Add for the row held back, once its name's slot is at hand.
  void KeepPending();
  uint32_t& HolderOf(uint32_t name, bool wildcard) {
    return wildcard ? holders_[name].wild : holders_[name].exact;
  }
  // kName or kStarName when `raw` is the name so spelled, else kAsRead.
  template <typename Char>
  static uint32_t RawForm(std::basic_string_view<Char> raw, std::string_view name, bool wildcard);
  // The pending row's text as Ranked::raw and Claim::raw hold it.
  uint32_t KeepRawText();
  // The text of a row as read, into `text`.
  void RawTextOf(uint32_t raw, uint32_t name, std::string* text) const;
  // The pending row's id as read, kept in row_ids_ for a later report; and
  // back from its handle.
  uint32_t KeepRowId();
  static constexpr uint32_t kInlineId = 0x80000000;  // the handle is the id itself
  static constexpr int64_t kInlineIdLimit = 0x7FFFFFFF;
  job::RowId RowIdAt(uint32_t handle) const;
  void ReportLostClaims();
  void Settle(uint32_t index);
  bool MayBeWildcard(uint32_t hash) const {
    return (wildcard_bits_[(hash & wildcard_mask_) >> 6] >> (hash & 63)) & 1;
  }
  // The id of `suffix` when it may be a wildcard's name, else kNone (or the
  // id of a name that is no wildcard's).
  uint32_t FindWildcardName(std::string_view suffix) const;
  // The same for a name's last label, which most names share with many
  // others ("example", "com"): the last few looked up are kept.
  uint32_t FindLastLabel(std::string_view label);
  // A value with its name's last 16 bytes as keys (peer_access_writer.cc).
  struct Keyed {
    uint64_t first, second;
    uint32_t value;
    uint32_t hash;  // of the whole name (RunHash)
  };
  // Puts `count` values (indices into values_) in the order whose trees the
  // proxy builds fastest, without building one it cannot free.
  void InProxyOrder(uint32_t* values, size_t count);
  // Lets InProxyOrder's buffers go, once a long list is in order.
  void ReleaseOrderBuffers();
  // Asks the memory for what a walk over `count` values in the order of
  // `items` (value indices, or Keyed; say, in the proxy's order) reads a few
  // values after the `k`th: the value, its name's entry and its text, each
  // far from the last.
  template <typename Item>
  void PrefetchAhead(const Item* items, size_t count, size_t k) const;
  static uint32_t ValueOf(uint32_t value) { return value; }
  static uint32_t ValueOf(const Keyed& keyed) { return keyed.value; }
  // A run of values whose keys tie, and the byte from the end their keys
  // now start at.
  struct Range {
    size_t begin, end, from;
  };
  // A run of values in the proxy's order: its first name's hash and where
  // it begins and ends among the sorted values.
  struct Run {
    uint32_t hash;
    size_t begin, end;
  };
  void WriteBlocks();
  // The hosts_file form's lines before the peers: hosts_file, the direct
  // rule for `direct` (exact names, in the proxy's order) to the addresses
  // of `peers` (those that have such names), and never_direct.
  void WriteDirect(TextOut& out, const uint32_t* direct, size_t count,
                   const std::vector<uint32_t>& peers);
  // The lines of domain.hosts for the peer's exact names.
  void WriteHosts(TextOut& out, uint32_t peer, const uint32_t* names, size_t count);
  // The acl lines of `head` ("acl NAME TYPE"), as many values a line as fit,
  // at most `max_lines` of them: gives how many values they hold.
  size_t WriteAcl(TextOut& out, std::string_view head, const uint32_t* values, size_t count,
                  size_t max_lines = SIZE_MAX);
  // The peer's cache_peer line.
  void WritePeer(TextOut& out, uint32_t peer);
  // The peer's ACLs and its access line.
  void WriteBlock(TextOut& out, uint32_t peer, const uint32_t* own, size_t own_count,
                  const uint32_t* exceptions, size_t exception_count);
  // "acl <prefix><id> dstdomain -n", in acl_head_.
  std::string_view MakeAclHead(std::string_view prefix, std::string_view id);
  void AppendValueText(const Value& value, std::string* line) const;

  TextSink& records_;
  TextSink& domains_;
  TextSink* hosts_ = nullptr;  // the hosts_file form's domain.hosts; null: the access form
  std::string hosts_path_;
  SkipReporter& skips_;
  TextTable names_;
  ChunkedArray<Holders> holders_;  // by name id
  TextTable peers_;                // canonical addresses, by peer id
  ChunkedArray<Value> values_;
  ChunkedArray<Ranked> ranked_values_;  // beside values_, with ids only
  std::vector<Claim> claims_;           // with ids only
  // With ids only, beside values_: the id of each kept value's row as read,
  // a handle in row_ids_, for a value left out while settling. Until then.
  ChunkedArray<uint32_t> value_ids_;
  TextArena row_ids_;    // ids as read of the rows that may yet be reported
  TextArena raw_texts_;  // UTF-16 texts of rows as read
  uint32_t rows_ = 0;    // rows added so far
  bool ranked_ = false;  // the rows have ids
  // The last row's address as read and as parsed, and its peer (kNone for
  // a refused address): rows come sorted by address, so a run of equal
  // addresses is parsed and looked up once.
  std::string last_raw_address_;
  PeerAddress last_address_;
  // The id of the block being written, made again from its address for the
  // names of its lines: canonical already, so for IPv4 a copy with the dots
  // replaced, cheaper in all than keeping an id for every peer.
  std::string block_id_;
  FieldCheck last_address_check_;
  bool have_last_address_ = false;
  uint32_t last_peer_ = kNone;
  DomainValue domain_;  // reused from row to row; the pending row's name
  // The last checked row, held back until the next one is added (Flush).
  bool pending_ = false;
  uint32_t pending_row_ = 0;
  BindingId pending_id_;
  job::RowId pending_row_id_;       // its id as read, for a report
  std::string row_id_bytes_;        // KeepRowId's, kept for its room
  uint32_t pending_raw_ = kAsRead;  // its text: kName, kStarName or kAsRead
  std::u16string pending_wide_;     // its text as read, for kAsRead only
  std::u16string widened_;          // a row's UTF-8 text that is no plain name, widened
  uint32_t pending_hash_ = 0;       // of domain_.name
  // While settling: a bit for the hash of every wildcard's name, small
  // enough to stay in the cache, so that most suffixes (".example", ".test")
  // are known to be no wildcard without a look-up in names_.
  std::vector<uint64_t> wildcard_bits_;
  uint32_t wildcard_mask_ = 0;
  // The last labels looked up while settling (FindLastLabel).
  struct LastLabel {
    std::string_view text;  // in names_; empty: none yet (no label is empty)
    uint32_t found = kNone;
  };
  static constexpr size_t kLastLabels = 8;
  LastLabel last_labels_[kLastLabels];
  std::string acl_head_;            // kept from block to block, for its room
  std::unique_ptr<Keyed[]> keyed_;  // InProxyOrder's, kept from call to call
  size_t keyed_room_ = 0;           // the values keyed_ has room for
  std::vector<Range> ties_;         // the same
  std::vector<Run> runs_;           // the same
  uint64_t blocks_ = 0;             // the peers written, one block each
};

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PEER_ACCESS_WRITER_H_
