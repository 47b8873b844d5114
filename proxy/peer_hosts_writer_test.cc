// The hosts_file form of PeerAccessWriter: exact names direct through
// domain.hosts, named peers for wildcards only, settled as the access form
// settles them.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "proxy/peer_access_writer.h"
#include "testing/recording_reporter.h"

namespace proxy {

namespace {

// A made-up path: the tests only compare it with the path on the hosts_file line, and the hosts
// text itself goes to a StringSink.
constexpr char kHostsPath[] = "/srv/proxy/domain.hosts";

using testutil::RecordingReporter;

// One binding as a test case writes it. WriteHosts and WriteAccess feed the same rows, so a case
// can compare the two forms.
struct Row {
  std::string address;
  std::string domain;  // ASCII
  // Null leaves the row with a default BindingId; other text goes through ParseBindingId, so a
  // case can decide which of two claims ranks first.
  const char* id = nullptr;
};

struct Output {
  std::string records;
  std::string domains;
  std::string hosts;
  std::vector<std::string> skipped;
  uint64_t peers = 0;
};

// Runs the rows through the constructor that takes a hosts sink and path, which selects the
// hosts_file form.
Output WriteHosts(const std::vector<Row>& rows) {
  StringSink records, domains, hosts;
  RecordingReporter skips;
  PeerAccessWriter writer(records, domains, hosts, kHostsPath, skips);
  for (const Row& row : rows) {
    // Each char becomes one UTF-16 unit, which is right for ASCII only. The name travels in this
    // wide field, and the byte domain of the binding stays empty.
    const std::u16string wide(row.domain.begin(), row.domain.end());
    writer.Add({row.address, "", wide, row.id ? ParseBindingId(row.id) : BindingId()});
  }
  // The output depends on all rows: a later row can add a name to an earlier address or become an
  // exception to an earlier wildcard. The sinks are therefore read only after Finish.
  writer.Finish();
  return {records.text(), domains.text(), hosts.text(), skips.lines, writer.peers()};
}

// The same rows through the constructor without a hosts sink, so the hosts text is left empty. Its
// domain list is the reference for the one WriteHosts returns.
Output WriteAccess(const std::vector<Row>& rows) {
  StringSink records, domains;
  RecordingReporter skips;
  PeerAccessWriter writer(records, domains, skips);
  for (const Row& row : rows) {
    const std::u16string wide(row.domain.begin(), row.domain.end());
    writer.Add({row.address, "", wide, row.id ? ParseBindingId(row.id) : BindingId()});
  }
  writer.Finish();
  return {records.text(), domains.text(), std::string(), skips.lines, writer.peers()};
}

// What a named peer is expected to look like. The id is the suffix shared by hc_, hcd_ and hcx_.
// Wildcards are given as the ACL holds them, ".alpha.test" for "*.alpha.test", and a name that
// reads as an address stands there without a dot.
struct Peer {
  std::string address, id;
  std::vector<std::string> wildcards, exceptions;
};

// The record list of the form: the direct rule for `direct` (short enough
// here for one acl line) to the addresses `to` (as written: in the order of
// their hashes), then the named peers.
std::string Records(const std::vector<std::string>& direct, const std::vector<std::string>& to,
                    const std::vector<Peer>& peers) {
  std::string out = std::string("hosts_file ") + kHostsPath + "\r\n";
  // Without direct names the address ACL, the name ACL and the always_direct line all go, and `to`
  // is not looked at.
  if (!direct.empty()) {
    out += "acl hc_direct_to dst";
    for (const std::string& address : to) out += " " + address;
    out += "\r\nacl hc_direct dstdomain -n";
    for (const std::string& name : direct) out += " " + name;
    out +=
        "\r\nacl hc_direct_port port 80\r\n"
        "acl hc_direct_proto proto HTTP\r\n"
        "always_direct allow hc_direct_proto hc_direct_port hc_direct hc_direct_to\r\n";
  }
  // Squid checks always_direct before never_direct, so the names matched above still go direct
  // while everything else has to use a peer.
  out += "never_direct allow all\r\n";
  for (const Peer& p : peers) {
    out += "cache_peer " + p.address +
           " parent 80 0 originserver no-digest no-netdb-exchange name=hc_" + p.id + "\r\n";
  }
  // A second loop, because all cache_peer lines come before the first ACL; the text is compared
  // whole, so this order is part of the expectation.
  for (const Peer& p : peers) {
    auto acl = [&](const char* prefix, const std::vector<std::string>& values) {
      // An empty list writes no ACL at all, so the access line below may name hcx_ only when there
      // are exceptions.
      if (values.empty()) return;
      out += "acl " + std::string(prefix) + p.id + " dstdomain -n";
      for (const std::string& v : values) out += " " + v;
      out += "\r\n";
    };
    acl("hcd_", p.wildcards);
    acl("hcx_", p.exceptions);
    out += "cache_peer_access hc_" + p.id + " allow hcd_" + p.id;
    if (!p.exceptions.empty()) out += " !hcx_" + p.id;
    out += "\r\n";
  }
  return out;
}

TEST(PeerHostsWriterTest, ExactNamesGoDirectAndWildcardsToNamedPeers) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string records;
    std::string hosts;
    // Counts named peers only. The first case binds two addresses and still expects 0, since both
    // are reached directly.
    uint64_t peers;
    // The reported lines, word for word. The id decides and not the row order: in the shop.test
    // case the row with id 2 comes first and is still the one skipped.
    std::vector<std::string> skipped;
  } cases[] = {
      {"exact names only: no named peer at all",
       {{"10.0.0.5", "alpha.test"}, {"10.0.0.7", "gamma.test"}, {"10.0.0.5", "beta.test"}},
       Records({"alpha.test", "gamma.test", "beta.test"}, {"10.0.0.7", "10.0.0.5"}, {}),
       "10.0.0.5 alpha.test beta.test\n10.0.0.7 gamma.test\n",
       0,
       {}},
      {"a name the proxy reads as an address stays on its back end's named peer",
       {{"10.0.0.5", "a.test"},
        {"10.0.0.5", "10.0.0.7"},
        {"10.0.0.7", "b.test"},
        {"10.0.0.7", "2142068483"}},
       Records({"a.test", "b.test"}, {"10.0.0.7", "10.0.0.5"},
               {{"10.0.0.5", "10_0_0_5", {"10.0.0.7"}, {}},
                {"10.0.0.7", "10_0_0_7", {"2142068483"}, {}}}),
       "10.0.0.5 a.test\n10.0.0.7 b.test\n",
       2,
       {}},
      {"wildcards only: no direct rule, hosts_file and never_direct stay",
       {{"10.0.0.5", "*.alpha.test"}, {"10.0.0.7", "*.gamma.test"}},
       Records({}, {},
               {{"10.0.0.5", "10_0_0_5", {".alpha.test"}, {}},
                {"10.0.0.7", "10_0_0_7", {".gamma.test"}, {}}}),
       "",
       2,
       {}},
      {"a name covered by its own peer's wildcard goes to that peer, not direct",
       {{"10.0.0.5", "*.alpha.test"}, {"10.0.0.5", "alpha.test"}, {"10.0.0.5", "x.alpha.test"}},
       Records({}, {}, {{"10.0.0.5", "10_0_0_5", {".alpha.test"}, {}}}),
       "",
       1,
       {}},
      {"an exact name under another peer's wildcard goes direct, and is that peer's exception",
       {{"10.0.0.7", "beta.alpha.test"}, {"10.0.0.5", "*.alpha.test"}, {"10.0.0.7", "alpha.test"}},
       Records({"alpha.test", "beta.alpha.test"}, {"10.0.0.7"},
               {{"10.0.0.5", "10_0_0_5", {".alpha.test"}, {"alpha.test", "beta.alpha.test"}}}),
       "10.0.0.7 alpha.test beta.alpha.test\n",
       1,
       {}},
      {"a peer with a wildcard and exact names: only the wildcard on its ACL",
       {{"10.0.0.5", "*.alpha.test"}, {"10.0.0.5", "shop.example"}, {"10.0.0.5", "*.test"}},
       Records({"shop.example"}, {"10.0.0.5"}, {{"10.0.0.5", "10_0_0_5", {".test"}, {}}}),
       "10.0.0.5 shop.example\n",
       1,
       {}},
      {"nested wildcards keep their exceptions; the exact name below both goes direct",
       {{"10.0.0.1", "*.test"}, {"10.0.0.2", "*.alpha.test"}, {"10.0.0.3", "x.alpha.test"}},
       Records({"x.alpha.test"}, {"10.0.0.3"},
               {{"10.0.0.1", "10_0_0_1", {".test"}, {".alpha.test"}},
                {"10.0.0.2", "10_0_0_2", {".alpha.test"}, {"x.alpha.test"}}}),
       "10.0.0.3 x.alpha.test\n",
       2,
       {}},
      {"a name two peers claim stays with the lowest id",
       {{"10.0.0.10", "shop.test", "2"}, {"10.0.0.9", "shop.test", "1"}},
       Records({"shop.test"}, {"10.0.0.9"}, {}),
       "10.0.0.9 shop.test\n",
       0,
       {"vpsBindDomain is already bound to peer 10.0.0.9: shop.test"}},
      {"an IPv4 back end and its IPv4-mapped form: one address in the guard",
       {{"::ffff:10.0.0.5", "mapped.test"}, {"10.0.0.5", "plain.test"}},
       Records({"mapped.test", "plain.test"}, {"10.0.0.5"}, {}),
       "::ffff:10.0.0.5 mapped.test\n10.0.0.5 plain.test\n",
       0,
       {}},
      {"IPv6: the address as the hosts file reads it, the id on the peer",
       {{"FD00:0::5", "v6.test"}, {"fd00::5", "*.w6.test"}},
       Records({"v6.test"}, {"fd00::5"},
               {{"fd00::5", "67uaaaaaaaaaaaaaaaaaaaaaaau", {".w6.test"}, {}}}),
       "fd00::5 v6.test\n",
       1,
       {}},
  };
  for (const Case& c : cases) {
    const Output out = WriteHosts(c.rows);
    // EXPECT and not ASSERT, so one failing case does not hide the cases after it; the case name
    // tells them apart.
    EXPECT_EQ(c.records, out.records) << c.name;
    EXPECT_EQ(c.hosts, out.hosts) << c.name;
    EXPECT_EQ(c.peers, out.peers) << c.name;
    EXPECT_EQ(c.skipped, out.skipped) << c.name;
    // domain.list is the access form's, byte for byte.
    EXPECT_EQ(WriteAccess(c.rows).domains, out.domains) << c.name;
  }
}

// Cuts `text` at each `end`. Text after the last `end` is kept with a marker, so a missing line
// end fails a comparison: "a\nb" gives "a" and "b<no line end>". Empty text gives no lines, and a
// final `end` adds no empty one.
std::vector<std::string> SplitLines(const std::string& text, const std::string& end) {
  std::vector<std::string> lines;
  for (size_t at = 0, stop; at < text.size(); at = stop + end.size()) {
    stop = text.find(end, at);
    if (stop == std::string::npos) {
      lines.push_back(text.substr(at) + "<no line end>");
      break;
    }
    lines.push_back(text.substr(at, stop - at));
  }
  return lines;
}

// A name of exactly `size` bytes (at least 6): labels of `c` of at most 51
// bytes, then ".test".
std::string NameOfSize(char c, size_t size) {
  // The 5 bytes are ".test". With a size of 6 or more the body has at least one byte; below 5 the
  // subtraction would wrap.
  const size_t body = size - 5;
  std::string name;
  // Every 51st byte is a dot unless it is the last of the body, where it would meet the dot of
  // ".test" and leave an empty label. Size 107 has a body of 102: a dot at index 50, and at index
  // 101 the letter, so the second label has 51 bytes.
  for (size_t j = 0; j < body; ++j) name += j % 51 == 50 && j + 1 != body ? '.' : c;
  return name + ".test";
}

// The proxy reads a line of domain.hosts into 1,024 bytes and takes a name
// only with a blank after it: every line ends with "\n" within the limit,
// holds its address and at least one name, and is full (the next name would
// not have fitted); every exact name is there once.
TEST(PeerHostsWriterTest, HostsLinesHoldTheNamesThatFit) {
  // Lower case and without zero groups, so the address is expected in domain.hosts just as written
  // here, and lines can be matched with it. At 39 bytes it leaves less room for names than the
  // IPv4 one.
  const std::string v6 = "fd00:1111:2222:3333:4444:5555:6666:7777";
  std::vector<Row> rows;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    // Names of 10 to 250 bytes, so that lines end at different places; the
    // longest are alone on their line.
    std::string name = "n" + std::to_string(i) + "." + NameOfSize('a', 6 + (i * 37) % 200);
    if (i % 50 == 0) name = "n" + std::to_string(i) + "." + NameOfSize('b', 240);
    // The two addresses alternate, so the writer has to gather each one's names from rows that are
    // not next to each other. The number in front makes every name unique.
    rows.push_back({i % 2 ? "10.0.0.5" : v6, name});
    names.push_back(name);
  }
  const Output out = WriteHosts(rows);
  ASSERT_EQ('\n', out.hosts.back());
  std::vector<std::string> written;
  const std::vector<std::string> lines = SplitLines(out.hosts, "\n");
  ASSERT_GT(lines.size(), 10u);
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    // SplitLines took the "\n" off, so it is added back here.
    EXPECT_LE(line.size() + 1, PeerAccessWriter::kHostsLineBytes) << line;
    // Checked apart from the constant, so that raising kHostsLineBytes past what the proxy reads
    // would fail here.
    EXPECT_LT(line.size() + 1, 1024u);
    const size_t blank = line.find(' ');
    ASSERT_NE(std::string::npos, blank) << line;
    const std::string address = line.substr(0, blank);
    ASSERT_TRUE(address == "10.0.0.5" || address == v6) << line;
    std::vector<std::string> on_line;
    // `at` stands on the blank before a name at each turn. A doubled or trailing blank gives an
    // empty name, which the comparison at the end then finds.
    for (size_t at = blank; at < line.size();) {
      ASSERT_EQ(' ', line[at]) << line;
      const size_t end = std::min(line.find(' ', at + 1), line.size());
      on_line.push_back(line.substr(at + 1, end - at - 1));
      at = end;
    }
    ASSERT_FALSE(on_line.empty()) << line;
    written.insert(written.end(), on_line.begin(), on_line.end());
    // Only a line followed by another of the same address has to be full; the last line of an
    // address may be short. The blank is compared too, so an address that merely starts with this
    // one does not match.
    if (i + 1 < lines.size() && lines[i + 1].compare(0, address.size() + 1, address + " ") == 0) {
      const std::string& after = lines[i + 1];
      const size_t from = address.size() + 1;
      const size_t next = std::min(after.find(' ', from), after.size()) - from;
      // The line, a blank, the first name of the next line and "\n" together have to pass the
      // limit.
      EXPECT_GT(line.size() + 1 + next + 1, PeerAccessWriter::kHostsLineBytes) << line;
    }
  }
  // The hosts file groups names by address, so both lists are sorted first. Comparing vectors and
  // not sets also finds a name written twice.
  std::sort(names.begin(), names.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(names, written);
}

// At the edge: a line of exactly the limit holds all its names; one byte
// more moves one name to a line of its own.
TEST(PeerHostsWriterTest, ALineOfExactlyTheLimitStaysWhole) {
  const std::string address = "10.0.0.5";
  // The address, three names of 100 bytes and a fourth, each after a
  // blank, and "\n".
  const size_t fits = PeerAccessWriter::kHostsLineBytes - (address.size() + 3 * 101 + 1 + 1);
  for (const size_t last : {fits, fits + 1}) {
    std::vector<Row> rows;
    for (const char c : {'a', 'b', 'c'}) rows.push_back({address, NameOfSize(c, 100)});
    rows.push_back({address, NameOfSize('d', last)});
    const Output out = WriteHosts(rows);
    const std::vector<std::string> lines = SplitLines(out.hosts, "\n");
    if (last == fits) {
      ASSERT_EQ(1u, lines.size()) << out.hosts;
      EXPECT_EQ(PeerAccessWriter::kHostsLineBytes, lines[0].size() + 1);
    } else {
      ASSERT_EQ(2u, lines.size()) << out.hosts;
      // Two lines hold the address twice, four blanks, the four names and two "\n". The total
      // shows that the split repeats the address and loses nothing.
      EXPECT_EQ(out.hosts.size(), 2 * address.size() + 4 + 3 * 100 + last + 2);
    }
  }
}

// Past 16 lines of 2 KiB the direct names go on in further ACLs of the
// same rule, each with its own always_direct line; every name once. The
// addresses' ACL spans lines too, each address once, not in text order.
TEST(PeerHostsWriterTest, ManyDirectNamesFillSeveralAcls) {
  std::vector<Row> rows;
  std::set<std::string> bound;
  for (int i = 0; i < 8000; ++i) {
    const int peer = i % 1000;
    const std::string address =
        "10.0." + std::to_string(peer / 250) + "." + std::to_string(1 + peer % 250);
    bound.insert(address);
    rows.push_back({address, "n" + std::to_string(i) + ".test"});
  }
  const Output out = WriteHosts(rows);
  const std::vector<std::string> lines = SplitLines(out.records, "\r\n");
  std::map<std::string, size_t> acl_lines;
  std::vector<std::string> rules, to;
  size_t names = 0, to_lines = 0;
  for (const std::string& line : lines) {
    if (line.compare(0, 4, "acl ") == 0 && line.find(" dstdomain -n ") != std::string::npos) {
      const std::string name = line.substr(4, line.find(' ', 4) - 4);
      ++acl_lines[name];
      // A line with one name has four blanks, those after "acl", the ACL name, "dstdomain" and
      // "-n"; each further name adds one. Blanks less 3 is thus the number of names.
      names += static_cast<size_t>(std::count(line.begin(), line.end(), ' ')) - 3;
    } else if (line.compare(0, 14, "always_direct ") == 0) {
      rules.push_back(line);
    } else if (line.compare(0, 21, "acl hc_direct_to dst ") == 0) {
      ++to_lines;
      EXPECT_LE(line.size() + 2, size_t{2048});
      // 21 is the length of "acl hc_direct_to dst ", so `at` starts on the first address.
      for (size_t at = 21, end; at < line.size(); at = end + 1) {
        end = std::min(line.find(' ', at), line.size());
        to.push_back(line.substr(at, end - at));
      }
    }
  }
  EXPECT_GE(to_lines, 2u);
  EXPECT_EQ(bound, std::set<std::string>(to.begin(), to.end()));
  // The set comparison finds a missing or foreign address, and the equal sizes rule out one listed
  // twice.
  EXPECT_EQ(bound.size(), to.size());
  EXPECT_FALSE(std::is_sorted(to.begin(), to.end()));
  EXPECT_EQ(8000u, names);
  // Three ACLs give at least one that is neither the first nor the last.
  ASSERT_GE(acl_lines.size(), 3u);
  std::vector<std::string> expected_rules;
  for (size_t k = 1; k <= acl_lines.size(); ++k) {
    const std::string name = k == 1 ? "hc_direct" : "hc_direct_" + std::to_string(k);
    // Asserted before acl_lines[name] is read: operator[] would add a missing name and so grow the
    // size the loop runs to.
    ASSERT_EQ(1u, acl_lines.count(name)) << name;
    // An ACL has to be filled to 16 lines before the next is begun; only the last may hold fewer.
    if (k < acl_lines.size()) {
      EXPECT_EQ(16u, acl_lines[name]) << name;
    }
    EXPECT_LE(acl_lines[name], 16u) << name;
    // ACLs on one line must all match, while separate lines are alternatives. Each name ACL thus
    // needs its own line, with the same protocol, port and address guards repeated.
    expected_rules.push_back("always_direct allow hc_direct_proto hc_direct_port " + name +
                             " hc_direct_to");
  }
  EXPECT_EQ(expected_rules, rules);
  // No row has a wildcard, so no named peer is needed.
  EXPECT_EQ(0u, out.peers);
}

}  // namespace

}  // namespace proxy
