// The record list of the cache_peer_access form read as the proxy reads it:
// the peers in the order they are declared, the dstdomain ACLs and each
// peer's access rules, so that a test can ask where a Host may go, whatever
// the lines that say it. Only the lines the writers make are known; any
// other line is an error.
#ifndef HOSTCFG_TESTING_SQUID_ACCESS_MODEL_H_
#define HOSTCFG_TESTING_SQUID_ACCESS_MODEL_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

class SquidAccessModel {
 public:
  /// Reads `records` (lines ending in CR LF). On a line it does not know,
  /// an access rule of an unknown peer or ACL, or a peer declared twice,
  /// returns false with the line in `error`.
  bool Read(std::string_view records, std::string* error);

  struct Peer {
    std::string address;
    std::string name;
  };
  /// The peers, as declared.
  const std::vector<Peer>& peers() const { return peers_; }
  /// The names of the peers whose rules let a request for `host` through,
  /// in the order they are declared. A peer without rules takes every
  /// request; a request no rule matches gets the opposite of the last rule.
  std::vector<std::string> PeersFor(std::string_view host) const;
  /// Every value of every ACL, as written (".name" for a wildcard).
  std::vector<std::string> Values() const;
  /// What the proxy refuses in one ACL: a value given twice, or one that a
  /// wildcard of the same ACL covers; one line each.
  std::vector<std::string> Overlaps() const;

 private:
  struct Condition {
    bool negated;
    std::string acl;
  };
  struct Rule {
    bool allow;
    std::vector<Condition> conditions;
  };
  bool Matches(const Condition& condition, std::string_view host) const;

  std::vector<Peer> peers_;
  std::map<std::string, std::vector<Rule>> rules_;        // by peer name
  std::map<std::string, std::vector<std::string>> acls_;  // values, by ACL name
};

}  // namespace proxy

#endif  // HOSTCFG_TESTING_SQUID_ACCESS_MODEL_H_
