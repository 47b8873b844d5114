#include "proxy/peer_access_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os/system/code_page.h"

namespace proxy {

namespace {

class RecordingReporter final : public SkipReporter {
 public:
  void Skipped(const SkippedRow& row) override {
    lines.push_back(std::string(row.field) + " " + DescribeProblem(row.check) + ": " + row.value);
  }
  std::vector<std::string> lines;
};

struct Output {
  std::string records;
  std::string domains;
  std::vector<std::string> skipped;
};

// Test input is ASCII but for a few names spelled out with \u escapes
// (three-byte UTF-8 only).
std::u16string Wide(const std::string& utf8) {
  std::u16string wide;
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      wide += static_cast<char16_t>(c);
      ++i;
    } else {
      wide += static_cast<char16_t>(((c & 0x0F) << 12) | ((utf8[i + 1] & 0x3F) << 6) |
                                    (utf8[i + 2] & 0x3F));
      i += 3;
    }
  }
  return wide;
}

// One row: address, domain in UTF-8 (it reaches the writer as the database's
// Unicode text) and, where the result has that column, the row's id text.
struct Row {
  std::string address;
  std::string domain;
  const char* id = nullptr;
};

Output WriteRows(const std::vector<Row>& rows) {
  StringSink records, domains;
  RecordingReporter skips;
  PeerAccessWriter writer(records, domains, skips);
  for (const Row& row : rows) {
    const std::u16string wide = Wide(row.domain);
    writer.Add({row.address, "", wide, row.id ? ParseBindingId(row.id) : BindingId()});
  }
  writer.Finish();
  return {records.text(), domains.text(), skips.lines};
}

// Rows without an id column.
Output Write(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<Row> plain;
  for (const auto& row : rows) plain.push_back({row.first, row.second});
  return WriteRows(plain);
}

std::string Block(const std::string& address, const std::string& id,
                  const std::vector<std::string>& own,
                  const std::vector<std::string>& exceptions = {}) {
  std::string out =
      "cache_peer " + address + " parent 80 0 originserver no-digest name=hc_" + id + "\r\n";
  for (const std::string& v : own) out += "acl hcd_" + id + " dstdomain " + v + "\r\n";
  for (const std::string& v : exceptions) out += "acl hcx_" + id + " dstdomain " + v + "\r\n";
  if (!exceptions.empty()) out += "cache_peer_access hc_" + id + " deny hcx_" + id + "\r\n";
  out += "cache_peer_access hc_" + id + " allow hcd_" + id + "\r\n";
  out += "cache_peer_access hc_" + id + " deny all\r\n";
  return out;
}

TEST(PeerAccessWriterTest, WorkedExample) {
  Output out = Write({{"10.0.0.5", "*.alpha.test"},
                      {"10.0.0.5", "alpha.test"},
                      {"10.0.0.7", "beta.test"},
                      {"10.0.0.7", ""}});
  EXPECT_EQ(
      Block("10.0.0.5", "10_0_0_5", {".alpha.test"}) + Block("10.0.0.7", "10_0_0_7", {"beta.test"}),
      out.records);
  EXPECT_EQ(".alpha.test\r\nbeta.test\r\n", out.domains);
  EXPECT_EQ(std::vector<std::string>{"vpsBindDomain is empty: "}, out.skipped);
}

TEST(PeerAccessWriterTest, APeerIsOneBlockInTheOrderOfItsFirstKeptRow) {
  Output out = Write({{"10.0.0.9", "bad name"},  // skipped: no block for it yet
                      {"10.0.0.5", "a1.test"},
                      {" 10.0.0.9", "b1.test"},
                      {"10.0.0.5 ", "a2.test"},
                      {"FD00:0::5", "c.test"},
                      {"fd00::5", "d.test"},
                      {"10.0.0.6", "*"}});  // a peer with no valid domain: no block
  EXPECT_EQ(Block("10.0.0.5", "10_0_0_5", {"a1.test", "a2.test"}) +
                Block("10.0.0.9", "10_0_0_9", {"b1.test"}) +
                Block("fd00::5", "67uaaaaaaaaaaaaaaaaaaaaaaau", {"c.test", "d.test"}),
            out.records);
  EXPECT_EQ("a1.test\r\na2.test\r\nb1.test\r\nc.test\r\nd.test\r\n", out.domains);
  EXPECT_EQ(2u, out.skipped.size());
}

TEST(PeerAccessWriterTest, OverlapsWithinAPeerLeaveTheCoveredValueOut) {
  Output out = Write({{"10.0.0.5", "alpha.test"},
                      {"10.0.0.5", "x.alpha.test"},
                      {"10.0.0.5", "*.alpha.test"},
                      {"10.0.0.5", "*.y.alpha.test"},
                      {"10.0.0.5", "ALPHA.test."},
                      {"10.0.0.5", "*.alpha.test"},
                      {"10.0.0.5", "beta.test"},
                      {"10.0.0.5", "beta.test"}});
  EXPECT_EQ(Block("10.0.0.5", "10_0_0_5", {".alpha.test", "beta.test"}), out.records);
  EXPECT_EQ(".alpha.test\r\nbeta.test\r\n", out.domains);
  EXPECT_TRUE(out.skipped.empty());
}

TEST(PeerAccessWriterTest, CrossPeerBindings) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string records;
    std::string domains;
    std::vector<std::string> skipped;
  } cases[] = {
      {"the same name on a second peer: the first row wins",
       {{"10.0.0.5", "beta.test"},
        {"10.0.0.7", "beta.test"},
        {"10.0.0.7", "*.g.test"},
        {"10.0.0.5", "*.g.test"}},
       Block("10.0.0.5", "10_0_0_5", {"beta.test"}) + Block("10.0.0.7", "10_0_0_7", {".g.test"}),
       "beta.test\r\n.g.test\r\n",
       {"vpsBindDomain is already bound to peer 10.0.0.5: beta.test",
        "vpsBindDomain is already bound to peer 10.0.0.7: *.g.test"}},
      {"a name under another peer's wildcard goes to its own peer, either order",
       {{"10.0.0.7", "beta.alpha.test"}, {"10.0.0.5", "*.alpha.test"}, {"10.0.0.7", "alpha.test"}},
       Block("10.0.0.7", "10_0_0_7", {"beta.alpha.test", "alpha.test"}) +
           Block("10.0.0.5", "10_0_0_5", {".alpha.test"}, {"beta.alpha.test", "alpha.test"}),
       ".alpha.test\r\n",
       {}},
      {"nested wildcards: each exception sits with the nearest enclosing wildcard",
       {{"10.0.0.1", "*.test"}, {"10.0.0.2", "*.alpha.test"}, {"10.0.0.3", "x.alpha.test"}},
       Block("10.0.0.1", "10_0_0_1", {".test"}, {".alpha.test"}) +
           Block("10.0.0.2", "10_0_0_2", {".alpha.test"}, {"x.alpha.test"}) +
           Block("10.0.0.3", "10_0_0_3", {"x.alpha.test"}),
       ".test\r\n",
       {}},
      {"a name that would sit in one ACL beside its own peer's wider wildcard",
       {{"10.0.0.1", "*.test"}, {"10.0.0.2", "*.alpha.test"}, {"10.0.0.1", "x.alpha.test"}},
       Block("10.0.0.1", "10_0_0_1", {".test"}, {".alpha.test"}) +
           Block("10.0.0.2", "10_0_0_2", {".alpha.test"}),
       ".test\r\n",
       {"vpsBindDomain lies under .alpha.test of peer 10.0.0.2, inside .test of its own peer: "
        "x.alpha.test"}},
  };
  for (const Case& c : cases) {
    Output out = Write(c.rows);
    EXPECT_EQ(c.records, out.records) << c.name;
    EXPECT_EQ(c.domains, out.domains) << c.name;
    EXPECT_EQ(c.skipped, out.skipped) << c.name;
  }
}

// A walk that fails part-way ends with Flush and no Finish: every row added
// until then has had its report, in row order, and the texts the writer was
// handed may be gone.
TEST(PeerAccessWriterTest, FlushReportsEveryRowAddedSoFar) {
  StringSink records, domains;
  RecordingReporter skips;
  PeerAccessWriter writer(records, domains, skips);
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"10.0.0.5", "a.test"}, {"10.0.0.7", "a.test"}, {"10.0.0.7", "b c"}, {"10.0.0.8", "a.test"}};
  for (const auto& row : rows) {
    std::u16string wide = Wide(row.second);
    writer.Add({row.first, "", wide, BindingId()});
    wide.assign(wide.size(), u'#');  // the caller's room is reused
  }
  writer.Flush();
  EXPECT_EQ((std::vector<std::string>{"vpsBindDomain is already bound to peer 10.0.0.5: a.test",
                                      "vpsBindDomain holds a blank: b c",
                                      "vpsBindDomain is already bound to peer 10.0.0.5: a.test"}),
            skips.lines);
  writer.Flush();
  EXPECT_EQ(3u, skips.lines.size());
}

TEST(PeerAccessWriterTest, TheLowestIdKeepsANameWhateverTheRowOrder) {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::string records;
    std::vector<std::string> skipped;
  } cases[] = {
      {"a later row with a lower id takes the name",
       {{"10.0.0.10", "shop.test", "2"}, {"10.0.0.9", "shop.test", "1"}},
       Block("10.0.0.9", "10_0_0_9", {"shop.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.9: shop.test"}},
      {"ids compare as numbers, not as text",
       {{"10.0.0.1", "a.test", "10"}, {"10.0.0.2", "a.test", "9"}},
       Block("10.0.0.2", "10_0_0_2", {"a.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.2: a.test"}},
      {"names equal after mapping are one name; the report keeps the row's own text",
       {{"10.0.0.10", "\uFF50\uFF41\uFF59\uFF50\uFF41\uFF4C.test", "4"},
        {"10.0.0.9", "PayPal.test", "3"}},
       Block("10.0.0.9", "10_0_0_9", {"paypal.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.9: "
        "\xA3\xF0\xA3\xE1\xA3\xF9\xA3\xF0\xA3\xE1\xA3\xEC.test"}},
      {"the name passes twice: every loser names the final keeper, in row order",
       {{"10.0.0.1", "*.w.test", "30"},
        {"10.0.0.2", "*.w.test", "20"},
        {"10.0.0.3", "v.test", "5"},
        {"10.0.0.3", ".w.test", "10"}},
       Block("10.0.0.3", "10_0_0_3", {"v.test", ".w.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.3: *.w.test",
        "vpsBindDomain is already bound to peer 10.0.0.3: *.w.test"}},
      {"a repeat on the keeper's peer is silent, one on a losing peer is reported",
       {{"10.0.0.1", "r.test", "7"},
        {"10.0.0.1", "r.test", "8"},
        {"10.0.0.2", "r.test", "6"},
        {"10.0.0.2", " R.test ", "9"},
        {"10.0.0.1", "r.test", "5"}},
       Block("10.0.0.1", "10_0_0_1", {"r.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.1: r.test",
        "vpsBindDomain is already bound to peer 10.0.0.1:  R.test "}},
      {"a peer whose first row lost comes in the order of its first kept row",
       {{"10.0.0.1", "x.test", "9"},
        {"10.0.0.2", "y.test", "1"},
        {"10.0.0.1", "z.test", "2"},
        {"10.0.0.3", "x.test", "3"}},
       Block("10.0.0.2", "10_0_0_2", {"y.test"}) + Block("10.0.0.1", "10_0_0_1", {"z.test"}) +
           Block("10.0.0.3", "10_0_0_3", {"x.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.3: x.test"}},
      {"rows without a numeric id rank last, and among them the first row wins",
       {{"10.0.0.1", "n.test", ""}, {"10.0.0.2", "n.test", "x"}, {"10.0.0.3", "n.test", "-4"}},
       Block("10.0.0.3", "10_0_0_3", {"n.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.3: n.test",
        "vpsBindDomain is already bound to peer 10.0.0.3: n.test"}},
      {"an exception still goes to the most specific binding",
       {{"10.0.0.1", "*.alpha.test", "9"},
        {"10.0.0.2", "beta.alpha.test", "8"},
        {"10.0.0.3", "beta.alpha.test", "1"}},
       Block("10.0.0.1", "10_0_0_1", {".alpha.test"}, {"beta.alpha.test"}) +
           Block("10.0.0.3", "10_0_0_3", {"beta.alpha.test"}),
       {"vpsBindDomain is already bound to peer 10.0.0.3: beta.alpha.test"}},
  };
  for (const Case& c : cases) {
    Output out = WriteRows(c.rows);
    EXPECT_EQ(c.records, out.records) << c.name;
    EXPECT_EQ(c.skipped, out.skipped) << c.name;
  }
}

TEST(PeerAccessWriterTest, RefusedAddressesSkipTheRow) {
  Output out = Write({{"backend.internal", "a.test"},
                      {"10.8.8.8 parent 443 0 no-query login=PASSTHRU", "b.test"},
                      {"", "c.test"},
                      {"10.0.0.5", "d.test"}});
  EXPECT_EQ(Block("10.0.0.5", "10_0_0_5", {"d.test"}), out.records);
  EXPECT_EQ((std::vector<std::string>{
                "vpsBindPrivateIP is not an IPv4 or IPv6 address: backend.internal",
                "vpsBindPrivateIP is not an IPv4 or IPv6 address: 10.8.8.8 parent 443 0 "
                "no-query login=PASSTHRU",
                "vpsBindPrivateIP is empty: "}),
            out.skipped);
}

}  // namespace

}  // namespace proxy
