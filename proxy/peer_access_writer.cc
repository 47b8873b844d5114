#include "proxy/peer_access_writer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>

#include "os/system/code_page.h"
#include "text/utf.h"

namespace proxy {

namespace {

size_t LabelCount(std::string_view name) {
  size_t dots = 0;
  for (const char c : name) dots += c == '.' ? 1 : 0;
  return dots + 1;
}

// The order of two rows' claims to a name: the lower id wins; a row without
// a numeric id ranks after every row with one; equal ranks keep the earlier
// row.
bool Lower(bool a_number, IdValue a_id, bool b_number, IdValue b_id) {
  return a_number != b_number ? a_number : (a_number && a_id < b_id);
}

}  // namespace

PeerAccessWriter::PeerAccessWriter(TextSink& records, TextSink& domains, SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips) {}

PeerAccessWriter::PeerAccessWriter(TextSink& records, TextSink& domains, TextSink& hosts,
                                   std::string hosts_path, SkipReporter& skips)
    : records_(records),
      domains_(domains),
      hosts_(&hosts),
      hosts_path_(std::move(hosts_path)),
      skips_(skips) {}

void PeerAccessWriter::Add(const Binding& binding) {
  // The row before is kept first: it still sees its own address.
  if (pending_) KeepPending();
  // Rows are counted in 31 bits (Ranked::row): more would be out of memory
  // long before.
  if (rows_ == 0x7FFFFFFF) throw std::bad_alloc();
  const uint32_t row = rows_++;
  if (row == 0) ranked_ = binding.id.state != BindingId::State::kNoColumn;
  if (!have_last_address_ || binding.address != last_raw_address_) {
    last_raw_address_.assign(binding.address);
    last_address_check_ = ParsePeerAddress(binding.address, &last_address_);
    have_last_address_ = true;
    last_peer_ = kNone;
    if (last_address_check_.ok()) {
      // Made with its first row, whether that row keeps a name or not: a
      // peer without a kept name gets no block all the same.
      bool added_unused = false;
      last_peer_ = peers_.Intern(last_address_.text, &added_unused);
    }
  }
  if (!last_address_check_.ok()) {
    skips_.Skipped(
        {kAddressField, std::string(binding.address), last_address_check_, RowIdOf(binding)});
    return;
  }
  // A plain name is checked in the UTF-8 as it comes; any other text is
  // widened first, as the rules and the A-labels take it.
  const bool plain = binding.domain_is_utf8 && ParsePlainDomainValue(binding.domain_utf8, &domain_);
  std::u16string_view wide = binding.domain_wide;
  if (binding.domain_is_utf8 && !plain) {
    base::Utf8ToUtf16(binding.domain_utf8, &widened_);
    wide = widened_;
  }
  if (!plain) {
    FieldCheck check = ParseDomainValue(wide, &domain_);
    if (!check.ok()) {
      skips_.Skipped({kDomainField, base::WideToAnsi(wide), check, RowIdOf(binding)});
      return;
    }
  }
  // The name's place in the table is asked for now and used when the next
  // row comes (or at the end): reading that row hides the wait for memory
  // that a large table costs on every name.
  pending_ = true;
  pending_row_ = row;
  pending_id_ = binding.id;
  if (binding.row_id != nullptr) {
    pending_row_id_ = *binding.row_id;
  } else {
    pending_row_id_.state = job::RowId::State::kNoColumn;
  }
  // Most texts are their name as it is kept: only the others are copied.
  if (plain) {
    // ASCII: each byte is its UTF-16 unit.
    const std::string_view raw = binding.domain_utf8;
    pending_raw_ = RawForm(raw, domain_.name, domain_.wildcard);
    if (pending_raw_ == kAsRead) pending_wide_.assign(raw.begin(), raw.end());
  } else {
    pending_raw_ = RawForm(wide, domain_.name, domain_.wildcard);
    if (pending_raw_ == kAsRead) pending_wide_.assign(wide);
  }
  pending_hash_ = names_.Hash(domain_.name);
  names_.Prefetch(pending_hash_);
}

void PeerAccessWriter::Flush() {
  if (pending_) KeepPending();
}

void PeerAccessWriter::KeepPending() {
  pending_ = false;
  const uint32_t row = pending_row_;
  const bool number = pending_id_.state == BindingId::State::kNumber;
  const IdValue id = pending_id_.value;
  const bool wildcard = domain_.wildcard;
  bool added = false;
  const uint32_t name = names_.Intern(domain_.name, pending_hash_, &added);
  if (added) holders_.push_back(Holders());
  uint32_t held_by = HolderOf(name, wildcard);
  if (held_by != kNone && values_[held_by].peer == last_peer_) {
    // The same value again on the same peer.
    if (ranked_) {
      Ranked& kept = ranked_values_[held_by];
      if (Lower(number, id, kept.number != 0, kept.id)) {
        kept.number = number ? 1 : 0;
        kept.id = id;
      }
      // Should another peer take the name later, this row is left out too.
      claims_.push_back({row, last_peer_, name, wildcard, KeepRawText(), KeepRowId()});
    }
    return;
  }
  if (held_by != kNone) {
    Value& kept = values_[held_by];
    if (!ranked_) {
      // Without ids the first row keeps the name for good: say so now.
      FieldCheck check;
      check.problem = FieldProblem::kBoundElsewhere;
      check.detail = std::string(peers_.Text(kept.peer));
      std::string text;
      if (pending_raw_ == kAsRead) {
        text = base::WideToAnsi(pending_wide_);
      } else {
        RawTextOf(pending_raw_, name, &text);
      }
      skips_.Skipped({kDomainField, text, check, pending_row_id_});
      return;
    }
    const Ranked& kept_rank = ranked_values_[held_by];
    if (!Lower(number, id, kept_rank.number != 0, kept_rank.id)) {
      claims_.push_back({row, last_peer_, name, wildcard, KeepRawText(), KeepRowId()});
      return;
    }
    // A lower id: this row takes the name from the row that held it.
    kept.fate = kDisplaced;
    claims_.push_back(
        {kept_rank.row, kept.peer, name, wildcard, kept_rank.raw, value_ids_[held_by]});
  }
  HolderOf(name, wildcard) = static_cast<uint32_t>(values_.size());
  values_.push_back({name, last_peer_, kNone, wildcard, kKept, false,
                     static_cast<uint8_t>(LabelCount(domain_.name))});
  if (ranked_) {
    ranked_values_.push_back({id, row, number ? 1u : 0u, KeepRawText()});
    value_ids_.push_back(KeepRowId());
  }
}

uint32_t PeerAccessWriter::KeepRowId() {
  // Most ids are integers below 2^31: they are the handle itself, with its
  // top bit set, and take no room in row_ids_. Any other is kept there: its
  // state, then an integer's eight bytes or the text. (A handle of row_ids_
  // has its top bit clear: it would need 2 GiB of ids.)
  const job::RowId& id = pending_row_id_;
  if (id.state == job::RowId::State::kNumber && id.number >= 0 && id.number < kInlineIdLimit) {
    return kInlineId | static_cast<uint32_t>(id.number);
  }
  std::string& bytes = row_id_bytes_;
  bytes.assign(1, static_cast<char>(id.state));
  if (id.state == job::RowId::State::kNumber) {
    char number[sizeof(int64_t)];
    std::memcpy(number, &id.number, sizeof number);
    bytes.append(number, sizeof number);
  } else if (id.state == job::RowId::State::kText) {
    bytes.append(id.text);
  }
  return row_ids_.Add(bytes);
}

job::RowId PeerAccessWriter::RowIdAt(uint32_t handle) const {
  job::RowId id;
  if ((handle & kInlineId) != 0) {
    id.state = job::RowId::State::kNumber;
    id.number = handle & ~kInlineId;
    return id;
  }
  const std::string_view bytes = row_ids_.Get(handle);
  id.state = static_cast<job::RowId::State>(bytes[0]);
  if (id.state == job::RowId::State::kNumber) {
    std::memcpy(&id.number, bytes.data() + 1, sizeof id.number);
  } else if (id.state == job::RowId::State::kText) {
    id.text.assign(bytes.substr(1));
  }
  return id;
}

template <typename Char>
uint32_t PeerAccessWriter::RawForm(std::basic_string_view<Char> raw, std::string_view name,
                                   bool wildcard) {
  auto is = [&](size_t from) {
    if (raw.size() != name.size() + from) return false;
    // Every unit is looked at, with no early exit, so that the compiler can
    // compare many at a time; most texts are their name exactly.
    unsigned differ = 0;
    for (size_t i = 0; i < name.size(); ++i) {
      differ |= static_cast<unsigned>(static_cast<std::make_unsigned_t<Char>>(raw[from + i])) ^
                static_cast<unsigned char>(name[i]);
    }
    return differ == 0;
  };
  if (!wildcard && is(0)) return kName;
  if (wildcard && raw.size() > 2 && raw[0] == Char('*') && raw[1] == Char('.') && is(2)) {
    return kStarName;
  }
  return kAsRead;
}

uint32_t PeerAccessWriter::KeepRawText() {
  if (pending_raw_ != kAsRead) return pending_raw_;
  // Kept as read; it goes to the code page only if it is ever reported.
  return raw_texts_.Add(std::string_view(reinterpret_cast<const char*>(pending_wide_.data()),
                                         pending_wide_.size() * sizeof(char16_t)));
}

void PeerAccessWriter::RawTextOf(uint32_t raw, uint32_t name, std::string* text) const {
  if (raw == kName || raw == kStarName) {
    text->assign(raw == kStarName ? "*." : "");
    const std::string_view bytes = names_.Text(name);
    text->append(bytes.data(), bytes.size());
    return;
  }
  const std::string_view bytes = raw_texts_.Get(raw);
  std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&wide[0]));
  *text = base::WideToAnsi(wide);
}

// Reports, in row order, every row that claimed a name another peer keeps.
// One report is filled in again for each, so that its strings keep their
// room from line to line.
void PeerAccessWriter::ReportLostClaims() {
  std::stable_sort(claims_.begin(), claims_.end(),
                   [](const Claim& a, const Claim& b) { return a.row < b.row; });
  SkippedRow report{kDomainField, std::string(), FieldCheck(), job::RowId()};
  report.check.problem = FieldProblem::kBoundElsewhere;
  for (const Claim& c : claims_) {
    const uint32_t keeper = values_[HolderOf(c.name, c.wildcard)].peer;
    if (keeper == c.peer) continue;  // a repeat of the kept value
    const std::string_view keeper_text = peers_.Text(keeper);
    report.check.detail.assign(keeper_text.data(), keeper_text.size());
    RawTextOf(c.raw, c.name, &report.value);
    report.id = RowIdAt(c.id);
    skips_.Skipped(report);
  }
  std::vector<Claim>().swap(claims_);
  raw_texts_.Clear();
}

void PeerAccessWriter::AppendValueText(const Value& value, std::string* line) const {
  if (value.wildcard) line->push_back('.');
  const std::string_view name = names_.Text(value.name);
  line->append(name.data(), name.size());
}

uint32_t PeerAccessWriter::FindWildcardName(std::string_view suffix) const {
  const uint32_t hash = names_.Hash(suffix);
  return MayBeWildcard(hash) ? names_.Find(suffix, hash) : kNone;
}

uint32_t PeerAccessWriter::FindLastLabel(std::string_view label) {
  // A few labels at once ("example" and "xn--fiqs8s" take turns), each in
  // the place its length and last byte choose.
  LastLabel& kept =
      last_labels_[(label.size() ^ static_cast<unsigned char>(label.back())) % kLastLabels];
  if (label != kept.text) {
    kept.text = label;
    kept.found = FindWildcardName(label);
  }
  return kept.found;
}

// Decides one value once every wildcard that encloses it has been decided:
// the nearest enclosing wildcard says where its requests would go without it.
void PeerAccessWriter::Settle(uint32_t index) {
  Value& value = values_[index];
  if (value.fate == kDisplaced) return;
  const uint32_t own = value.peer;
  uint32_t nearest = kNone;
  std::string_view nearest_name, own_name;
  bool own_further = false;
  const std::string_view name = names_.Text(value.name);
  size_t from = 0;
  // An exact name is enclosed by the wildcard of the same name; a wildcard
  // only by those of its parents.
  if (value.wildcard) {
    from = name.find('.');
    from = from == std::string_view::npos ? name.size() : from + 1;
  }
  while (from < name.size()) {
    const std::string_view suffix = name.substr(from);
    const size_t dot = name.find('.', from);
    // The whole name is the value's own: its id is at hand.
    uint32_t found = value.name;
    if (from > 0) {
      found = dot == std::string_view::npos ? FindLastLabel(suffix) : FindWildcardName(suffix);
    }
    if (found != kNone && holders_[found].wild != kNone) {
      const uint32_t holder = values_[holders_[found].wild].peer;
      if (nearest == kNone) {
        nearest = holder;
        nearest_name = suffix;
        if (holder == own) break;
      } else if (holder == own) {
        own_further = true;
        own_name = suffix;
        break;
      }
    }
    if (dot == std::string_view::npos) break;
    from = dot + 1;
  }

  if (nearest == kNone) {
    value.listed = true;
  } else if (nearest == own) {
    // Its own wildcard already sends it here; beside it in one ACL the
    // proxy would refuse the file.
    value.fate = kCovered;
    HolderOf(value.name, value.wildcard) = kNone;
  } else if (own_further) {
    // Its peer's ACL would hold it beside its own wider wildcard, with
    // another peer's wildcard between them: no block can say that.
    value.fate = kSkipped;
    HolderOf(value.name, value.wildcard) = kNone;
    FieldCheck check;
    check.problem = FieldProblem::kNestedBinding;
    check.detail = "." + std::string(nearest_name) + " of peer " +
                   std::string(peers_.Text(nearest)) + ", inside ." + std::string(own_name) +
                   " of its own peer";
    std::string text;
    AppendValueText(value, &text);
    skips_.Skipped(
        {kDomainField, text, check, ranked_ ? RowIdAt(value_ids_[index]) : job::RowId()});
  } else {
    value.exception_of = nearest;
  }
}

void PeerAccessWriter::Finish() {
  Flush();
  if (ranked_) ReportLostClaims();
  ranked_values_.clear();  // the ranks have done their part
  // Shallow names first, and a wildcard before the exact name it encloses,
  // so that every enclosing wildcard is settled before what it encloses: a
  // counting sort on that key, row order kept within a key.
  {
    const size_t count = values_.size();
    constexpr size_t kKeys = 2 * 128 + 2;  // a name has at most 127 labels
    auto key = [&](size_t i) {
      const Value& v = values_[i];
      return size_t{v.labels} * 2 + (v.wildcard ? 0 : 1);
    };
    std::vector<uint32_t> start(kKeys + 1, 0);
    for (size_t i = 0; i < count; ++i) ++start[key(i) + 1];
    for (size_t k = 0; k < kKeys; ++k) start[k + 1] += start[k];
    std::vector<uint32_t> order(count);
    for (size_t i = 0; i < count; ++i) order[start[key(i)]++] = static_cast<uint32_t>(i);
    // About 16 bits a wildcard: few false hits, and a few hundred KiB.
    size_t wildcards = 0;
    for (size_t i = 0; i < count; ++i) wildcards += values_[i].wildcard ? 1 : 0;
    size_t bits = 1024;
    while (bits < wildcards * 16 && bits < (size_t{1} << 31)) bits *= 2;
    wildcard_bits_.assign(bits / 64, 0);
    wildcard_mask_ = static_cast<uint32_t>(bits - 1);
    for (size_t i = 0; i < count; ++i) {
      const Value& v = values_[i];
      if (!v.wildcard) continue;
      const uint32_t hash = names_.HashOf(v.name) & wildcard_mask_;
      wildcard_bits_[hash >> 6] |= uint64_t{1} << (hash & 63);
    }
    for (LastLabel& kept : last_labels_) kept = LastLabel();
    for (const uint32_t i : order) Settle(i);
    std::vector<uint64_t>().swap(wildcard_bits_);
    value_ids_.clear();
    row_ids_.Clear();
  }
  // Writing needs only the values and the names' texts.
  holders_.clear();
  names_.DropIndex();
  WriteBlocks();
  values_.clear();
}

namespace {

// The words of a block's lines, with the prefixes of the names they lead
// to written out (checked below). Every peer is told to exchange nothing
// with its back end: a back end is an origin server, and the network
// database exchange, run through peer selection against the ACLs below,
// swamps the proxy once there are hundreds of peers. The ACLs match names
// only ("-n"): an address in Host is never looked up in the DNS.
constexpr char kCachePeer[] = "cache_peer ";
constexpr char kPeerName[] = " parent 80 0 originserver no-digest no-netdb-exchange name=hc_";
constexpr char kAccess[] = "cache_peer_access hc_";
constexpr char kAllowDomains[] = " allow hcd_";
constexpr char kButNotExceptions[] = " !hcx_";
constexpr char kAclType[] = " dstdomain -n";
// The hosts_file form's lines before the peers. A name of the direct ACL is
// forwarded to the address domain.hosts gives it, on the port its request
// names: only plain HTTP to port 80 goes direct, as it goes to a peer's
// port 80. Every other request for such a name finds no peer, and
// never_direct keeps the proxy from trying the DNS for it, or for any name
// no rule takes.
constexpr char kHostsFile[] = "hosts_file ";
constexpr char kDirectAclType[] = " dstdomain -n";
constexpr char kDirectLimits[] =
    "acl hc_direct_port port 80\r\n"
    "acl hc_direct_proto proto HTTP\r\n";
constexpr char kDirectRule[] = "always_direct allow hc_direct_proto hc_direct_port ";
// And only to a bound back end's address: the name of a direct ACL that the
// proxy holds no hosts entry for (domain.hosts unreadable by it, a line it
// skips or cut short) would otherwise go to whatever the DNS gives it, such
// as the proxy's own public address or another host. The proxy asks this
// ACL last, so it resolves only the names of the direct ACL; one it cannot
// resolve, or resolves elsewhere, goes nowhere: never_direct holds, and no
// peer takes an exact name.
constexpr char kDirectToAcl[] = "acl hc_direct_to dst";
constexpr char kDirectTo[] = " hc_direct_to";
// The direct names go in ACLs of at most this many lines (some 1,600
// names): the proxy builds one tree of many names more slowly than several
// of a few thousand (at 850,000 names, 2.6 s against 2.3 s on Squid 5.7,
// 2.5 s against 2.0 s on 7.6; 8 to 64 lines do about as well), and each
// ACL costs it one always_direct line, looked up by name.
constexpr size_t kDirectAclLines = 16;
constexpr char kNeverDirect[] = "never_direct allow all\r\n";

constexpr bool EndsWith(std::string_view text, std::string_view end) {
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}
static_assert(EndsWith(kPeerName, PeerAccessWriter::kPeerPrefix) &&
                  EndsWith(kAccess, PeerAccessWriter::kPeerPrefix) &&
                  EndsWith(kButNotExceptions, PeerAccessWriter::kExceptionAclPrefix) &&
                  EndsWith(kAllowDomains, PeerAccessWriter::kDomainAclPrefix),
              "the words end with the prefixes the names use");

// The longest acl line, its end included: far below the 8191 bytes at which
// the proxy cuts a line, and long enough that the lines' own cost (each is
// read, split and its ACL looked up by name) is small beside the values'.
constexpr size_t kAclLineBytes = 2048;

// The proxy puts each ACL's values, and the served names of domain.list, in
// a splay tree, which it orders by comparing names from their last byte,
// with '.' before every other byte. Values that come in that order cost one
// comparison each to insert, where values in row order cost a walk from the
// root that misses the cache on each step (most of the proxy's time on
// many names); but a tree built wholly in order is a chain as deep as its
// values, which the proxy frees and walks by recursion. So values are put
// in that order in runs, and the runs in the order of their first names'
// hashes: the tree then stays a few hundred deep even at millions of names,
// and the parse of many names takes a quarter of the time it takes in row
// order (bench/README.md). A run starts at a name whose hash is a multiple
// of kOrderedRun, at least kShortestRun names after the run before (so a
// short list is one run, in order) and at most kLongestRun: where runs
// begin depends on the names, not on their count, so a name added or
// removed changes its own run and seldom the next, and a changed binding
// changes a few lines of domain.list, not its order.
constexpr uint32_t kOrderedRun = 16;
constexpr size_t kShortestRun = 8;
constexpr size_t kLongestRun = 64;

// A hash of a name that is the same in every run (the name table's is
// seeded anew each time), so that the same names make the same runs: FNV-1a.
constexpr uint32_t kRunHashStart = 2166136261u;
uint32_t RunHashStep(uint32_t h, char c) { return (h ^ static_cast<unsigned char>(c)) * 16777619u; }
uint32_t RunHash(std::string_view name) {
  uint32_t h = kRunHashStart;
  for (const char c : name) h = RunHashStep(h, c);
  return h;
}
// RunHash of several names at once: each step waits on the multiply before
// it, and the chains of steps of the names overlap.
constexpr size_t kHashedTogether = 4;
void RunHashes(const std::string_view* names, uint32_t* hashes) {
  size_t all = names[0].size();
  for (size_t j = 0; j < kHashedTogether; ++j) {
    hashes[j] = kRunHashStart;
    all = std::min(all, names[j].size());
  }
  for (size_t i = 0; i < all; ++i) {
    for (size_t j = 0; j < kHashedTogether; ++j) hashes[j] = RunHashStep(hashes[j], names[j][i]);
  }
  for (size_t j = 0; j < kHashedTogether; ++j) {
    for (size_t i = all; i < names[j].size(); ++i) hashes[j] = RunHashStep(hashes[j], names[j][i]);
  }
}

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "EightFromEnd reads eight bytes as a little-endian number");

// Eight bytes of a name from its end, skipping `from` of them, as one
// number that compares as the proxy compares: the name's end before any
// byte, '.' before the others (a name holds no byte below '-' but '.').
inline __attribute__((always_inline)) uint64_t EightFromEnd(std::string_view name, size_t from) {
  if (from >= name.size()) return 0;
  const size_t end = name.size() - from;
  uint64_t key;  // the last byte highest
  if (end >= 8) {
    std::memcpy(&key, name.data() + end - 8, 8);  // little-endian: as the loop below would
  } else {
    unsigned char bytes[8] = {};
    std::memcpy(bytes + 8 - end, name.data(), end);
    key = 0;
    for (size_t i = 0; i < 8; ++i) key |= uint64_t{bytes[i]} << (8 * i);
  }
  // Each '.' becomes 1: the bytes of `dots` that are zero are the dots.
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7FULL;
  const uint64_t dots = key ^ 0x2E2E2E2E2E2E2E2EULL;
  const uint64_t is_dot = ~(((dots & kLow7) + kLow7) | dots | kLow7);  // 0x80 in each
  return key - (is_dot >> 7) * ('.' - 1);
}

// The order of two keyed values: their 16 bytes, then their place among
// the values (equal names, a wildcard and its exact name, keep their order).
template <typename Keyed>
bool KeysBefore(const Keyed& a, const Keyed& b) {
  return a.first != b.first ? a.first < b.first
                            : (a.second != b.second ? a.second < b.second : a.value < b.value);
}

template <typename Keyed>
void InsertionSort(Keyed* keyed, size_t count) {
  for (size_t k = 1; k < count; ++k) {
    const Keyed moving = keyed[k];
    size_t j = k;
    for (; j > 0 && KeysBefore(moving, keyed[j - 1]); --j) keyed[j] = keyed[j - 1];
    keyed[j] = moving;
  }
}

// Byte `digit` of the 16-byte key, 0 the highest (a name's last byte).
template <typename Keyed>
unsigned KeyByte(const Keyed& k, unsigned digit) {
  return digit < 8 ? static_cast<unsigned>(k.first >> (56 - 8 * digit)) & 0xFF
                   : static_cast<unsigned>(k.second >> (56 - 8 * (digit - 8))) & 0xFF;
}

// Below this many values a plain insertion sort is faster than a pass of
// counts.
constexpr size_t kInsertionSortLimit = 32;

// Sorts `count` keyed values as KeysBefore orders them: a radix sort in
// place on the key bytes from the highest, one byte a pass, each pass only
// over the values whose higher bytes tie, in the order of their values for
// those that tie on all 16. A byte that all the values share (the
// ".example" of most names) costs a count and no move.
template <typename Keyed>
void SortByKeys(Keyed* keyed, size_t count, unsigned digit) {
  for (;;) {
    if (count <= kInsertionSortLimit) {
      InsertionSort(keyed, count);
      return;
    }
    if (digit == 16) {
      // Names that go on past their 16 bytes are sorted again by the next
      // 16 (InProxyOrder): only whole names that tie are put in the order
      // of their values.
      if ((keyed[0].second & 0xFF) != 0) return;
      std::sort(keyed, keyed + count,
                [](const Keyed& a, const Keyed& b) { return a.value < b.value; });
      return;
    }
    // Only the bytes from the lowest to the highest present are walked: a
    // name's bytes are a few dozen of the 256 (ten for its digits), and most
    // lists sorted here are short. The same pass finds where the values
    // first differ from the first value, for when they all share this byte.
    size_t counts[256] = {};
    unsigned low = 255, high = 0;
    uint64_t first_differ = 0, second_differ = 0;
    for (size_t k = 0; k < count; ++k) {
      const unsigned b = KeyByte(keyed[k], digit);
      ++counts[b];
      low = std::min(low, b);
      high = std::max(high, b);
      first_differ |= keyed[k].first ^ keyed[0].first;
      second_differ |= keyed[k].second ^ keyed[0].second;
    }
    if (low == high) {
      // Every value has this byte (the ".example" of most names): the
      // bytes they all share are skipped at once, to the first where a
      // value differs from the first value, or to the end of the keys.
      digit =
          first_differ != 0
              ? static_cast<unsigned>(__builtin_clzll(first_differ)) / 8
              : (second_differ != 0 ? 8 + static_cast<unsigned>(__builtin_clzll(second_differ)) / 8
                                    : 16);
      continue;
    }
    // Each value goes to its byte's bucket by a cycle of swaps: next[b] is
    // the first place of bucket b not yet filled, end[b] where it ends.
    size_t next[256], end[256];
    size_t at = 0;
    for (unsigned b = low; b <= high; ++b) {
      next[b] = at;
      at += counts[b];
      end[b] = at;
    }
    for (unsigned b = low; b <= high; ++b) {
      while (next[b] < end[b]) {
        Keyed moving = keyed[next[b]];
        for (unsigned c = KeyByte(moving, digit); c != b; c = KeyByte(moving, digit)) {
          std::swap(moving, keyed[next[c]++]);
        }
        keyed[next[b]++] = moving;
      }
    }
    at = 0;
    for (unsigned b = low; b <= high; ++b) {
      if (counts[b] > 1) SortByKeys(keyed + at, counts[b], digit + 1);
      at += counts[b];
    }
    return;
  }
}

}  // namespace

// Inlined: a call of a function that only prefetches would be dropped as
// one without effect.
template <typename Item>
__attribute__((always_inline)) inline void PeerAccessWriter::PrefetchAhead(const Item* items,
                                                                           size_t count,
                                                                           size_t k) const {
  // Each step reads what the step before asked for, kStep values earlier.
  constexpr size_t kStep = 8;
  if (k + 3 * kStep < count) values_.Prefetch(ValueOf(items[k + 3 * kStep]));
  if (k + 2 * kStep < count) names_.PrefetchEntry(values_[ValueOf(items[k + 2 * kStep])].name);
  if (k + kStep < count) names_.PrefetchText(values_[ValueOf(items[k + kStep])].name);
}

void PeerAccessWriter::InProxyOrder(uint32_t* values, size_t count) {
  if (count < 2) return;
  // Room for the keys, written below before they are read: not zeroed
  // first, which at a million names is a pass over 20 MB for nothing.
  if (keyed_room_ < count) {
    keyed_.reset();
    keyed_.reset(new Keyed[std::max(count, 2 * keyed_room_)]);
    keyed_room_ = std::max(count, 2 * keyed_room_);
  }
  Keyed* const keyed = keyed_.get();
  // A list of no more than kShortestRun values is one run: it needs no
  // hashes.
  const bool one_run = count <= kShortestRun;
  std::string_view names[kHashedTogether];
  for (size_t k = 0; k < count; ++k) {
    const std::string_view name = names_.Text(values_[values[k]].name);
    keyed[k] = {EightFromEnd(name, 0), EightFromEnd(name, 8), values[k], 0};
    if (one_run) continue;
    names[k % kHashedTogether] = name;
    if (k % kHashedTogether != kHashedTogether - 1) continue;
    uint32_t hashes[kHashedTogether];
    RunHashes(names, hashes);
    for (size_t j = 0; j < kHashedTogether; ++j) {
      keyed[k + 1 - kHashedTogether + j].hash = hashes[j];
    }
  }
  for (size_t k = one_run ? count : count - count % kHashedTogether; k < count; ++k) {
    keyed[k].hash = RunHash(names[k % kHashedTogether]);
  }
  // Sorted by 16 bytes at a time: the values whose 16 bytes tie (names
  // with a long suffix in common) are sorted again by the next 16, and so
  // on, so that a comparison is two numbers, never a walk through the
  // names' texts. Equal names (a wildcard and its exact name) keep their
  // order.
  std::vector<Range>& ties = ties_;
  ties.assign(1, {0, count, 0});
  while (!ties.empty()) {
    const Range r = ties.back();
    ties.pop_back();
    if (r.from > 0) {
      for (size_t k = r.begin; k < r.end; ++k) {
        // Sorted values lie far apart in the table: each is asked for ahead.
        PrefetchAhead(keyed + r.begin, r.end - r.begin, k - r.begin);
        const std::string_view name = names_.Text(values_[keyed[k].value].name);
        keyed[k].first = EightFromEnd(name, r.from);
        keyed[k].second = EightFromEnd(name, r.from + 8);
      }
    }
    SortByKeys(keyed + r.begin, r.end - r.begin, 0);
    // A run whose 16 bytes tie, and whose names go on past them, is sorted
    // again by the next 16 (a name has at most 253 bytes).
    for (size_t k = r.begin; k < r.end;) {
      size_t j = k + 1;
      while (j < r.end && keyed[j].first == keyed[k].first && keyed[j].second == keyed[k].second) {
        ++j;
      }
      if (j - k > 1 && (keyed[k].second & 0xFF) != 0) ties.push_back({k, j, r.from + 16});
      k = j;
    }
  }
  if (one_run) {
    for (size_t k = 0; k < count; ++k) values[k] = keyed[k].value;
    return;
  }
  std::vector<Run>& runs = runs_;
  runs.clear();
  for (size_t k = 0; k < count; ++k) {
    const size_t length = runs.empty() ? 0 : k - runs.back().begin;
    if (runs.empty() || (keyed[k].hash % kOrderedRun == 0 && length >= kShortestRun) ||
        length == kLongestRun) {
      if (!runs.empty()) runs.back().end = k;
      runs.push_back({keyed[k].hash, k, count});
    }
  }
  std::sort(runs.begin(), runs.end(), [](const Run& a, const Run& b) {
    return a.hash != b.hash ? a.hash < b.hash : a.begin < b.begin;
  });
  size_t at = 0;
  for (const Run& run : runs) {
    for (size_t k = run.begin; k < run.end; ++k) values[at++] = keyed[k].value;
  }
}

// The text of one output as it is made: a buffer handed to the sink in
// pieces of about kChunkBytes, each ending at a line's end. A line is copied
// in piece by piece through a pointer into room asked for ahead, so that
// making it is a few plain copies, with no check of the room between them.
class PeerAccessWriter::TextOut {
 public:
  explicit TextOut(TextSink& sink) : sink_(sink) { Grow(kChunkBytes + 4096); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  /// Where the next `bytes` bytes go: room for them at the end.
  char* Room(size_t bytes) {
    if (capacity_ - used_ < bytes) Grow(used_ + bytes);
    return buffer_.get() + used_;
  }
  /// Ends the line written through Room up to `end`; a full piece goes to
  /// the sink.
  void EndLine(const char* end) {
    used_ = static_cast<size_t>(end - buffer_.get());
    if (used_ >= kChunkBytes) Flush();
  }
  /// Hands what is left to the sink.
  void Flush() {
    if (used_ > 0) sink_.Append(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }

  static char* Put(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    return at + text.size();
  }
  /// The same for words fixed in the code: a copy of a size known when
  /// compiling is a few moves, not a call.
  template <size_t N>
  static char* Put(char* at, const char (&words)[N]) {
    std::memcpy(at, words, N - 1);
    return at + N - 1;
  }

 private:
  static constexpr size_t kChunkBytes = 64 * 1024;

  void Grow(size_t need) {
    size_t capacity = std::max(need, capacity_ * 2);
    std::unique_ptr<char[]> buffer(new char[capacity]);
    if (used_ > 0) std::memcpy(buffer.get(), buffer_.get(), used_);
    buffer_ = std::move(buffer);
    capacity_ = capacity;
  }

  TextSink& sink_;
  std::unique_ptr<char[]> buffer_;
  size_t capacity_ = 0;
  size_t used_ = 0;
};

void PeerAccessWriter::ReleaseOrderBuffers() {
  keyed_.reset();
  keyed_room_ = 0;
  std::vector<Range>().swap(ties_);
  std::vector<Run>().swap(runs_);
}

void PeerAccessWriter::WriteBlocks() {
  const size_t count = values_.size();
  const size_t peer_count = peers_.size();
  // Each peer's kept values and the exceptions of its wildcards, in row
  // order: a counting sort of both at once, one pass to count and one to
  // place. own_start[p] is where peer p's values begin in own (it has
  // peer_count + 1 entries), and the same for exceptions. The first pass
  // also lists the blocks, in the order of each peer's first row that was
  // not displaced (without ids, the order in which the peers were met).
  std::vector<uint32_t> own_start(peer_count + 1, 0), exception_start(peer_count + 1, 0);
  std::vector<uint32_t> block_order;
  std::vector<bool> placed(peer_count, false);
  for (size_t i = 0; i < count; ++i) {
    const Value& v = values_[i];
    if (v.fate == kDisplaced) continue;
    if (!placed[v.peer]) {
      placed[v.peer] = true;
      block_order.push_back(v.peer);
    }
    if (v.fate != kKept) continue;
    ++own_start[v.peer + 1];
    if (v.exception_of != kNone) ++exception_start[v.exception_of + 1];
  }
  for (size_t p = 0; p < peer_count; ++p) {
    own_start[p + 1] += own_start[p];
    exception_start[p + 1] += exception_start[p];
  }
  std::vector<uint32_t> own(own_start[peer_count]), exceptions(exception_start[peer_count]);
  {
    std::vector<uint32_t> next_own(own_start.begin(), own_start.end() - 1);
    std::vector<uint32_t> next_exception(exception_start.begin(), exception_start.end() - 1);
    for (size_t i = 0; i < count; ++i) {
      const Value& v = values_[i];
      if (v.fate != kKept) continue;
      own[next_own[v.peer]++] = static_cast<uint32_t>(i);
      if (v.exception_of != kNone) {
        exceptions[next_exception[v.exception_of]++] = static_cast<uint32_t>(i);
      }
    }
  }
  TextOut records(records_);
  TextOut list(domains_);
  // The values each block's ACLs hold: all its own in the access form; in
  // the hosts_file form its wildcards only (put first among its own), its
  // exact names going direct.
  std::vector<uint32_t> acl_count(peer_count, 0);
  size_t exact_count = 0;
  for (const uint32_t p : block_order) {
    uint32_t* const begin = own.data() + own_start[p];
    uint32_t* end = own.data() + own_start[p + 1];
    if (hosts_ != nullptr) {
      // Its wildcards first, and the names the proxy reads as addresses
      // (it would connect to the address a name spells, never asking
      // domain.hosts): what is left goes direct.
      end = std::stable_partition(begin, end, [&](uint32_t i) {
        return values_[i].wildcard || NameSpellsAddress(names_.Text(values_[i].name));
      });
    }
    acl_count[p] = static_cast<uint32_t>(end - begin);
    exact_count += own_start[p + 1] - own_start[p] - acl_count[p];
  }
  if (hosts_ != nullptr) {
    std::vector<uint32_t> direct;
    direct.reserve(exact_count);
    for (const uint32_t p : block_order) {
      direct.insert(direct.end(), own.begin() + own_start[p] + acl_count[p],
                    own.begin() + own_start[p + 1]);
    }
    std::vector<uint32_t> direct_peers;
    for (const uint32_t p : block_order) {
      if (own_start[p + 1] - own_start[p] > acl_count[p]) direct_peers.push_back(p);
    }
    InProxyOrder(direct.data(), direct.size());
    // Its keys go now: the list of domain.list below needs a few more
    // (it holds the wildcards too), and growing these would hold both at
    // once, a fifth of the peak at a million names.
    ReleaseOrderBuffers();
    WriteDirect(records, direct.data(), direct.size(), direct_peers);
    // Each peer's exact names, for domain.hosts, in the same order: one
    // that does not depend on the order of the rows.
    std::vector<uint32_t> next(peer_count);
    for (size_t p = 0; p < peer_count; ++p) next[p] = own_start[p] + acl_count[p];
    for (const uint32_t i : direct) own[next[values_[i].peer]++] = i;
  }
  // Every peer first, then each peer's ACLs and its one access line: the
  // proxy looks each name up in a list of those defined before it, so the
  // fewer lines name a peer or an ACL, the sooner it reads the file (see
  // bench/README.md). A peer without an ACL value gets no line at all: it
  // would take every request.
  for (const uint32_t p : block_order) {
    if (acl_count[p] == 0) continue;
    ++blocks_;
    WritePeer(records, p);
  }
  // The names of domain.list: each block's values under no wildcard.
  std::vector<uint32_t> listed;
  for (const uint32_t p : block_order) {
    const size_t own_count = own_start[p + 1] - own_start[p];
    if (own_count == 0) continue;
    for (size_t k = own_start[p]; k < own_start[p + 1]; ++k) {
      if (values_[own[k]].listed) listed.push_back(own[k]);
    }
    if (acl_count[p] == 0) continue;
    const size_t exception_count = exception_start[p + 1] - exception_start[p];
    InProxyOrder(own.data() + own_start[p], acl_count[p]);
    InProxyOrder(exceptions.data() + exception_start[p], exception_count);
    WriteBlock(records, p, own.data() + own_start[p], acl_count[p],
               exceptions.data() + exception_start[p], exception_count);
  }
  if (hosts_ != nullptr) {
    // domain.hosts: each peer's exact names (the order the proxy reads them
    // in does not matter to it).
    TextOut hosts(*hosts_);
    for (const uint32_t p : block_order) {
      const size_t count = own_start[p + 1] - own_start[p] - acl_count[p];
      if (count > 0) WriteHosts(hosts, p, own.data() + own_start[p] + acl_count[p], count);
    }
    hosts.Flush();
  }
  InProxyOrder(listed.data(), listed.size());
  ReleaseOrderBuffers();
  for (size_t k = 0; k < listed.size(); ++k) {
    PrefetchAhead(listed.data(), listed.size(), k);
    const Value& v = values_[listed[k]];
    const std::string_view name = names_.Text(v.name);
    char* at = list.Room(name.size() + 3);
    if (v.wildcard) *at++ = '.';
    at = TextOut::Put(at, name);
    *at++ = '\r';
    *at++ = '\n';
    list.EndLine(at);
  }
  records.Flush();
  list.Flush();
}

std::string_view PeerAccessWriter::MakeAclHead(std::string_view prefix, std::string_view id) {
  constexpr std::string_view kAcl = "acl ";
  acl_head_.resize(kAcl.size() + prefix.size() + id.size() + sizeof kAclType - 1);
  char* at = TextOut::Put(&acl_head_[0], kAcl);
  at = TextOut::Put(at, prefix);
  at = TextOut::Put(at, id);
  TextOut::Put(at, kAclType);
  return acl_head_;
}

void PeerAccessWriter::WritePeer(TextOut& out, uint32_t peer) {
  const std::string_view address = peers_.Text(peer);
  CanonicalPeerId(address, &block_id_);
  const std::string_view id = block_id_;
  char* at = out.Room(sizeof kCachePeer + address.size() + sizeof kPeerName + id.size() + 2);
  at = TextOut::Put(at, kCachePeer);
  at = TextOut::Put(at, address);
  at = TextOut::Put(at, kPeerName);
  at = TextOut::Put(at, id);
  out.EndLine(TextOut::Put(at, "\r\n"));
}

// As many values on an acl line as fit in kAclLineBytes, each after a
// blank; a line holds at least one (a name is at most 254 bytes with its
// dot, far less than the line).
size_t PeerAccessWriter::WriteAcl(TextOut& out, std::string_view head, const uint32_t* values,
                                  size_t count, size_t max_lines) {
  size_t k = 0;
  for (size_t lines = 0; k < count && lines < max_lines; ++lines) {
    char* const start = out.Room(kAclLineBytes);
    char* const limit = start + kAclLineBytes - 2;  // the line's end after it
    char* const first = TextOut::Put(start, head);
    char* at = first;
    do {
      PrefetchAhead(values, count, k);  // the proxy's order reads them far apart
      const Value& value = values_[values[k]];
      const std::string_view name = names_.Text(value.name);
      if (at != first && at + 2 + name.size() > limit) break;
      *at++ = ' ';
      if (value.wildcard) *at++ = '.';
      at = TextOut::Put(at, name);
      ++k;
    } while (k < count);
    *at++ = '\r';
    *at++ = '\n';
    out.EndLine(at);
  }
  return k;
}

namespace {

// An address as the guard's dst ACL holds it: an IPv4-mapped IPv6 address
// ("::ffff:10.0.0.5", canonical) as its IPv4 address, which is the same one
// to the proxy: both in one ACL would be a value it warns of and drops.
std::string_view GuardAddress(std::string_view address) {
  constexpr std::string_view kMapped = "::ffff:";
  if (address.substr(0, kMapped.size()) == kMapped && address.find('.') != std::string_view::npos) {
    return address.substr(kMapped.size());
  }
  return address;
}

// FNV-1a, for an order of the addresses that does not follow their text.
uint32_t AddressHash(std::string_view text) {
  uint32_t hash = 2166136261u;
  for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return hash;
}

}  // namespace

void PeerAccessWriter::WriteDirect(TextOut& out, const uint32_t* direct, size_t count,
                                   const std::vector<uint32_t>& peers) {
  char* at = out.Room(sizeof kHostsFile + hosts_path_.size() + 2);
  at = TextOut::Put(at, kHostsFile);
  at = TextOut::Put(at, hosts_path_);
  out.EndLine(TextOut::Put(at, "\r\n"));
  if (count > 0) {
    // The addresses of the peers that have direct names, each once, as
    // many a line as fit. The proxy keeps them in a splay tree, which a run
    // in order would make a chain as deep as the run (the text's order is
    // largely the numbers' order): so in the order of a hash of each. They
    // come before the names: the proxy then reads the peers after them
    // sooner (0.50 s against 0.85 s at 10,000 back ends on Squid 5.7, 0.22
    // against 0.25 s on 7.6; bench/README.md), as it does without them.
    // Each hash is made once, not at each comparison, and held beside its
    // peer rather than its text: the texts are read again only for a tie.
    struct Hashed {
      uint32_t hash;
      uint32_t peer;
    };
    std::vector<Hashed> hashed(peers.size());
    for (size_t k = 0; k < peers.size(); ++k) {
      hashed[k] = {AddressHash(GuardAddress(peers_.Text(peers[k]))), peers[k]};
    }
    auto address = [&](const Hashed& h) { return GuardAddress(peers_.Text(h.peer)); };
    std::sort(hashed.begin(), hashed.end(), [&](const Hashed& x, const Hashed& y) {
      return x.hash != y.hash ? x.hash < y.hash : address(x) < address(y);
    });
    hashed.erase(std::unique(hashed.begin(), hashed.end(),
                             [&](const Hashed& x, const Hashed& y) {
                               return x.hash == y.hash && address(x) == address(y);
                             }),
                 hashed.end());
    for (size_t k = 0; k < hashed.size();) {
      char* const start = out.Room(kAclLineBytes);
      char* const limit = start + kAclLineBytes - 2;  // the line's end after it
      char* const first = TextOut::Put(start, kDirectToAcl);
      at = first;
      do {
        const std::string_view text = address(hashed[k]);
        if (at != first && at + 1 + text.size() > limit) break;
        *at++ = ' ';
        at = TextOut::Put(at, text);
        ++k;
      } while (k < hashed.size());
      out.EndLine(TextOut::Put(at, "\r\n"));
    }
  }
  // "hc_direct", then "hc_direct_2", "hc_direct_3", ...
  std::vector<std::string> acls;
  for (size_t k = 0; k < count;) {
    std::string name = kDirectAcl;
    if (!acls.empty()) name += "_" + std::to_string(acls.size() + 1);
    const std::string head = "acl " + name + kDirectAclType;
    k += WriteAcl(out, head, direct + k, count - k, kDirectAclLines);
    acls.push_back(std::move(name));
  }
  if (!acls.empty()) {
    at = out.Room(sizeof kDirectLimits);
    out.EndLine(TextOut::Put(at, kDirectLimits));
  }
  for (const std::string& acl : acls) {
    at = out.Room(sizeof kDirectRule + acl.size() + sizeof kDirectTo + 2);
    at = TextOut::Put(at, kDirectRule);
    at = TextOut::Put(at, acl);
    at = TextOut::Put(at, kDirectTo);
    out.EndLine(TextOut::Put(at, "\r\n"));
  }
  at = out.Room(sizeof kNeverDirect);
  out.EndLine(TextOut::Put(at, kNeverDirect));
}

void PeerAccessWriter::WriteHosts(TextOut& out, uint32_t peer, const uint32_t* names,
                                  size_t count) {
  const std::string_view address = peers_.Text(peer);
  size_t k = 0;
  while (k < count) {
    char* const start = out.Room(kHostsLineBytes);
    char* const limit = start + kHostsLineBytes - 1;  // the "\n" after it
    char* at = TextOut::Put(start, address);
    char* const first = at;
    do {
      const std::string_view name = names_.Text(values_[names[k]].name);
      if (at != first && at + 1 + name.size() > limit) break;
      *at++ = ' ';
      at = TextOut::Put(at, name);
      ++k;
    } while (k < count);
    *at++ = '\n';
    out.EndLine(at);
  }
}

void PeerAccessWriter::WriteBlock(TextOut& out, uint32_t peer, const uint32_t* own,
                                  size_t own_count, const uint32_t* exceptions,
                                  size_t exception_count) {
  CanonicalPeerId(peers_.Text(peer), &block_id_);
  const std::string_view id = block_id_;
  if (own_count > 0) WriteAcl(out, MakeAclHead(kDomainAclPrefix, id), own, own_count);
  if (exception_count > 0) {
    WriteAcl(out, MakeAclHead(kExceptionAclPrefix, id), exceptions, exception_count);
  }
  // One access line: its names, but not the exceptions. With an allow as
  // the last rule, the proxy denies whatever the rule does not match.
  char* at = out.Room(sizeof kAccess + sizeof kAllowDomains + sizeof kButNotExceptions +
                      3 * id.size() + 2);
  at = TextOut::Put(at, kAccess);
  at = TextOut::Put(at, id);
  at = TextOut::Put(at, kAllowDomains);
  at = TextOut::Put(at, id);
  if (exception_count > 0) {
    at = TextOut::Put(at, kButNotExceptions);
    at = TextOut::Put(at, id);
  }
  out.EndLine(TextOut::Put(at, "\r\n"));
}

}  // namespace proxy
