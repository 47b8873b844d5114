#include "proxy/peer_access_writer.h"

#include <algorithm>
#include <new>
#include <utility>

#include "base/code_page.h"

namespace proxy {

namespace {

// Lists the values grouped by `key` (a peer id below `groups`, or kNone for
// none), keeping their order within a group: `order` gets the indexes,
// `start[g]` where group g begins (start has groups + 1 entries). A counting
// sort: two passes, no comparisons.
template <typename KeyFn>
void GroupByPeer(size_t count, size_t groups, KeyFn key, std::vector<uint32_t>* order,
                 std::vector<uint32_t>* start) {
  start->assign(groups + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t g = key(i);
    if (g != TextTable::kNone) ++(*start)[g + 1];
  }
  for (size_t g = 0; g < groups; ++g) (*start)[g + 1] += (*start)[g];
  order->assign((*start)[groups], 0);
  std::vector<uint32_t> next(start->begin(), start->end() - 1);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t g = key(i);
    if (g != TextTable::kNone) (*order)[next[g]++] = static_cast<uint32_t>(i);
  }
}

size_t LabelCount(std::string_view name) {
  return static_cast<size_t>(std::count(name.begin(), name.end(), '.')) + 1;
}

// The order of two rows' claims to a name: the lower id wins; a row without
// a numeric id ranks after every row with one; equal ranks keep the earlier
// row.
bool Lower(bool a_number, int64_t a_id, bool b_number, int64_t b_id) {
  return a_number != b_number ? a_number : (a_number && a_id < b_id);
}

}  // namespace

PeerAccessWriter::PeerAccessWriter(TextSink& records, TextSink& domains, SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips) {}

uint32_t PeerAccessWriter::CurrentPeer() {
  if (last_peer_ == kNone) {
    bool added = false;
    last_peer_ = peers_.Intern(last_address_.text, &added);
  }
  return last_peer_;
}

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
    // Made when its first row is kept; until then no name can be its.
    last_peer_ = last_address_check_.ok() ? peers_.Find(last_address_.text) : kNone;
  }
  if (!last_address_check_.ok()) {
    skips_.Skipped({kAddressField, std::string(binding.address), last_address_check_});
    return;
  }
  FieldCheck check = ParseDomainValue(binding.domain_wide, &domain_);
  if (!check.ok()) {
    skips_.Skipped({kDomainField, base::WideToAnsi(binding.domain_wide), check});
    return;
  }
  // The name's place in the table is asked for now and used when the next
  // row comes (or at the end): reading that row hides the wait for memory
  // that a large table costs on every name.
  pending_ = true;
  pending_row_ = row;
  pending_id_ = binding.id;
  pending_wide_.assign(binding.domain_wide);
  pending_hash_ = names_.Hash(domain_.name);
  names_.Prefetch(pending_hash_);
}

void PeerAccessWriter::Flush() {
  if (pending_) KeepPending();
}

void PeerAccessWriter::KeepPending() {
  pending_ = false;
  const uint32_t row = pending_row_;
  const std::u16string_view raw = pending_wide_;
  const bool number = pending_id_.state == BindingId::State::kNumber;
  const int64_t id = pending_id_.value;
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
      claims_.push_back(
          {row, last_peer_, name, wildcard, KeepRawText(raw, domain_.name, wildcard)});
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
      skips_.Skipped({kDomainField, base::WideToAnsi(raw), check});
      return;
    }
    const Ranked& kept_rank = ranked_values_[held_by];
    if (!Lower(number, id, kept_rank.number != 0, kept_rank.id)) {
      claims_.push_back(
          {row, CurrentPeer(), name, wildcard, KeepRawText(raw, domain_.name, wildcard)});
      return;
    }
    // A lower id: this row takes the name from the row that held it.
    kept.fate = kDisplaced;
    claims_.push_back({kept_rank.row, kept.peer, name, wildcard, kept_rank.raw});
  }
  HolderOf(name, wildcard) = static_cast<uint32_t>(values_.size());
  values_.push_back({name, CurrentPeer(), kNone, wildcard, kKept, false});
  if (ranked_) {
    ranked_values_.push_back({id, row, number ? 1u : 0u, KeepRawText(raw, domain_.name, wildcard)});
  }
}

uint32_t PeerAccessWriter::KeepRawText(std::u16string_view raw, std::string_view name,
                                       bool wildcard) {
  auto is = [&](size_t from) {
    if (raw.size() != name.size() + from) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (raw[from + i] != static_cast<unsigned char>(name[i])) return false;
    }
    return true;
  };
  if (!wildcard && is(0)) return kName;
  if (wildcard && raw.size() > 2 && raw[0] == u'*' && raw[1] == u'.' && is(2)) return kStarName;
  // Kept as read; it goes to the code page only if it is ever reported.
  return raw_texts_.Add(
      std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size() * sizeof(char16_t)));
}

std::string PeerAccessWriter::RawTextOf(uint32_t raw, uint32_t name) const {
  if (raw == kName) return std::string(names_.Text(name));
  if (raw == kStarName) return "*." + std::string(names_.Text(name));
  const std::string_view bytes = raw_texts_.Get(raw);
  std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
  std::copy(bytes.begin(), bytes.end(), reinterpret_cast<char*>(&wide[0]));
  return base::WideToAnsi(wide);
}

// Reports, in row order, every row that claimed a name another peer keeps.
void PeerAccessWriter::ReportLostClaims() {
  std::stable_sort(claims_.begin(), claims_.end(),
                   [](const Claim& a, const Claim& b) { return a.row < b.row; });
  for (const Claim& c : claims_) {
    const uint32_t keeper = values_[HolderOf(c.name, c.wildcard)].peer;
    if (keeper == c.peer) continue;  // a repeat of the kept value
    FieldCheck check;
    check.problem = FieldProblem::kBoundElsewhere;
    check.detail = std::string(peers_.Text(keeper));
    skips_.Skipped({kDomainField, RawTextOf(c.raw, c.name), check});
  }
  std::vector<Claim>().swap(claims_);
  raw_texts_.Clear();
}

void PeerAccessWriter::AppendValueText(const Value& value, std::string* line) const {
  if (value.wildcard) line->push_back('.');
  const std::string_view name = names_.Text(value.name);
  line->append(name.data(), name.size());
}

// Decides one value once every wildcard that encloses it has been decided:
// the nearest enclosing wildcard says where its requests would go without it.
void PeerAccessWriter::Settle(Value& value) {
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
    // The whole name is the value's own: its id is at hand.
    uint32_t found = value.name;
    if (from > 0) {
      const uint32_t hash = names_.Hash(suffix);
      found = MayBeWildcard(hash) ? names_.Find(suffix, hash) : kNone;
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
    const size_t dot = name.find('.', from);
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
    skips_.Skipped({kDomainField, text, check});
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
      return LabelCount(names_.Text(v.name)) * 2 + (v.wildcard ? 0 : 1);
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
    for (const uint32_t i : order) Settle(values_[i]);
    std::vector<uint64_t>().swap(wildcard_bits_);
  }
  // Writing needs only the values and the names' texts.
  holders_.clear();
  names_.DropIndex();
  WriteBlocks();
  values_.clear();
}

void PeerAccessWriter::WriteBlocks() {
  const size_t count = values_.size();
  const size_t peer_count = peers_.size();
  std::vector<uint32_t> own, exceptions, own_start, exception_start;
  GroupByPeer(
      count, peer_count,
      [&](size_t i) { return values_[i].fate == kKept ? values_[i].peer : kNone; }, &own,
      &own_start);
  GroupByPeer(
      count, peer_count,
      [&](size_t i) { return values_[i].fate == kKept ? values_[i].exception_of : kNone; },
      &exceptions, &exception_start);
  // Blocks in the order of each peer's first row that was not displaced
  // (without ids, the order in which the peers were met).
  std::vector<uint32_t> block_order;
  std::vector<bool> placed(peer_count, false);
  for (size_t i = 0; i < count; ++i) {
    const Value& v = values_[i];
    if (v.fate == kDisplaced || placed[v.peer]) continue;
    placed[v.peer] = true;
    block_order.push_back(v.peer);
  }
  for (const uint32_t p : block_order) {
    const size_t own_count = own_start[p + 1] - own_start[p];
    if (own_count == 0) continue;  // no rules: it would take every request
    ++blocks_;
    WriteBlock(p, own.data() + own_start[p], own_count, exceptions.data() + exception_start[p],
               exception_start[p + 1] - exception_start[p]);
    for (size_t k = own_start[p]; k < own_start[p + 1]; ++k) {
      const Value& v = values_[own[k]];
      if (!v.listed) continue;
      AppendValueText(v, &list_);
      list_.append("\r\n");
      if (list_.size() >= kChunkBytes) {
        domains_.Append(list_);
        list_.clear();
      }
    }
  }
  domains_.Append(list_);
  std::string().swap(list_);
  std::string().swap(line_);
}

void PeerAccessWriter::WriteBlock(uint32_t peer, const uint32_t* own, size_t own_count,
                                  const uint32_t* exceptions, size_t exception_count) {
  const std::string_view address = peers_.Text(peer);
  PeerAddress parsed;
  ParsePeerAddress(address, &parsed);  // canonical already: gives its id
  const std::string_view id = parsed.id;
  // The whole block is made in line_ and handed over at once; the heads of
  // its acl lines are made once a block, not once a line.
  line_.clear();
  line_.append("cache_peer ").append(address).append(" parent 80 0 originserver no-digest name=");
  line_.append(kPeerPrefix).append(id).append("\r\n");
  // One value per acl line: the proxy cuts a line at 8191 bytes.
  auto append_acl = [&](const char* prefix, const uint32_t* values, size_t count) {
    if (count == 0) return;
    const std::string head = std::string("acl ").append(prefix).append(id).append(" dstdomain ");
    for (size_t k = 0; k < count; ++k) {
      line_.append(head);
      AppendValueText(values_[values[k]], &line_);
      line_.append("\r\n");
      if (line_.size() >= kChunkBytes) {
        records_.Append(line_);
        line_.clear();
      }
    }
  };
  append_acl(kDomainAclPrefix, own, own_count);
  append_acl(kExceptionAclPrefix, exceptions, exception_count);
  if (exception_count > 0) {
    line_.append("cache_peer_access ").append(kPeerPrefix).append(id).append(" deny ");
    line_.append(kExceptionAclPrefix).append(id).append("\r\n");
  }
  line_.append("cache_peer_access ").append(kPeerPrefix).append(id).append(" allow ");
  line_.append(kDomainAclPrefix).append(id).append("\r\n");
  line_.append("cache_peer_access ").append(kPeerPrefix).append(id).append(" deny all\r\n");
  records_.Append(line_);
}

}  // namespace proxy
