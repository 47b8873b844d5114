#include "proxy/peer_access_writer.h"

#include <algorithm>
#include <utility>

#include "base/code_page.h"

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

PeerAccessWriter::PeerAccessWriter(TextSink& records, TextSink& domains, SkipReporter& skips)
    : records_(records), domains_(domains), skips_(skips) {}

int32_t PeerAccessWriter::PeerFor(const PeerAddress& address, bool create) {
  auto found = peer_index_.find(address.text);
  if (found != peer_index_.end()) return static_cast<int32_t>(found->second);
  if (!create) return static_cast<int32_t>(peers_.size());  // the index it would get
  peer_index_.emplace(address.text, static_cast<uint32_t>(peers_.size()));
  peers_.push_back({address.text, address.id});
  return static_cast<int32_t>(peers_.size() - 1);
}

void PeerAccessWriter::Add(const Binding& binding) {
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
  const int32_t peer = PeerFor(last_address_, false);
  auto entry = names_.try_emplace(std::move(domain.name)).first;
  int32_t& holder = domain.wildcard ? entry->second.wild_peer : entry->second.exact_peer;
  if (holder == peer) return;  // the same value again on the same peer
  if (holder != kNobody) {
    check.problem = FieldProblem::kBoundElsewhere;
    check.detail = peers_[static_cast<size_t>(holder)].address;
    skips_.Skipped({kDomainField, base::WideToAnsi(binding.domain_wide), check});
    return;
  }
  holder = PeerFor(last_address_, true);
  values_.push_back(
      {&entry->first, static_cast<uint32_t>(holder), kNobody, domain.wildcard, Fate::kKept, false});
}

std::string PeerAccessWriter::ValueText(const Value& value) const {
  return value.wildcard ? "." + *value.name : *value.name;
}

// Decides one value once every wildcard that encloses it has been decided:
// the nearest enclosing wildcard says where its requests would go without it.
void PeerAccessWriter::Settle(Value& value) {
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

void PeerAccessWriter::Finish() {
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

void PeerAccessWriter::WriteBlocks() {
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
  std::string line;
  for (size_t p = 0; p < peers_.size(); ++p) {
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

void PeerAccessWriter::WriteBlock(const Peer& peer, const uint32_t* own, size_t own_count,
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
