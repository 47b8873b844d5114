// The hosts_file form of the cache_peer_access writer on any rows, through
// its public interface; the input as peer_access_writer_fuzz.cc reads it.
// Whatever the rows:
// - squid.conf's lines are printable ASCII ending in CR LF: hosts_file, the
//   dst ACL of the direct names' addresses, the direct ACLs (hc_direct,
//   hc_direct_2, ..., at most 16 lines each), their port and protocol ACLs
//   and one always_direct line each, never_direct, then the named peers
//   with their ACLs and access lines;
// - a peer's domain ACL holds wildcards and names that spell an address
//   only, no direct name spells one, every peer is declared once and
//   every ACL an access line names is defined;
// - domain.hosts holds exactly the direct names, each once, on lines of an
//   address and names that end in LF within kHostsLineBytes, and its
//   addresses are exactly the dst ACL's (an IPv4-mapped one as its IPv4
//   address), each once there;
// - domain.list is one value a line, none twice.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_values.h"
#include "fuzz/peer_rows.h"
#include "proxy/binding_syntax.h"
#include "proxy/peer_access_writer.h"
#include "proxy/peer_records.h"
#include "proxy/text_sink.h"

namespace {

using fuzzing::Check;
using fuzzing::Lines;
using fuzzing::Split;

constexpr char kHostsPath[] = "/srv/proxy/domain.hosts";

// The direct names squid.conf's direct ACLs hold, and the addresses of
// their guard.
std::set<std::string> CheckRecords(std::string_view records, std::set<std::string>* to) {
  const std::vector<std::string_view> lines = Lines(records, "\r\n");
  Check(!lines.empty() && lines[0] == std::string("hosts_file ") + kHostsPath);
  size_t at = 1;
  std::set<std::string> direct;
  std::vector<std::string> direct_acls;
  std::map<std::string, size_t> direct_lines;
  for (; at < lines.size() && lines[at].substr(0, 21) == "acl hc_direct_to dst "; ++at) {
    Check(lines[at].size() + 2 <= 2048);
    const std::vector<std::string_view> tokens = Split(lines[at], ' ');
    Check(tokens.size() >= 4);
    for (size_t i = 3; i < tokens.size(); ++i) {
      Check(fuzzing::IsPrintableToken(tokens[i]) && to->insert(std::string(tokens[i])).second);
    }
  }
  for (; at < lines.size() && lines[at].substr(0, 13) == "acl hc_direct"; ++at) {
    const std::vector<std::string_view> tokens = Split(lines[at], ' ');
    if (tokens[2] != "dstdomain") break;
    Check(tokens.size() >= 5 && tokens[3] == "-n");
    const std::string acl(tokens[1]);
    if (direct_acls.empty() || direct_acls.back() != acl) {
      const std::string expected =
          direct_acls.empty() ? "hc_direct" : "hc_direct_" + std::to_string(direct_acls.size() + 1);
      Check(acl == expected);
      direct_acls.push_back(acl);
    }
    Check(++direct_lines[acl] <= 16);
    for (size_t i = 4; i < tokens.size(); ++i) {
      Check(fuzzing::IsDomainValue(tokens[i]) && tokens[i][0] != '.' &&
            !proxy::NameSpellsAddress(tokens[i]));
      Check(direct.insert(std::string(tokens[i])).second);
    }
  }
  Check(direct_acls.empty() == to->empty());
  if (!direct_acls.empty()) {
    Check(at + 1 < lines.size() && lines[at] == "acl hc_direct_port port 80" &&
          lines[at + 1] == "acl hc_direct_proto proto HTTP");
    at += 2;
    for (const std::string& acl : direct_acls) {
      Check(at < lines.size() &&
            lines[at] ==
                "always_direct allow hc_direct_proto hc_direct_port " + acl + " hc_direct_to");
      ++at;
    }
  }
  Check(at < lines.size() && lines[at] == "never_direct allow all");
  ++at;
  std::set<std::string> peers;
  std::map<std::string, std::set<std::string>> acls;
  std::map<std::string, std::string> owner;  // a wildcard: the peer ACL that holds it
  std::vector<std::pair<std::string, std::string>> rules;
  for (; at < lines.size(); ++at) {
    const std::vector<std::string_view> tokens = Split(lines[at], ' ');
    for (std::string_view token : tokens) Check(!token.empty());
    if (tokens[0] == "cache_peer") {
      const std::string_view name = tokens.back();
      Check(tokens.size() >= 3 && name.substr(0, 5) == "name=");
      Check(peers.insert(std::string(name.substr(5))).second);
    } else if (tokens[0] == "acl") {
      Check(tokens.size() >= 5 && tokens[2] == "dstdomain" && tokens[3] == "-n");
      const std::string acl(tokens[1]);
      const bool domains = acl.compare(0, 4, proxy::PeerAccessWriter::kDomainAclPrefix) == 0;
      Check(domains || acl.compare(0, 4, proxy::PeerAccessWriter::kExceptionAclPrefix) == 0);
      for (size_t i = 4; i < tokens.size(); ++i) {
        const std::string value(tokens[i]);
        Check(fuzzing::IsDomainValue(value));
        Check(acls[acl].insert(value).second);
        if (domains) {
          // An exact name goes direct, unless the proxy reads it as an
          // address.
          Check(value[0] == '.' || proxy::NameSpellsAddress(value));
          Check(owner.emplace(value, acl).first->second == acl);
        }
      }
    } else {
      Check(tokens[0] == "cache_peer_access" && tokens.size() >= 4 && tokens[2] == "allow");
      for (size_t i = 3; i < tokens.size(); ++i) {
        std::string_view acl = tokens[i];
        if (acl.front() == '!') acl.remove_prefix(1);
        rules.emplace_back(tokens[1], acl);
      }
    }
  }
  for (const auto& [peer, acl] : rules) {
    Check(peers.count(peer) == 1 && acls.count(acl) == 1);
  }
  return direct;
}

void CheckHosts(std::string_view hosts, const std::set<std::string>& direct,
                const std::set<std::string>& to) {
  std::set<std::string> names, addresses;
  for (std::string_view line : Lines(hosts, "\n")) {
    Check(line.size() + 1 <= proxy::PeerAccessWriter::kHostsLineBytes);
    const std::vector<std::string_view> tokens = Split(line, ' ');
    Check(tokens.size() >= 2 && fuzzing::IsPrintableToken(tokens[0]));
    // The guard holds an IPv4-mapped address as its IPv4 address.
    std::string_view address = tokens[0];
    if (address.substr(0, 7) == "::ffff:" && address.find('.') != std::string_view::npos) {
      address.remove_prefix(7);
    }
    addresses.insert(std::string(address));
    for (size_t i = 1; i < tokens.size(); ++i) {
      Check(names.insert(std::string(tokens[i])).second);
    }
  }
  Check(names == direct);
  Check(addresses == to);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  proxy::StringSink records, domains, hosts;
  fuzzing::NoReports reports;
  proxy::PeerAccessWriter writer(records, domains, hosts, kHostsPath, reports);
  fuzzing::AddRows(input, writer);
  std::set<std::string> to;
  const std::set<std::string> direct = CheckRecords(records.text(), &to);
  CheckHosts(hosts.text(), direct, to);
  fuzzing::CheckDomainList(domains.text());
  return 0;
}
