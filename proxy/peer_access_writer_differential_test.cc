// PeerAccessWriter against the writer it replaced (testing/), on random sets
// of bindings drawn from a few labels and peers, so that names nest, repeat,
// meet on several peers and differ only in spelling: the domain list's
// names and every skipped row, in order, must be the same, and the record list, read
// as the proxy reads it (testing/squid_access_model.h), must declare the
// same peers in the same order and send every Host the writers' names lead
// to (each name, a name below it, and its parents) to the same peer, and
// never to two, with nothing in one ACL that the proxy refuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "proxy/peer_access_writer.h"
#include "testing/legacy_peer_access_writer.h"
#include "testing/squid_access_model.h"

namespace proxy {

namespace {

class RecordingReporter final : public SkipReporter {
 public:
  void Skipped(const SkippedRow& row) override {
    lines.push_back(std::string(row.field) + " " + DescribeProblem(row.check) + ": " + row.value);
  }
  std::vector<std::string> lines;
};

struct Row {
  std::string address;
  std::u16string domain;
  std::string id;  // the id column's text; unused without one
};

struct Output {
  std::string records;
  std::string domains;
  std::vector<std::string> skipped;
};

template <typename Writer>
Output WriteWith(const std::vector<Row>& rows, bool ids) {
  StringSink records, domains;
  RecordingReporter skips;
  Writer writer(records, domains, skips);
  for (const Row& row : rows) {
    writer.Add({row.address, "", row.domain, ids ? ParseBindingId(row.id) : BindingId()});
  }
  writer.Finish();
  return {records.text(), domains.text(), skips.lines};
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
  std::vector<std::string> hosts = {"unbound.invalid"};
  for (const SquidAccessModel* model : {&before, &after}) {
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
  for (const std::string& host : hosts) {
    const std::vector<std::string> peers = after.PeersFor(host);
    EXPECT_EQ(before.PeersFor(host), peers) << context << ": " << host;
    EXPECT_LE(peers.size(), 1u) << context << ": " << host;
  }
  EXPECT_TRUE(after.PeersFor("unbound.invalid").empty()) << context;
  EXPECT_EQ(std::vector<std::string>(), after.Overlaps()) << context;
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
      "FD00:0::1", "10.0.0.4", "backend",   "",          "10.0.0.5",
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
  }
}

}  // namespace

}  // namespace proxy
