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
#include "proxy/peer_access_writer.h"
#include "proxy/peer_records.h"
#include "proxy/text_sink.h"
#include "text/utf.h"

namespace {

using fuzzing::Check;

class NoReports final : public proxy::SkipReporter {
 public:
  void Skipped(const proxy::SkippedRow&) override {}
};

std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

// The lines of an output, each checked to end in CR LF and to hold
// printable ASCII (blanks between tokens included).
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find("\r\n");
    Check(end != std::string_view::npos);
    const std::string_view line = text.substr(0, end);
    for (char c : line) Check(c >= ' ' && c <= '~');
    lines.push_back(line);
    text.remove_prefix(end + 2);
  }
  return lines;
}

void CheckRecords(std::string_view records) {
  std::set<std::string> peers;                             // by name=
  std::map<std::string, std::set<std::string>> acls;       // ACL name: its values
  std::map<std::string, std::string> owner;                // a value of an hcd_ ACL: its ACL
  std::vector<std::pair<std::string, std::string>> rules;  // peer name, an ACL it names
  for (std::string_view line : Lines(records)) {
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

void CheckDomainList(std::string_view domains) {
  std::set<std::string_view> seen;
  for (std::string_view line : Lines(domains)) {
    Check(fuzzing::IsDomainValue(line));
    Check(seen.insert(line).second);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> rows = Split(input, '\n');
  const bool ids = Split(rows[0], '\t').size() >= 3;
  proxy::StringSink records, domains;
  NoReports reports;
  proxy::PeerAccessWriter writer(records, domains, reports);
  for (std::string_view row : rows) {
    std::vector<std::string_view> fields = Split(row, '\t');
    proxy::BindingId id;
    if (ids) {
      id = fields.size() >= 3 ? proxy::ParseBindingId(fields[0]) : proxy::ParseBindingId("");
      if (fields.size() >= 3) fields.erase(fields.begin());
    }
    const std::string_view address = fields[0];
    const std::u16string domain = base::Utf8ToUtf16(fields.size() > 1 ? fields[1] : "");
    writer.Add({address, std::string_view(), domain, id});
  }
  writer.Finish();
  CheckRecords(records.text());
  CheckDomainList(domains.text());
  return 0;
}
