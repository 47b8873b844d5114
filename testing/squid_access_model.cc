#include "testing/squid_access_model.h"

#include <set>

namespace proxy {

namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = line.find(' ', at);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    if (stop > at) words.emplace_back(line.substr(at, stop - at));
    at = stop + 1;
  }
  return words;
}

// dstdomain: ".name" is the name and every name below it.
bool DomainMatches(std::string_view value, std::string_view host) {
  if (value.empty() || value[0] != '.') return host == value;
  const std::string_view bare = value.substr(1);
  return host == bare ||
         (host.size() > value.size() && host.substr(host.size() - value.size()) == value);
}

}  // namespace

bool SquidAccessModel::Read(std::string_view records, std::string* error) {
  size_t at = 0;
  while (at < records.size()) {
    size_t end = records.find("\r\n", at);
    if (end == std::string_view::npos) end = records.size();
    const std::string_view line = records.substr(at, end - at);
    at = end + 2;
    const std::vector<std::string> w = Words(line);
    auto fail = [&] {
      *error = std::string(line);
      return false;
    };
    if (w.empty()) return fail();
    if (w[0] == "cache_peer") {
      if (w.size() < 6 || w[2] != "parent" || w[5] != "originserver") return fail();
      const std::string& last = w.back();
      if (last.rfind("name=", 0) != 0) return fail();
      Peer peer{w[1], last.substr(5)};
      if (rules_.count(peer.name) != 0) return fail();
      rules_[peer.name];
      peers_.push_back(peer);
    } else if (w[0] == "acl") {
      if (w.size() < 4 || w[2] != "dstdomain") return fail();
      std::vector<std::string>& values = acls_[w[1]];
      size_t k = 3;
      while (k < w.size() && w[k][0] == '-') ++k;  // flags
      if (k == w.size()) return fail();
      values.insert(values.end(), w.begin() + static_cast<std::ptrdiff_t>(k), w.end());
    } else if (w[0] == "cache_peer_access") {
      if (w.size() < 4 || (w[2] != "allow" && w[2] != "deny")) return fail();
      auto peer = rules_.find(w[1]);
      if (peer == rules_.end()) return fail();
      Rule rule{w[2] == "allow", {}};
      for (size_t k = 3; k < w.size(); ++k) {
        const bool negated = w[k][0] == '!';
        std::string acl = negated ? w[k].substr(1) : w[k];
        if (acl != "all" && acls_.count(acl) == 0) return fail();
        rule.conditions.push_back({negated, acl});
      }
      peer->second.push_back(rule);
    } else {
      return fail();
    }
  }
  return true;
}

bool SquidAccessModel::Matches(const Condition& condition, std::string_view host) const {
  bool match = condition.acl == "all";
  if (!match) {
    for (const std::string& value : acls_.at(condition.acl)) {
      if (DomainMatches(value, host)) {
        match = true;
        break;
      }
    }
  }
  return match != condition.negated;
}

std::vector<std::string> SquidAccessModel::PeersFor(std::string_view host) const {
  std::vector<std::string> found;
  for (const Peer& peer : peers_) {
    const std::vector<Rule>& rules = rules_.at(peer.name);
    bool allowed = rules.empty() || !rules.back().allow;
    for (const Rule& rule : rules) {
      bool all = true;
      for (const Condition& c : rule.conditions) all = all && Matches(c, host);
      if (all) {
        allowed = rule.allow;
        break;
      }
    }
    if (allowed) found.push_back(peer.name);
  }
  return found;
}

std::vector<std::string> SquidAccessModel::Values() const {
  std::vector<std::string> values;
  for (const auto& acl : acls_) values.insert(values.end(), acl.second.begin(), acl.second.end());
  return values;
}

std::vector<std::string> SquidAccessModel::Overlaps() const {
  std::vector<std::string> found;
  for (const auto& acl : acls_) {
    std::set<std::string> seen;
    for (const std::string& value : acl.second) {
      if (!seen.insert(value).second) found.push_back(acl.first + ": " + value + " twice");
      for (const std::string& other : acl.second) {
        if (&other != &value && other[0] == '.' && value != other &&
            DomainMatches(other, value[0] == '.' ? value.substr(1) : value)) {
          found.push_back(acl.first + ": " + value + " is covered by " + other);
        }
      }
    }
  }
  return found;
}

}  // namespace proxy
