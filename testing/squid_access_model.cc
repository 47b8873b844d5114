/*
 * Parses proxy configuration lines and a hosts file into lookup tables, then answers where a
 * request could be forwarded. Read fills the peers, ACLs and rule lists, and the order of its
 * lines matters: a rule may only name a peer or ACL that an earlier line declared. ReadHosts and
 * AnswerDns supply the addresses used by dst ACLs and direct routes. RouteFor and PeersFor pass
 * each rule list to Allows, which tests conditions through Matches. The queries are const and work
 * out their answer anew at each call, so more input may be read between them.
 */
#include "testing/squid_access_model.h"

#include <algorithm>
#include <set>

namespace proxy {

namespace {

std::vector<std::string> Words(std::string_view line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    const size_t end = line.find(' ', at);
    const size_t stop = end == std::string_view::npos ? line.size() : end;
    // A run of spaces gives no empty word, and the parsers rely on that when they read the first
    // character of a word unchecked. Only the space separates; a tab stays inside its word.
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

bool SameLetters(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const char x = a[i] >= 'a' && a[i] <= 'z' ? static_cast<char>(a[i] - 32) : a[i];
    const char y = b[i] >= 'a' && b[i] <= 'z' ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool IsIpv4(std::string_view text) {
  size_t parts = 0;
  size_t at = 0;
  while (true) {
    size_t end = at;
    while (end < text.size() && IsDigit(text[end])) ++end;
    // Refuses an empty part, which also covers empty text, a doubled dot and a trailing dot. The
    // limit of three digits keeps the number small enough for stoi.
    if (end == at || end - at > 3) return false;
    if (std::stoi(std::string(text.substr(at, end - at))) > 255) return false;
    ++parts;
    if (end == text.size()) return parts == 4;
    if (text[end] != '.') return false;
    at = end + 1;
  }
}

// Numeric IPv6 text: groups of 1 to 4 hex digits, one "::" at most, and
// perhaps an IPv4 address for the last two groups.
bool IsIpv6(std::string_view text) {
  const size_t gap = text.find("::");
  // Searching from gap + 1 lets the two matches overlap, so ":::" is refused as well as two
  // separate gaps.
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) {
    return false;
  }
  size_t groups = 0;
  // Adds the groups of one side of the "::" to the shared total. An empty side is fine, as in
  // "::1", and a dotted IPv4 tail is accepted only where `last` is set, at the very end of the
  // text.
  auto count = [&](std::string_view side, bool last) {
    if (side.empty()) return true;
    size_t at = 0;
    while (true) {
      size_t end = side.find(':', at);
      if (end == std::string_view::npos) end = side.size();
      const std::string_view group = side.substr(at, end - at);
      if (last && end == side.size() && group.find('.') != std::string_view::npos) {
        if (!IsIpv4(group)) return false;
        groups += 2;
        return true;
      }
      if (group.empty() || group.size() > 4) return false;
      for (const char c : group) {
        if (!IsHex(c)) return false;
      }
      ++groups;
      if (end == side.size()) return true;
      at = end + 1;
    }
  };
  if (gap == std::string_view::npos) return count(text, true) && groups == 8;
  return count(text.substr(0, gap), false) && count(text.substr(gap + 2), true) && groups < 8;
}

bool IsAddress(std::string_view text) {
  return text.find(':') == std::string_view::npos ? IsIpv4(text) : IsIpv6(text);
}

// The proxy holds an IPv4-mapped IPv6 address and its IPv4 address as one.
std::string_view SameAddress(std::string_view text) {
  constexpr std::string_view kMapped = "::ffff:";
  if (text.size() > kMapped.size() && text.substr(0, kMapped.size()) == kMapped &&
      IsIpv4(text.substr(kMapped.size()))) {
    return text.substr(kMapped.size());
  }
  return text;
}

}  // namespace

// Parses "allow|deny acl..." starting at word `first`; at least one ACL is required. On failure
// `rule` may be partly filled, so callers must drop it.
bool SquidAccessModel::ReadRule(const std::vector<std::string>& w, size_t first, Rule* rule) const {
  if (w.size() < first + 2 || (w[first] != "allow" && w[first] != "deny")) return false;
  rule->allow = w[first] == "allow";
  for (size_t k = first + 1; k < w.size(); ++k) {
    const bool negated = w[k][0] == '!';
    std::string acl = negated ? w[k].substr(1) : w[k];
    // Refusing undeclared names here is what lets Matches call acls_.at() without a check. "all"
    // is built in and needs no acl line.
    if (acl != "all" && acls_.count(acl) == 0) return false;
    rule->conditions.push_back({negated, acl});
  }
  return true;
}

bool SquidAccessModel::Read(std::string_view records, std::string* error) {
  size_t at = 0;
  while (at < records.size()) {
    size_t end = records.find('\n', at);
    if (end == std::string_view::npos) end = records.size();
    std::string_view line = records.substr(at, end - at);
    // Steps over the line feed. A last line without one is still read, and a final line feed does
    // not produce an extra empty line, which would be an error.
    at = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string> w = Words(line);
    // Reports the whole line, without its line ending. Lines before the failing one stay applied.
    auto fail = [&] {
      *error = std::string(line);
      return false;
    };
    if (w.empty()) return fail();
    if (w[0] == "cache_peer") {
      if (w.size() < 6 || w[2] != "parent" || w[5] != "originserver") return fail();
      const std::string& last = w.back();
      if (last.rfind("name=", 0) != 0) return fail();
      // Checked digit by digit because stoi would stop quietly at the first other character and
      // take "80x" as 80.
      for (const char c : w[3]) {
        if (!IsDigit(c)) return fail();
      }
      Peer peer{w[1], last.substr(5), static_cast<uint16_t>(std::stoi(w[3]))};
      if (rules_.count(peer.name) != 0) return fail();
      // Creates the peer's empty rule list. It marks the name as declared for the duplicate check
      // and for cache_peer_access, and lets PeersFor and RouteFor use rules_.at() on a peer that
      // has no rules.
      rules_[peer.name];
      peers_.push_back(peer);
    } else if (w[0] == "acl") {
      if (w.size() < 4) return fail();
      AclType type;
      if (w[2] == "dstdomain") {
        type = AclType::kDstdomain;
      } else if (w[2] == "dst") {
        type = AclType::kDst;
      } else if (w[2] == "port") {
        type = AclType::kPort;
      } else if (w[2] == "proto") {
        type = AclType::kProto;
      } else {
        return fail();
      }
      auto found = acls_.find(w[1]);
      // A repeated acl line of the same type adds its values to the existing ACL instead of
      // replacing them.
      if (found == acls_.end()) {
        found = acls_.emplace(w[1], Acl{type, {}}).first;
      } else if (found->second.type != type) {
        return fail();
      }
      std::vector<std::string>& values = found->second.values;
      size_t k = 3;
      for (; k < w.size() && w[k][0] == '-'; ++k) {  // flags
        // The flag belongs to the whole ACL: once one of its lines carries "-n", values from its
        // other lines are matched without a lookup too.
        if (type == AclType::kDst && w[k] == "-n") found->second.no_lookup = true;
      }
      if (k == w.size()) return fail();
      for (size_t v = k; v < w.size(); ++v) {
        if (type == AclType::kDst && !IsAddress(w[v])) return fail();
        if (type == AclType::kPort) {
          for (const char c : w[v]) {
            if (!IsDigit(c) && c != '-') return fail();
          }
        }
        values.push_back(w[v]);
      }
    } else if (w[0] == "cache_peer_access") {
      if (w.size() < 4) return fail();
      auto peer = rules_.find(w[1]);
      Rule rule;
      if (peer == rules_.end() || !ReadRule(w, 2, &rule)) return fail();
      peer->second.push_back(rule);
    } else if (w[0] == "always_direct" || w[0] == "never_direct") {
      Rule rule;
      if (!ReadRule(w, 1, &rule)) return fail();
      (w[0] == "always_direct" ? always_direct_ : never_direct_).push_back(rule);
    } else if (w[0] == "hosts_file") {
      // The last one is the one the proxy reads.
      if (w.size() != 2) return fail();
      hosts_file_ = w[1];
    } else {
      return fail();
    }
  }
  return true;
}

// Adds to hosts_ without clearing it, so entries from an earlier call remain unless the same name
// is given again.
void SquidAccessModel::ReadHosts(std::string_view text) {
  constexpr size_t kPiece = 1023;  // fgets into 1,024 bytes
  constexpr std::string_view kSpace = " \t\n\r";
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    end = end == std::string_view::npos ? text.size() : end + 1;
    // The remainder of a longer line becomes the next piece and is parsed as a line of its own,
    // its first word taken as the address.
    if (end - at > kPiece) end = at + kPiece;
    std::string_view piece = text.substr(at, end - at);
    at = end;
    if (piece[0] == '#') continue;
    piece = piece.substr(0, piece.find('#'));
    const size_t address_end = piece.find_first_of(kSpace);
    if (address_end == std::string_view::npos) continue;
    const std::string_view address = piece.substr(0, address_end);
    size_t from = address_end + 1;
    size_t stop;
    // A name counts only when white space ends it.
    while ((stop = piece.find_first_of(kSpace, from)) != std::string_view::npos) {
      if (stop == from) {
        ++from;
        continue;
      }
      // A piece that starts with white space has an empty address and ends here too.
      if (!IsAddress(address)) break;  // the proxy gives up on the line
      hosts_[std::string(piece.substr(from, stop - from))] = std::string(address);
      from = stop + 1;
    }
  }
}

// Stored addresses have passed IsAddress and are never empty, so "" can only mean that there is no
// entry. The name must match exactly, case included.
std::string SquidAccessModel::HostsAddress(std::string_view name) const {
  const auto found = hosts_.find(name);
  return found == hosts_.end() ? std::string() : found->second;
}

void SquidAccessModel::AnswerDns(std::string name, std::vector<std::string> addresses) {
  dns_[std::move(name)] = std::move(addresses);
}

std::vector<std::string> SquidAccessModel::AddressesOf(std::string_view host) const {
  if (IsAddress(host)) return {std::string(host)};
  const std::string hosts = HostsAddress(host);
  // A hosts file entry hides any DNS answer for the same name, so the result is then a single
  // address.
  if (!hosts.empty()) return {hosts};
  const auto found = dns_.find(host);
  return found == dns_.end() ? std::vector<std::string>() : found->second;
}

bool SquidAccessModel::Matches(const Condition& condition, const Request& request) const {
  bool match = condition.acl == "all";
  if (!match) {
    const Acl& acl = acls_.at(condition.acl);
    // A dst ACL looks the name up (a lookup that fails matches nothing),
    // or with "-n" takes an address as Host only.
    std::vector<std::string> addresses;
    if (acl.type == AclType::kDst) {
      if (!acl.no_lookup) {
        addresses = AddressesOf(request.host);
      } else if (IsAddress(request.host)) {
        addresses = {std::string(request.host)};
      }
    }
    // The values of an ACL are alternatives: the first that matches ends the loop. Negation is
    // applied only after it, so a negated dst ACL holds when the lookup finds no address.
    for (const std::string& value : acl.values) {
      switch (acl.type) {
        case AclType::kDstdomain:
          match = DomainMatches(value, request.host);
          break;
        case AclType::kDst:
          match = std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) {
            return SameAddress(a) == SameAddress(value);
          });
          break;
        case AclType::kPort: {
          const size_t dash = value.find('-');
          const int low = std::stoi(value.substr(0, dash));
          // "8000-8010" gives low 8000 and high 8010, both included; "443" without a dash gives
          // 443 for both.
          const int high = dash == std::string::npos ? low : std::stoi(value.substr(dash + 1));
          match = request.port >= low && request.port <= high;
          break;
        }
        case AclType::kProto:
          match = SameLetters(value, request.scheme);
          break;
      }
      if (match) break;
    }
  }
  return match != condition.negated;
}

// The first rule whose conditions all hold decides, so the order of the lines matters. If none
// does, the answer is the opposite of the last rule: after a lone "allow shop" other requests are
// denied, after a lone "deny shop" they are allowed. `if_none` answers only for an empty list.
bool SquidAccessModel::Allows(const std::vector<Rule>& rules, const Request& request,
                              bool if_none) const {
  if (rules.empty()) return if_none;
  for (const Rule& rule : rules) {
    bool all = true;
    for (const Condition& c : rule.conditions) all = all && Matches(c, request);
    if (all) return rule.allow;
  }
  return !rules.back().allow;
}

std::vector<std::string> SquidAccessModel::PeersFor(std::string_view host) const {
  std::vector<std::string> found;
  // Rules are judged as for plain HTTP on port 80, so port and proto ACLs see those values. The
  // direct rules are not consulted; RouteFor does that.
  const Request request{host, 80, "HTTP"};
  for (const Peer& peer : peers_) {
    if (Allows(rules_.at(peer.name), request, true)) found.push_back(peer.name);
  }
  return found;
}

SquidAccessModel::Route SquidAccessModel::RouteFor(std::string_view host, uint16_t port,
                                                   std::string_view scheme) const {
  const Request request{host, port, scheme};
  Route route;
  // always_direct is asked first and settles it; then never_direct; with
  // neither, peers are tried first and then the origin.
  const bool always = Allows(always_direct_, request, false);
  // Empty lists answer false for both direct settings but true for a peer, so with no rules at all
  // the route holds every peer and then the origin.
  const bool never = !always && Allows(never_direct_, request, false);
  if (!always) {
    for (const Peer& peer : peers_) {
      if (Allows(rules_.at(peer.name), request, true)) route.peers.push_back(peer.address);
    }
  }
  if (!never) {
    route.direct = true;
    // With several addresses the proxy may try each: left "" (anywhere).
    const std::vector<std::string> addresses = AddressesOf(host);
    // None or several addresses leave direct_address empty, which Destination turns into "*".
    if (addresses.size() == 1) route.direct_address = addresses[0];
  }
  return route;
}

std::string SquidAccessModel::Route::Destination() const {
  // Counts ways, not distinct addresses: a peer and a direct route to the same address are still
  // two and give "*".
  const size_t ways = peers.size() + (direct ? 1 : 0);
  if (ways == 0) return "";
  if (ways > 1 || (direct && direct_address.empty())) return "*";
  return direct ? direct_address : peers[0];
}

std::string SquidAccessModel::Route::Describe() const {
  std::string text;
  for (const std::string& peer : peers) text += (text.empty() ? "peer " : ", then peer ") + peer;
  if (direct) {
    text += text.empty() ? "" : ", then ";
    text += direct_address.empty() ? "direct by DNS" : "direct to " + direct_address;
  }
  return text.empty() ? "nothing" : text;
}

std::vector<std::string> SquidAccessModel::Values() const {
  std::vector<std::string> values;
  // The map orders ACLs by name, so values come out in that order, and within one ACL in the order
  // read. Duplicates are kept.
  for (const auto& acl : acls_) {
    if (acl.second.type != AclType::kDstdomain) continue;
    values.insert(values.end(), acl.second.values.begin(), acl.second.values.end());
  }
  return values;
}

std::vector<std::string> SquidAccessModel::Overlaps() const {
  std::vector<std::string> found;
  for (const auto& acl : acls_) {
    if (acl.second.type != AclType::kDstdomain) continue;
    const std::vector<std::string>& values = acl.second.values;
    std::set<std::string_view> seen;
    // All values must be in `seen` before the next loop, because a wildcard may be listed after
    // the name it covers. The views point into `values`, which does not change here.
    for (const std::string& value : values) {
      if (!seen.insert(value).second) found.push_back(acl.first + ": " + value + " twice");
    }
    // Every wildcard above each value, and a wildcard's own name.
    for (const std::string& value : values) {
      const std::string_view name = value[0] == '.' ? std::string_view(value).substr(1) : value;
      if (value[0] == '.' && seen.count(name) != 0) {
        found.push_back(acl.first + ": " + std::string(name) + " is covered by " + value);
      }
      for (size_t dot = name.find('.'); dot != std::string_view::npos;
           dot = name.find('.', dot + 1)) {
        if (seen.count(name.substr(dot)) != 0) {
          found.push_back(acl.first + ": " + value + " is covered by " +
                          std::string(name.substr(dot)));
        }
      }
    }
  }
  return found;
}

}  // namespace proxy
