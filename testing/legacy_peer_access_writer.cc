#include "testing/legacy_peer_access_writer.h"

#include <algorithm>
#include <utility>

#include "os/system/code_page.h"

namespace proxy {

namespace {

// Lists `values` grouped by `key` (a peer index below `groups`), keeping
// their order within a group: `order` gets the indexes, `start[g]` where
// group g begins (start has groups + 1 entries).
template <typename KeyFn>
void GroupByPeer(size_t count, size_t groups, KeyFn key, std::vector<uint32_t>* order,
                 std::vector<size_t>* start) {
  start->assign(groups + 1, 0);
  for (size_t i = 0; i < count; ++i) {
    int32_t g = key(i);
    if (g >= 0) ++(*start)[static_cast<size_t>(g) + 1];
  }
  for (size_t g = 0; g < groups; ++g) (*start)[g + 1] += (*start)[g];
  order->assign((*start)[groups], 0);
  std::vector<size_t> next(start->begin(), start->end() - 1);
  for (size_t i = 0; i < count; ++i) {
    int32_t g = key(i);
    if (g >= 0) (*order)[next[static_cast<size_t>(g)]++] = static_cast<uint32_t>(i);
  }
}

size_t LabelCount(const std::string& name) {
  return static_cast<size_t>(std::count(name.begin(), name.end(), '.')) + 1;
}

}  // namespace

LegacyPeerAccessWriter::LegacyPeerAccessWriter(TextSink& records, TextSink& domains,
                                               SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips) {}

int32_t LegacyPeerAccessWriter::PeerFor(const PeerAddress& address, bool create) {
  auto found = peer_index_.find(address.text);
  if (found != peer_index_.end()) return static_cast<int32_t>(found->second);
  if (!create) return static_cast<int32_t>(peers_.size());  // the index it would get
  peer_index_.emplace(address.text, static_cast<uint32_t>(peers_.size()));
  peers_.push_back({address.text, address.id});
  return static_cast<int32_t>(peers_.size() - 1);
}

void LegacyPeerAccessWriter::Add(const Binding& binding) {
  const uint32_t row = rows_++;
  if (row == 0) ranked_ = binding.id.state != BindingId::State::kNoColumn;
  if (!have_last_address_ || binding.address != last_raw_address_) {
    last_raw_address_.assign(binding.address);
    last_address_check_ = ParsePeerAddress(binding.address, &last_address_);
    have_last_address_ = true;
  }
  if (!last_address_check_.ok()) {
    skips_.Skipped({kAddressField, std::string(binding.address), last_address_check_});
    return;
  }
  DomainValue domain;
  FieldCheck check = ParseDomainValue(binding.domain_wide, &domain);
  if (!check.ok()) {
    skips_.Skipped({kDomainField, base::WideToAnsi(binding.domain_wide), check});
    return;
  }
  Rank rank;
  rank.number = binding.id.state == BindingId::State::kNumber;
  rank.id = binding.id.value;
  const int32_t peer = PeerFor(last_address_, false);
  auto entry = names_.try_emplace(std::move(domain.name)).first;
  const std::string& name = entry->first;
  int32_t& holder = domain.wildcard ? entry->second.wild_peer : entry->second.exact_peer;
  uint32_t& held_by = domain.wildcard ? entry->second.wild_value : entry->second.exact_value;
  auto claim = [&](uint32_t claim_row, uint32_t claim_peer, RawText raw) {
    claims_.push_back({claim_row, claim_peer, &entry->second, &name, domain.wildcard, raw});
  };
  if (holder == peer) {  // the same value again on the same peer
    Value& kept = values_[held_by];
    if (rank < kept.rank) kept.rank = rank;
    // Should another peer take the name later, this row is left out too.
    if (ranked_)
      claim(row, static_cast<uint32_t>(peer),
            KeepRawText(binding.domain_wide, name, domain.wildcard));
    return;
  }
  if (holder != kNobody) {
    Value& kept = values_[held_by];
    if (!(rank < kept.rank)) {
      if (ranked_) {
        // The peer is made now: a claim must name its own peer, not the
        // index that a later new peer would also get.
        claim(row, static_cast<uint32_t>(PeerFor(last_address_, true)),
              KeepRawText(binding.domain_wide, name, domain.wildcard));
        return;
      }
      // Without ids the first row keeps the name for good: say so now.
      check.problem = FieldProblem::kBoundElsewhere;
      check.detail = peers_[static_cast<size_t>(holder)].address;
      skips_.Skipped({kDomainField, base::WideToAnsi(binding.domain_wide), check});
      return;
    }
    // A lower id: this row takes the name from the row that held it.
    kept.fate = Fate::kDisplaced;
    claim(kept.row, kept.peer, kept.raw);
  }
  holder = PeerFor(last_address_, true);
  held_by = static_cast<uint32_t>(values_.size());
  values_.push_back(
      {&name, static_cast<uint32_t>(holder), kNobody, domain.wildcard, Fate::kKept, false, rank,
       row, ranked_ ? KeepRawText(binding.domain_wide, name, domain.wildcard) : RawText()});
}

LegacyPeerAccessWriter::RawText LegacyPeerAccessWriter::KeepRawText(std::u16string_view raw,
                                                                    const std::string& name,
                                                                    bool wildcard) {
  auto is = [&](std::u16string_view text, size_t from) {
    if (text.size() != name.size() + from) return false;
    for (size_t i = 0; i < name.size(); ++i) {
      if (text[from + i] != static_cast<unsigned char>(name[i])) return false;
    }
    return true;
  };
  RawText kept;
  if (!wildcard && is(raw, 0)) return kept;
  if (wildcard && raw.size() > 2 && raw[0] == u'*' && raw[1] == u'.' && is(raw, 2)) {
    kept.form = RawText::kStarName;
    return kept;
  }
  const std::string text = base::WideToAnsi(raw);
  kept.form = RawText::kKept;
  kept.offset = static_cast<uint32_t>(raw_texts_.size());
  kept.size = static_cast<uint32_t>(text.size());
  raw_texts_ += text;
  return kept;
}

std::string LegacyPeerAccessWriter::RawTextOf(const RawText& raw, const std::string& name) const {
  switch (raw.form) {
    case RawText::kName:
      return name;
    case RawText::kStarName:
      return "*." + name;
    case RawText::kKept:
      break;
  }
  return raw_texts_.substr(raw.offset, raw.size);
}

// Reports, in row order, every row that claimed a name another peer keeps.
void LegacyPeerAccessWriter::ReportLostClaims() {
  std::stable_sort(claims_.begin(), claims_.end(),
                   [](const Claim& a, const Claim& b) { return a.row < b.row; });
  for (const Claim& c : claims_) {
    const int32_t keeper = c.wildcard ? c.entry->wild_peer : c.entry->exact_peer;
    if (keeper == static_cast<int32_t>(c.peer)) continue;  // a repeat of the kept value
    FieldCheck check;
    check.problem = FieldProblem::kBoundElsewhere;
    check.detail = peers_[static_cast<size_t>(keeper)].address;
    skips_.Skipped({kDomainField, RawTextOf(c.raw, *c.name), check});
  }
  claims_.clear();
  claims_.shrink_to_fit();
  raw_texts_.clear();
  raw_texts_.shrink_to_fit();
}

std::string LegacyPeerAccessWriter::ValueText(const Value& value) const {
  return value.wildcard ? "." + *value.name : *value.name;
}

// Decides one value once every wildcard that encloses it has been decided:
// the nearest enclosing wildcard says where its requests would go without it.
void LegacyPeerAccessWriter::Settle(Value& value) {
  if (value.fate == Fate::kDisplaced) return;
  const int32_t own = static_cast<int32_t>(value.peer);
  int32_t nearest = kNobody;
  std::string nearest_name, own_name;
  bool own_further = false;
  std::string suffix = *value.name;
  size_t from = 0;
  // An exact name is enclosed by the wildcard of the same name; a wildcard
  // only by those of its parents.
  if (value.wildcard) {
    from = suffix.find('.');
    from = from == std::string::npos ? suffix.size() : from + 1;
  }
  while (from < value.name->size()) {
    suffix.assign(*value.name, from, std::string::npos);
    auto found = names_.find(suffix);
    if (found != names_.end() && found->second.wild_peer != kNobody) {
      const int32_t holder = found->second.wild_peer;
      if (nearest == kNobody) {
        nearest = holder;
        nearest_name = suffix;
        if (holder == own) break;
      } else if (holder == own) {
        own_further = true;
        own_name = suffix;
        break;
      }
    }
    size_t dot = value.name->find('.', from);
    if (dot == std::string::npos) break;
    from = dot + 1;
  }

  auto drop = [&] {
    NameEntry& entry = names_[*value.name];
    (value.wildcard ? entry.wild_peer : entry.exact_peer) = kNobody;
  };
  if (nearest == kNobody) {
    value.listed = true;
  } else if (nearest == own) {
    // Its own wildcard already sends it here; beside it in one ACL the
    // proxy would refuse the file.
    value.fate = Fate::kCovered;
    drop();
  } else if (own_further) {
    // Its peer's ACL would hold it beside its own wider wildcard, with
    // another peer's wildcard between them: no block can say that.
    value.fate = Fate::kSkipped;
    drop();
    FieldCheck check;
    check.problem = FieldProblem::kNestedBinding;
    check.detail = "." + nearest_name + " of peer " + peers_[static_cast<size_t>(nearest)].address +
                   ", inside ." + own_name + " of its own peer";
    skips_.Skipped({kDomainField, ValueText(value), check});
  } else {
    value.exception_of = nearest;
  }
}

void LegacyPeerAccessWriter::Finish() {
  ReportLostClaims();
  // Shallow names first, and a wildcard before the exact name it encloses,
  // so that every enclosing wildcard is settled before what it encloses.
  std::vector<std::pair<size_t, uint32_t>> order;
  order.reserve(values_.size());
  for (size_t i = 0; i < values_.size(); ++i) {
    const Value& v = values_[i];
    order.emplace_back(LabelCount(*v.name) * 2 + (v.wildcard ? 0 : 1), static_cast<uint32_t>(i));
  }
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& item : order) Settle(values_[item.second]);
  order.clear();
  order.shrink_to_fit();
  WriteBlocks();
  values_.clear();
  values_.shrink_to_fit();
  names_.clear();
  peers_.clear();
  peer_index_.clear();
}

void LegacyPeerAccessWriter::WriteBlocks() {
  const size_t count = values_.size();
  std::vector<uint32_t> own, exceptions;
  std::vector<size_t> own_start, exception_start;
  GroupByPeer(
      count, peers_.size(),
      [&](size_t i) {
        return values_[i].fate == Fate::kKept ? static_cast<int32_t>(values_[i].peer) : kNobody;
      },
      &own, &own_start);
  GroupByPeer(
      count, peers_.size(),
      [&](size_t i) { return values_[i].fate == Fate::kKept ? values_[i].exception_of : kNobody; },
      &exceptions, &exception_start);
  // Blocks in the order of each peer's first row that was not displaced
  // (without ids, the order in which the peers were met).
  std::vector<uint32_t> block_order;
  std::vector<bool> placed(peers_.size(), false);
  for (const Value& v : values_) {
    if (v.fate == Fate::kDisplaced || placed[v.peer]) continue;
    placed[v.peer] = true;
    block_order.push_back(v.peer);
  }
  std::string line;
  for (const uint32_t p : block_order) {
    const size_t own_count = own_start[p + 1] - own_start[p];
    if (own_count == 0) continue;  // no rules: it would take every request
    ++blocks_;
    WriteBlock(peers_[p], own.data() + own_start[p], own_count,
               exceptions.data() + exception_start[p], exception_start[p + 1] - exception_start[p]);
    for (size_t k = own_start[p]; k < own_start[p + 1]; ++k) {
      const Value& v = values_[own[k]];
      if (!v.listed) continue;
      line = ValueText(v);
      line += "\r\n";
      domains_.Append(line);
    }
  }
}

void LegacyPeerAccessWriter::WriteBlock(const Peer& peer, const uint32_t* own, size_t own_count,
                                        const uint32_t* exceptions, size_t exception_count) {
  const std::string name = kPeerPrefix + peer.id;
  const std::string domain_acl = kDomainAclPrefix + peer.id;
  const std::string exception_acl = kExceptionAclPrefix + peer.id;
  std::string line =
      "cache_peer " + peer.address + " parent 80 0 originserver no-digest name=" + name + "\r\n";
  records_.Append(line);
  // One value per acl line: the proxy cuts a line at 8191 bytes.
  for (size_t k = 0; k < own_count; ++k) {
    line = "acl " + domain_acl + " dstdomain " + ValueText(values_[own[k]]) + "\r\n";
    records_.Append(line);
  }
  for (size_t k = 0; k < exception_count; ++k) {
    line = "acl " + exception_acl + " dstdomain " + ValueText(values_[exceptions[k]]) + "\r\n";
    records_.Append(line);
  }
  if (exception_count > 0) {
    records_.Append("cache_peer_access " + name + " deny " + exception_acl + "\r\n");
  }
  records_.Append("cache_peer_access " + name + " allow " + domain_acl + "\r\n");
  records_.Append("cache_peer_access " + name + " deny all\r\n");
}

}  // namespace proxy
