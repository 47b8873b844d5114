// The record list of modes 2 and 3 (what stands in place of
// "${recordliststr}" in squid.conf) and the domain list, in one of two
// syntaxes:
//
// cache_peer_domain, the historical lines, which Squid 4 and later no longer
// obey (they give "obsolete" errors and every request goes to the first
// peer):
//   cache_peer 10.0.0.5 parent 80 0 originserver no-netdb-exchange
//   cache_peer_domain 10.0.0.5 .alpha.test
//
// cache_peer_access, dstdomain ACLs that Squid 3.4 and later obey: every
// peer's cache_peer line, then each peer's ACLs and its one access line:
//   cache_peer 10.0.0.5 parent 80 0 originserver no-digest no-netdb-exchange name=hc_10_0_0_5
//   acl hcd_10_0_0_5 dstdomain -n .alpha.test gamma.test
//   acl hcx_10_0_0_5 dstdomain -n beta.alpha.test     (names of other peers)
//   cache_peer_access hc_10_0_0_5 allow hcd_10_0_0_5 !hcx_10_0_0_5
//
// hosts_file: the cache_peer_access form's names, settled the same way, with
// every exact name forwarded direct through the proxy's hosts_file (a third
// output, domain.hosts) and named peers only for wildcards
// (peer_access_writer.h).
//
// A writer takes the rows one at a time and writes through its sinks, so the
// generator never builds the lists as whole strings.
#ifndef HOSTCFG_PROXY_PEER_RECORDS_H_
#define HOSTCFG_PROXY_PEER_RECORDS_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "job/deployment.h"
#include "job/outcome.h"
#include "proxy/binding_syntax.h"
#include "proxy/text_sink.h"

namespace proxy {

/// The value of a row's vpsBindID as the writers rank it: in hundred-millionths
/// (a real's text has eight fraction digits), as a 128-bit number kept in two
/// halves so that a record holding one needs no more than 8-byte alignment.
/// Every 64-bit integer is exact, and so is every real of eight fraction
/// digits up to about 1.7e30; beyond that a value saturates at the ends.
struct IdValue {
  int64_t high = 0;
  uint64_t low = 0;
  static IdValue OfInteger(int64_t integer);
  friend bool operator<(IdValue a, IdValue b) {
    return a.high != b.high ? a.high < b.high : a.low < b.low;
  }
  friend bool operator==(IdValue a, IdValue b) { return a.high == b.high && a.low == b.low; }
};

/// A row's vpsBindID, by which the cache_peer_access form decides which row
/// keeps a name that two peers claim.
struct BindingId {
  enum class State : uint8_t {
    kNoColumn,    // the result has no such column
    kNumber,      // `value` holds it
    kNotANumber,  // NULL, unreadable or no number
  };
  State state = State::kNoColumn;
  IdValue value;
};

/// Whether id `a` ranks before id `b`: a number before anything that is
/// none, a lower number before a higher one. Equal ranks keep row order.
bool RanksBefore(const BindingId& a, const BindingId& b);

/// The id as read from its text, as the number it spells: an optional sign,
/// decimal digits with an optional fraction ("12.5", "12.00000000", ".5"),
/// an optional exponent ("1.0e+20", SQLite's text of a large real), or an
/// infinity ("Inf", "-inf"). Digits past the eighth of the fraction are
/// rounded. Anything else (a blank, "NaN", "TRUE") is kNotANumber.
BindingId ParseBindingId(std::string_view text);

/// One row as read: the address (code-page text; in mode 3 the peer
/// argument) and the domain, as code-page text or as the database's Unicode
/// text, whichever the writer asked for (WantsUnicodeDomain), and the row's
/// id when the writer asked for it (WantsBindingId). `row_id` is the row's
/// vpsBindID as read, for the report of a row left out; it points to the
/// walk's own copy, valid while Add runs, and a writer that reports the row
/// later keeps a copy of it.
struct Binding {
  std::string_view address;
  std::string_view domain;
  std::u16string_view domain_wide;
  BindingId id;
  const job::RowId* row_id = nullptr;  // null: as for a result without the column
  // For a writer that takes UTF-8 (WantsUtf8Domain): the domain as the
  // database's UTF-8 where the client hands it over so (domain_is_utf8),
  // and in domain_wide where it does not.
  std::string_view domain_utf8 = {};
  bool domain_is_utf8 = false;
};

/// A row left out: which field, its value (code-page text), why, and its
/// vpsBindID as read.
struct SkippedRow {
  SkippedRow(const char* field, std::string value, FieldCheck check, job::RowId id = job::RowId())
      : field(field), value(std::move(value)), check(std::move(check)), id(std::move(id)) {}

  const char* field;
  std::string value;
  FieldCheck check;
  job::RowId id;
};

/// The row id of `binding` as a SkippedRow carries it.
inline job::RowId RowIdOf(const Binding& binding) {
  return binding.row_id != nullptr ? *binding.row_id : job::RowId();
}

/// Where a writer reports the rows it leaves out, as it finds them.
class SkipReporter {
 public:
  virtual ~SkipReporter() = default;
  virtual void Skipped(const SkippedRow& row) = 0;
};

extern const char kAddressField[];  // "vpsBindPrivateIP"
extern const char kDomainField[];   // "vpsBindDomain"
extern const char kIdField[];       // "vpsBindID"

class PeerRecordWriter {
 public:
  virtual ~PeerRecordWriter() = default;
  /// True when Add needs Binding::domain_wide rather than Binding::domain.
  virtual bool WantsUnicodeDomain() const = 0;
  /// True when Add takes the Unicode domain as UTF-8 where the client holds
  /// it so (Binding::domain_utf8), sparing the widening of every row.
  virtual bool WantsUtf8Domain() const { return false; }
  /// True when Add needs Binding::id.
  virtual bool WantsBindingId() const { return false; }
  /// Takes one row: writes its lines, or keeps its names for Finish, or
  /// reports it as skipped.
  virtual void Add(const Binding& binding) = 0;
  /// Completes the rows added so far (their reports included): a writer may
  /// hold the last one back until the next comes. Finish does it too.
  virtual void Flush() {}
  /// Writes whatever is still held; call once, after the last row.
  virtual void Finish() = 0;
  /// The peers declared in the record lines; complete after Finish.
  virtual uint64_t peers() const = 0;
};

/// The writer of `syntax`. The sinks and the reporter must outlive it. The
/// hosts_file form writes domain.hosts to `hosts`, which the proxy reads at
/// `hosts_path`; `hosts` must be given for it, and is not used otherwise.
std::unique_ptr<PeerRecordWriter> MakePeerRecordWriter(job::ProxySyntax syntax, TextSink& records,
                                                       TextSink& domains, SkipReporter& skips,
                                                       TextSink* hosts = nullptr,
                                                       const std::string& hosts_path = "");

/// The mode 3 peer argument as the writer of `syntax` will write it, into
/// `peer`: trimmed; for cache_peer_access and hosts_file also an IPv4 or
/// IPv6 literal in canonical form. On failure `peer` is unchanged.
FieldCheck PreparePeerArgument(job::ProxySyntax syntax, std::string_view raw, std::string* peer);

}  // namespace proxy

#endif  // HOSTCFG_PROXY_PEER_RECORDS_H_
