// The cache_peer_access writer on any rows, through its public interface.
// The input is one row a line, "address<TAB>domain" or, when the first line
// has three fields, "id<TAB>address<TAB>domain" on every line (a missing id
// is no number); the domain is UTF-8. Whatever the rows:
// - the outputs are printable ASCII in lines that end in CR LF;
// - every value of a dstdomain ACL, and every line of domain.list, is one
//   value as Squid reads it, never an option, a quote or two tokens;
// - no value is written for two peers, none twice in one ACL, and no line
//   twice in domain.list;
// - every peer is declared once, and each ACL the rules name is one the
//   lines define, for a peer the lines declare.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_values.h"
#include "fuzz/peer_rows.h"
#include "proxy/peer_access_writer.h"
#include "proxy/peer_records.h"
#include "proxy/text_sink.h"

namespace {

using fuzzing::Check;
using fuzzing::Lines;
using fuzzing::Split;

void CheckRecords(std::string_view records) {
  std::set<std::string> peers;                             // by name=
  std::map<std::string, std::set<std::string>> acls;       // ACL name: its values
  std::map<std::string, std::string> owner;                // a value of an hcd_ ACL: its ACL
  std::vector<std::pair<std::string, std::string>> rules;  // peer name, an ACL it names
  for (std::string_view line : Lines(records, "\r\n")) {
    const std::vector<std::string_view> tokens = Split(line, ' ');
    for (std::string_view token : tokens) Check(!token.empty());
    if (tokens[0] == "cache_peer") {
      Check(tokens.size() >= 3 && fuzzing::IsPrintableToken(tokens[1]));
      const std::string_view name = tokens.back();
      Check(name.substr(0, 5) == "name=");
      Check(peers.insert(std::string(name.substr(5))).second);
    } else if (tokens[0] == "acl") {
      Check(tokens.size() >= 4 && tokens[2] == "dstdomain");
      const std::string acl(tokens[1]);
      const bool domains = acl.compare(0, 4, proxy::PeerAccessWriter::kDomainAclPrefix) == 0;
      const bool exceptions = acl.compare(0, 4, proxy::PeerAccessWriter::kExceptionAclPrefix) == 0;
      Check(domains || exceptions);
      // The ACL's own options come first ("-n": names only); what follows
      // is values, none of which may read as another option.
      size_t first = 3;
      while (first < tokens.size() && tokens[first] == "-n") ++first;
      Check(first < tokens.size());
      for (size_t i = first; i < tokens.size(); ++i) {
        const std::string value(tokens[i]);
        Check(fuzzing::IsDomainValue(value));
        Check(acls[acl].insert(value).second);
        if (domains) Check(owner.emplace(value, acl).first->second == acl);
      }
    } else {
      Check(tokens[0] == "cache_peer_access" && tokens.size() >= 4);
      Check(tokens[2] == "allow" || tokens[2] == "deny");
      for (size_t i = 3; i < tokens.size(); ++i) {
        std::string_view acl = tokens[i];
        if (acl.front() == '!') acl.remove_prefix(1);
        rules.emplace_back(tokens[1], acl);
      }
    }
  }
  for (const auto& [peer, acl] : rules) {
    Check(peers.count(peer) == 1);
    Check(acl == "all" || acls.count(acl) == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  proxy::StringSink records, domains;
  fuzzing::NoReports reports;
  proxy::PeerAccessWriter writer(records, domains, reports);
  fuzzing::AddRows(input, writer);
  CheckRecords(records.text());
  fuzzing::CheckDomainList(domains.text());
  return 0;
}
