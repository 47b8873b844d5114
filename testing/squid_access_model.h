// The record list of the proxy forms read as the proxy reads it: the peers
// in the order they are declared, the ACLs (dstdomain, dst, port, proto) and
// each peer's access rules; the always_direct and never_direct rules; and
// the hosts file a hosts_file line names, read line by line as the proxy
// reads it. A test can then ask where a Host may go, whatever the lines
// that say it. Only the lines the writers make are known; any other line
// is an error.
#ifndef HOSTCFG_TESTING_SQUID_ACCESS_MODEL_H_
#define HOSTCFG_TESTING_SQUID_ACCESS_MODEL_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

class SquidAccessModel {
 public:
  /// Reads `records` (lines ending in CR LF; a lone LF ends a line too).
  /// Lines may come in several calls, as the template and the record list
  /// do. On a line it does not know, a rule naming an unknown peer or ACL,
  /// an ACL given again with another type, or a peer declared twice,
  /// returns false with the line in `error`.
  bool Read(std::string_view records, std::string* error);
  /// Reads the text of the hosts file as the proxy does when it starts or
  /// reconfigures: pieces of at most 1,023 bytes up to and including a
  /// line feed; a piece that begins with '#' is skipped and the rest of a
  /// piece after a '#' ignored; the first word is the address and every
  /// later word followed by white space a name; a line whose address is
  /// not one leaves no name. The last entry of a name wins.
  void ReadHosts(std::string_view text);

  struct Peer {
    std::string address;
    std::string name;
    uint16_t port = 0;
  };
  /// The peers, as declared.
  const std::vector<Peer>& peers() const { return peers_; }
  /// The path of the hosts_file line, or "" without one.
  const std::string& hosts_file() const { return hosts_file_; }
  /// The address the hosts file gives `name`, or "" where it gives none.
  std::string HostsAddress(std::string_view name) const;
  /// What the DNS answers for `name` when the hosts file gives it nothing:
  /// by default nothing (a lookup that fails). Addresses as the records
  /// write them (a dst ACL's values are compared as text, an IPv4-mapped
  /// IPv6 address as its IPv4 address).
  void AnswerDns(std::string name, std::vector<std::string> addresses);

  /// The names of the peers whose rules let a request for `host` through,
  /// in the order they are declared. A peer without rules takes every
  /// request; a request no rule matches gets the opposite of the last rule.
  std::vector<std::string> PeersFor(std::string_view host) const;

  /// Where a request for `host` (as the URL holds it: lower case, no port)
  /// on `port` by `scheme` ("HTTP", "HTTPS") may be forwarded: first to
  /// `peers` (their addresses, in the order tried), then direct when
  /// `direct` is set, to the address the hosts file gives the name, or
  /// else the one the DNS answers (`direct_address`; "" when neither gives
  /// just one: the proxy would ask a DNS the test did not answer for, or
  /// try several addresses).
  struct Route {
    std::vector<std::string> peers;
    bool direct = false;
    std::string direct_address;
    /// The one back end the request reaches ("" for none), or "*" when it
    /// may reach more than one, or go direct where no entry says where.
    std::string Destination() const;
    /// "nothing", "peer ADDRESS", "direct to ADDRESS", "direct by DNS",
    /// or each of several, joined by ", then ".
    std::string Describe() const;
  };
  Route RouteFor(std::string_view host, uint16_t port, std::string_view scheme) const;

  /// Every value of every dstdomain ACL, as written (".name" for a wildcard).
  std::vector<std::string> Values() const;
  /// What the proxy refuses in one dstdomain ACL: a value given twice, or
  /// one that a wildcard of the same ACL covers; one line each.
  std::vector<std::string> Overlaps() const;

 private:
  enum class AclType { kDstdomain, kDst, kPort, kProto };
  struct Acl {
    AclType type;
    std::vector<std::string> values;
    bool no_lookup = false;  // "-n": a dst ACL that matches only an address as Host
  };
  struct Condition {
    bool negated;
    std::string acl;
  };
  struct Rule {
    bool allow;
    std::vector<Condition> conditions;
  };
  struct Request {
    std::string_view host;
    uint16_t port;
    std::string_view scheme;
  };
  bool ReadRule(const std::vector<std::string>& words, size_t first, Rule* rule) const;
  bool Matches(const Condition& condition, const Request& request) const;
  // The addresses the proxy finds for `host`: itself when it is one, else
  // the hosts file's entry, else the DNS answer the test gave.
  std::vector<std::string> AddressesOf(std::string_view host) const;
  // The answer of a list of rules: allowed or not, and whether any rule
  // was there to answer at all.
  bool Allows(const std::vector<Rule>& rules, const Request& request, bool if_none) const;

  std::vector<Peer> peers_;
  std::map<std::string, std::vector<Rule>> rules_;  // by peer name
  std::map<std::string, Acl> acls_;                 // by ACL name
  std::vector<Rule> always_direct_;
  std::vector<Rule> never_direct_;
  std::string hosts_file_;
  std::map<std::string, std::string, std::less<>> hosts_;             // address by name
  std::map<std::string, std::vector<std::string>, std::less<>> dns_;  // addresses by name
};

}  // namespace proxy

#endif  // HOSTCFG_TESTING_SQUID_ACCESS_MODEL_H_
