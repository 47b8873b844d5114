// PeerAccessWriter against the writer it replaced (testing/), on random sets
// of bindings drawn from a few labels and peers, so that names nest, repeat,
// meet on several peers and differ only in spelling: the domain list's
// names and every skipped row, in order, must be the same, and the record list, read
// as the proxy reads it (testing/squid_access_model.h), must declare the
// same peers in the same order and send every Host the writers' names lead
// to (each name, a name below it, and its parents) to the same peer, and
// never to two, with nothing in one ACL that the proxy refuses.
//
// The hosts_file form against the same writer it replaced: with its hosts
// file read as the proxy reads it, every such Host on port 80 over HTTP
// reaches the same back end's address (direct or by its peer) as by the
// access form, an unbound Host reaches nothing, and on another port or
// scheme no Host goes direct. And when the proxy has none of the hosts
// file's entries (it could not read the file, or skipped its lines) while
// the DNS answers every name with an address no binding gives, a direct
// name reaches nothing, and no Host reaches that address.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "proxy/peer_access_writer.h"
#include "testing/legacy_peer_access_writer.h"
#include "testing/recording_reporter.h"
#include "testing/squid_access_model.h"

namespace proxy {

namespace {

using testutil::RecordingReporter;

struct Row {
  std::string address;
  std::u16string domain;
  std::string id;  // the id column's text; unused without one
};

struct Output {
  std::string records;
  std::string domains;
  std::vector<std::string> skipped;
  std::string hosts;  // the hosts_file form's domain.hosts
};

constexpr char kHostsPath[] = "/srv/proxy/domain.hosts";
// What the DNS answers for a name the proxy has no hosts entry for: the
// proxy's own public address, say, or another customer's host.
constexpr char kStranger[] = "192.0.2.80";
// What the template holds after the record list: every request that the
// records do not send direct goes to a peer or nowhere.
constexpr char kTemplateTail[] = "never_direct allow all\r\n";

template <typename Writer>
Output WriteWith(const std::vector<Row>& rows, bool ids) {
  StringSink records, domains;
  RecordingReporter skips;
  Writer writer(records, domains, skips);
  for (const Row& row : rows) {
    writer.Add({row.address, "", row.domain, ids ? ParseBindingId(row.id) : BindingId()});
  }
  writer.Finish();
  return {records.text(), domains.text(), skips.lines, std::string()};
}

Output WriteHostsForm(const std::vector<Row>& rows, bool ids) {
  StringSink records, domains, hosts;
  RecordingReporter skips;
  PeerAccessWriter writer(records, domains, hosts, kHostsPath, skips);
  for (const Row& row : rows) {
    writer.Add({row.address, "", row.domain, ids ? ParseBindingId(row.id) : BindingId()});
  }
  writer.Finish();
  return {records.text(), domains.text(), skips.lines, hosts.text()};
}

// The lines of domain.list, whose order is the proxy's, not the rows'.
std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Where each Host goes by each record list, for every Host either list
// names, one label below each and each of their parents; and one no list
// names.
// The Hosts to ask both forms about: every name either form names (its
// ACL values and the hosts file's names), one label below each, each of
// their parents, and one no form names.
std::vector<std::string> HostsToAsk(const std::vector<const SquidAccessModel*>& models) {
  std::vector<std::string> hosts = {"unbound.invalid"};
  for (const SquidAccessModel* model : models) {
    for (const std::string& value : model->Values()) {
      std::string name = value[0] == '.' ? value.substr(1) : value;
      hosts.push_back("z." + name);
      for (size_t dot = 0; dot != std::string::npos; dot = name.find('.', dot + 1)) {
        hosts.push_back(dot == 0 ? name : name.substr(dot + 1));
      }
    }
  }
  std::sort(hosts.begin(), hosts.end());
  hosts.erase(std::unique(hosts.begin(), hosts.end()), hosts.end());
  return hosts;
}

void ExpectSameRouting(const Output& expected, const Output& actual, const std::string& context) {
  SquidAccessModel before, after;
  std::string error;
  ASSERT_TRUE(before.Read(expected.records, &error)) << context << ": " << error;
  ASSERT_TRUE(after.Read(actual.records, &error)) << context << ": " << error;
  ASSERT_EQ(before.peers().size(), after.peers().size()) << context;
  for (size_t i = 0; i < before.peers().size(); ++i) {
    EXPECT_EQ(before.peers()[i].address, after.peers()[i].address) << context;
    EXPECT_EQ(before.peers()[i].name, after.peers()[i].name) << context;
  }
  for (const std::string& host : HostsToAsk({&before, &after})) {
    const std::vector<std::string> peers = after.PeersFor(host);
    EXPECT_EQ(before.PeersFor(host), peers) << context << ": " << host;
    EXPECT_LE(peers.size(), 1u) << context << ": " << host;
  }
  EXPECT_TRUE(after.PeersFor("unbound.invalid").empty()) << context;
  EXPECT_EQ(std::vector<std::string>(), after.Overlaps()) << context;
}

// Where the hosts_file form (`actual`) sends a Host differs from where the
// access form (`expected`) does: one line each, none when they agree.
std::vector<std::string> HostsFormDifferences(const Output& expected, const Output& actual) {
  SquidAccessModel before, after;
  std::string error;
  if (!before.Read(expected.records, &error) || !before.Read(kTemplateTail, &error)) {
    return {"the access form's records: " + error};
  }
  if (!after.Read(actual.records, &error) || !after.Read(kTemplateTail, &error)) {
    return {"the hosts_file form's records: " + error};
  }
  SquidAccessModel blind;  // without domain.hosts, and a DNS that answers every name
  blind.Read(actual.records, &error);
  blind.Read(kTemplateTail, &error);
  std::vector<std::string> found;
  if (after.hosts_file() != kHostsPath) found.push_back("hosts_file is " + after.hosts_file());
  after.ReadHosts(actual.hosts);
  for (const std::string& overlap : after.Overlaps()) found.push_back(overlap);
  for (const std::string& host : HostsToAsk({&before, &after})) {
    const SquidAccessModel::Route want = before.RouteFor(host, 80, "HTTP");
    const SquidAccessModel::Route got = after.RouteFor(host, 80, "HTTP");
    if (want.Destination() == "*" || got.Destination() != want.Destination()) {
      found.push_back(host + ": " + got.Describe() + " where the access form gives " +
                      want.Describe());
    }
    // Without its entry a name goes nowhere, or by the peer it would.
    blind.AnswerDns(host, {kStranger});
    const SquidAccessModel::Route lost = blind.RouteFor(host, 80, "HTTP");
    if (!lost.Destination().empty() && lost.Destination() != want.Destination()) {
      found.push_back(host + " without its hosts entry: " + lost.Describe());
    }
    // Elsewhere than plain HTTP on port 80 nothing goes direct, and what
    // goes to a peer goes where the access form sends it.
    for (const auto& [port, scheme] :
         {std::pair<uint16_t, const char*>{8080, "HTTP"}, {443, "HTTPS"}, {80, "HTTPS"}}) {
      const SquidAccessModel::Route other = after.RouteFor(host, port, scheme);
      const std::string to = other.Destination();
      if (other.direct ||
          (!to.empty() && to != before.RouteFor(host, port, scheme).Destination())) {
        found.push_back(host + " on " + scheme + " port " + std::to_string(port) + ": " +
                        other.Describe());
      }
    }
  }
  return found;
}

class RandomBindings {
 public:
  explicit RandomBindings(uint32_t seed) : random_(seed) {}

  std::vector<Row> Make(size_t count) {
    std::vector<Row> rows(count);
    for (Row& row : rows) {
      row.address = Pick(kAddresses);
      row.domain = Domain();
      row.id = Id();
    }
    // Mostly as the query gives them, by the text of the address; now and
    // then in no order at all.
    if (Chance(4) != 0) {
      std::stable_sort(rows.begin(), rows.end(),
                       [](const Row& a, const Row& b) { return a.address < b.address; });
    }
    return rows;
  }

 private:
  static constexpr const char* kAddresses[] = {
      "10.0.0.1",  "10.0.0.2", " 10.0.0.2", "10.0.0.10", "10.0.0.3", "fd00::1",
      "FD00:0::1", "10.0.0.4", "backend",   "",          "10.0.0.5", "::ffff:10.0.0.2",
  };
  // Labels that repeat, so names nest and meet; a few outside ASCII, one
  // in full-width letters that maps onto an ASCII label.
  static constexpr const char16_t* kLabels[] = {
      u"a", u"b", u"test", u"A", u"shop", u"\u4e2d\u6587", u"\uff41", u"xn--fiq228c", u"-x", u"",
  };

  template <typename T, size_t N>
  T Pick(const T (&items)[N]) {
    return items[std::uniform_int_distribution<size_t>(0, N - 1)(random_)];
  }
  size_t Chance(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random_); }

  std::u16string Domain() {
    std::u16string name;
    const size_t labels = 1 + Chance(4);
    for (size_t i = 0; i < labels; ++i) {
      if (i > 0) name += u'.';
      const char16_t* label = Pick(kLabels);
      // Empty labels only now and then, or most names would be refused.
      if (*label == u'\0' && Chance(4) != 0) label = u"b";
      name += label;
    }
    switch (Chance(12)) {
      case 0:
      case 1:
      case 2:
        return u"*." + name;
      case 3:
        return u"." + name;
      case 4:
        return u"**" + name;
      case 5:
        return u" " + name + u". ";
      case 6:
        return u"*";
      case 7:
        return u"a b";
      case 8:
        // A name the proxy reads as an address: a bound back end's own, or
        // one of the other spellings its numeric parser takes.
        return Chance(3) == 0 ? u"10.0.0.5" : Chance(2) == 0 ? u"10.0.0.2" : name + u".10";
      default:
        return name;
    }
  }

  std::string Id() {
    switch (Chance(10)) {
      case 0:
        return "";  // NULL
      case 1:
        return "x";
      default:
        // Few enough values that ids repeat.
        return std::to_string(static_cast<int>(Chance(40)) - 5);
    }
  }

  std::mt19937 random_;
};

TEST(PeerAccessWriterDifferentialTest, SameOutputAsTheWriterItReplaced) {
  for (uint32_t seed = 1; seed <= 600; ++seed) {
    RandomBindings random(seed);
    const std::vector<Row> rows = random.Make(1 + seed % 60);
    for (const bool ids : {false, true}) {
      const Output expected = WriteWith<LegacyPeerAccessWriter>(rows, ids);
      const Output actual = WriteWith<PeerAccessWriter>(rows, ids);
      const std::string context = "seed " + std::to_string(seed) + (ids ? " with ids" : "");
      ExpectSameRouting(expected, actual, context);
      ASSERT_EQ(SortedLines(expected.domains), SortedLines(actual.domains)) << context;
      ASSERT_EQ(expected.skipped, actual.skipped) << context;
      const Output hosts = WriteHostsForm(rows, ids);
      EXPECT_EQ(std::vector<std::string>(), HostsFormDifferences(expected, hosts)) << context;
      // domain.list and the skipped rows are the access form's.
      EXPECT_EQ(actual.domains, hosts.domains) << context;
      EXPECT_EQ(actual.skipped, hosts.skipped) << context;
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// Outputs of several times the writer's 64 KiB pieces, with a block that
// spans pieces and ACLs of many lines, under IPv4 and IPv6 peers: every
// piece is handed on whole, and no acl line is longer than the proxy reads.
TEST(PeerAccessWriterDifferentialTest, SameOutputWhenItSpansManyPieces) {
  std::vector<Row> rows;
  const char* const addresses[] = {"10.0.0.1", "10.0.0.2", "fd00::1:2:3:4"};
  for (size_t peer = 0; peer < 3; ++peer) {
    // The second peer holds most names: its block alone is several pieces.
    const size_t names = peer == 1 ? 6000 : 700;
    for (size_t i = 0; i < names; ++i) {
      std::u16string domain = i % 7 == 0 ? u"*." : u"";
      for (const char c : "name-" + std::to_string(peer) + "-" + std::to_string(i)) domain += c;
      domain += u".a-rather-long-label-to-fill-the-pieces-sooner.example";
      rows.push_back({addresses[peer], domain, std::to_string(i)});
    }
  }
  for (const bool ids : {false, true}) {
    const Output expected = WriteWith<LegacyPeerAccessWriter>(rows, ids);
    const Output actual = WriteWith<PeerAccessWriter>(rows, ids);
    ASSERT_GT(actual.records.size(), size_t{4} * 64 * 1024);
    ASSERT_GT(actual.domains.size(), size_t{2} * 64 * 1024);
    size_t acl_lines = 0;
    for (size_t at = 0, end; at < actual.records.size(); at = end + 2) {
      end = actual.records.find("\r\n", at);
      ASSERT_NE(std::string::npos, end);
      EXPECT_LE(end + 2 - at, size_t{2048});
      acl_lines += actual.records.compare(at, 4, "acl ") == 0 ? 1 : 0;
    }
    EXPECT_GT(acl_lines, size_t{100});
    ExpectSameRouting(expected, actual, ids ? "with ids" : "without ids");
    EXPECT_EQ(SortedLines(expected.domains), SortedLines(actual.domains));
    EXPECT_EQ(expected.skipped, actual.skipped);
    const Output hosts = WriteHostsForm(rows, ids);
    ASSERT_GT(hosts.hosts.size(), size_t{2} * 64 * 1024);
    EXPECT_EQ(std::vector<std::string>(), HostsFormDifferences(expected, hosts));
  }
}

// The comparison finds what would send a Host elsewhere: faults planted in
// the hosts_file form's output of bindings with an exact name below
// another back end's wildcard, a name two back ends claim, IPv6 and a
// Chinese name.
TEST(PeerAccessWriterDifferentialTest, HostsFormFaultsAreFound) {
  const std::vector<Row> rows = {
      {"10.0.0.1", u"*.alpha.test", "5"},
      {"10.0.0.1", u"alpha.test", "6"},
      {"10.0.0.2", u"beta.alpha.test", "7"},
      {"10.0.0.2", u"shop.test", "9"},
      {"10.0.0.3", u"*.gamma.test", "3"},
      {"10.0.0.1", u"x.gamma.test", "4"},
      {"10.0.0.3", u"shop.test", "8"},
      {"fd00::1", u"\u4e2d\u6587.test", "2"},
      {"fd00::1", u"*.v6.\u4e2d\u6587.test", "1"},
  };
  const Output expected = WriteWith<LegacyPeerAccessWriter>(rows, true);
  const Output good = WriteHostsForm(rows, true);
  ASSERT_EQ(std::vector<std::string>(), HostsFormDifferences(expected, good));
  ASSERT_NE(std::string::npos, good.records.find(" !hcx_")) << good.records;
  ASSERT_NE(std::string::npos, good.hosts.find('\n')) << good.hosts;

  auto planted = [&](const char* what, auto change) {
    Output bad = good;
    change(&bad);
    EXPECT_NE(std::vector<std::string>(), HostsFormDifferences(expected, bad)) << what;
  };
  planted("an exception dropped from a peer's access line", [](Output* out) {
    const size_t at = out->records.find(" !hcx_");
    out->records.erase(at, out->records.find("\r\n", at) - at);
  });
  planted("the direct rule without its guard of addresses", [](Output* out) {
    const std::string guard = " hc_direct_to\r\n";
    out->records.replace(out->records.find(guard), guard.size(), "\r\n");
  });
  planted("the direct rule's guard without one of the addresses", [](Output* out) {
    const std::string acl = "acl hc_direct_to dst ";
    const size_t at = out->records.find(acl) + acl.size();
    out->records.erase(at, out->records.find(' ', at) + 1 - at);
  });
  planted("the direct rule without its port", [](Output* out) {
    const std::string rule = "always_direct allow hc_direct_proto hc_direct_port ";
    out->records.replace(out->records.find(rule), rule.size(), "always_direct allow ");
  });
  planted("the first two lines of domain.hosts with each other's address", [](Output* out) {
    const size_t first_end = out->hosts.find(' ');
    const size_t second = out->hosts.find('\n') + 1;
    const size_t second_end = out->hosts.find(' ', second);
    const std::string a = out->hosts.substr(0, first_end);
    const std::string b = out->hosts.substr(second, second_end - second);
    out->hosts.replace(second, b.size(), a);
    out->hosts.replace(0, a.size(), b);
  });
  planted("domain.hosts without its last line feed", [](Output* out) { out->hosts.pop_back(); });
  planted("a line of domain.hosts longer than the proxy reads",
          [](Output* out) { out->hosts.insert(out->hosts.find(' '), 1100, ' '); });
  planted("a name of domain.hosts in capitals", [](Output* out) {
    const size_t at = out->hosts.find(' ') + 1;
    out->hosts[at] = static_cast<char>(out->hosts[at] - 32);
  });
}

// The model's reading of a hosts file, which the comparison above trusts,
// as the proxy's own reading goes (fgets into 1,024 bytes, then words).
TEST(PeerAccessWriterDifferentialTest, TheModelReadsAHostsFileAsTheProxyDoes) {
  const std::string long_line = "10.0.0.9" + std::string(1010, ' ') + "cut.test split.test\n";
  SquidAccessModel model;
  model.ReadHosts(
      "# a comment\n"
      "10.0.0.1 a.test\tb.test  c.test\r\n"
      "10.0.0.2 d.test #e.test\n"
      "10.0.0.3 f.test#g.test\n"
      "10.0.0.4\n"
      "not-an-address h.test i.test\n"
      "fd00::1 v6.test\n"
      "10.0.0.5 a.test\n" +
      long_line + "10.0.0.6 last.test");
  const std::pair<const char*, const char*> cases[] = {
      {"a.test", "10.0.0.5"},  // the last entry wins
      {"b.test", "10.0.0.1"}, {"c.test", "10.0.0.1"}, {"d.test", "10.0.0.2"},
      {"e.test", ""},         {"f.test", ""},  // no blank before the '#'
      {"g.test", ""},         {"h.test", ""},         {"i.test", ""},
      {"v6.test", "fd00::1"}, {"cut.test", ""},   // past 1,023 bytes: a piece of its own
      {"split.test", ""},     {"last.test", ""},  // nothing after it
      {"10.0.0.4", ""},
  };
  for (const auto& [name, address] : cases) {
    EXPECT_EQ(address, model.HostsAddress(name)) << name;
  }
}

}  // namespace

}  // namespace proxy
