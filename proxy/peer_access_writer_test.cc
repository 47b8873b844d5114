#include "proxy/peer_access_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "os/system/code_page.h"
#include "testing/recording_reporter.h"

namespace proxy {

namespace {

using testutil::RecordingReporter;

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
    // Plain char may be signed; without the cast a byte above 0x7F would be negative, pass the
    // ASCII test and be widened to a wrong unit.
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      wide += static_cast<char16_t>(c);
      ++i;
    } else {
      // The two following bytes are read without a bounds check, so the input must end on a whole
      // sequence. Example: 0xEF 0xBD 0x90 gives 0xF000 | 0xF40 | 0x10 = 0xFF50.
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
  // Null stands for a result without the id column; an empty string stands for a column that is
  // there but holds no number. The two give different BindingId states.
  const char* id = nullptr;
};

// The domains reach the writer as the embedded client hands them over, as
// UTF-8, or `as_wide`, as the ODBC client does.
Output WriteRows(const std::vector<Row>& rows, bool as_wide = false) {
  StringSink records, domains;
  RecordingReporter skips;
  PeerAccessWriter writer(records, domains, skips);
  for (const Row& row : rows) {
    const std::u16string wide = Wide(row.domain);
    Binding binding{row.address, "", wide, row.id ? ParseBindingId(row.id) : BindingId()};
    if (!as_wide) {
      binding.domain_wide = std::u16string_view();
      binding.domain_utf8 = row.domain;
      binding.domain_is_utf8 = true;
    }
    writer.Add(binding);
  }
  writer.Finish();
  return {records.text(), domains.text(), skips.lines};
}

// Rows without an id column.
Output Write(const std::vector<std::pair<std::string, std::string>>& rows) {
  std::vector<Row> plain;
  // The id stays null, so every binding carries kNoColumn and row order alone settles who keeps a
  // name.
  for (const auto& row : rows) plain.push_back({row.first, row.second});
  return WriteRows(plain);
}

// The record list of a few peers, each a Block: every peer's cache_peer
// line first, then each peer's ACLs (short enough here for one line each)
// and its access line.
struct PeerBlock {
  std::string address, id;
  std::vector<std::string> own, exceptions;
};
struct Blocks {
  std::vector<PeerBlock> peers;

  operator std::string() const {  // NOLINT: read as the text it stands for
    std::string out;
    for (const PeerBlock& p : peers) {
      out += "cache_peer " + p.address +
             " parent 80 0 originserver no-digest no-netdb-exchange name=hc_" + p.id + "\r\n";
    }
    for (const PeerBlock& p : peers) {
      auto acl = [&](const char* prefix, const std::vector<std::string>& values) {
        if (values.empty()) return;
        out += "acl " + std::string(prefix) + p.id + " dstdomain -n";
        for (const std::string& v : values) out += " " + v;
        out += "\r\n";
      };
      acl("hcd_", p.own);
      acl("hcx_", p.exceptions);
      out += "cache_peer_access hc_" + p.id + " allow hcd_" + p.id;
      if (!p.exceptions.empty()) out += " !hcx_" + p.id;
      out += "\r\n";
    }
    return out;
  }
};
Blocks operator+(Blocks a, const Blocks& b) {
  a.peers.insert(a.peers.end(), b.peers.begin(), b.peers.end());
  return a;
}
bool operator==(const Blocks& a, const std::string& b) { return std::string(a) == b; }
void PrintTo(const Blocks& blocks, std::ostream* os) {
  *os << ::testing::PrintToString(std::string(blocks));
}

Blocks Block(const std::string& address, const std::string& id, const std::vector<std::string>& own,
             const std::vector<std::string>& exceptions = {}) {
  return {{{address, id, own, exceptions}}};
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
  // domain.list in the proxy's order (names compared from their end), all
  // peers' together.
  EXPECT_EQ("a1.test\r\nb1.test\r\na2.test\r\nc.test\r\nd.test\r\n", out.domains);
  EXPECT_EQ(2u, out.skipped.size());
}

// The wildcard arrives after names it covers and still removes them, so a value cannot be final
// when its row is added. "ALPHA.test." differs only in case and a trailing dot and counts as
// alpha.test. Repeats and covered values on one peer lose no binding, hence no reports.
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
       Block("10.0.0.7", "10_0_0_7", {"alpha.test", "beta.alpha.test"}) +
           Block("10.0.0.5", "10_0_0_5", {".alpha.test"}, {"alpha.test", "beta.alpha.test"}),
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
    // A writer that kept the view instead of a copy would report a row of '#' for the rows still
    // held back.
    wide.assign(wide.size(), u'#');  // the caller's room is reused
  }
  writer.Flush();
  EXPECT_EQ((std::vector<std::string>{"vpsBindDomain is already bound to peer 10.0.0.5: a.test",
                                      "vpsBindDomain holds a blank: b c",
                                      "vpsBindDomain is already bound to peer 10.0.0.5: a.test"}),
            skips.lines);
  // A second Flush with no row in between must not repeat a report.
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
  // The domain list is left out of this table; CrossPeerBindings compares it.
  for (const Case& c : cases) {
    Output out = WriteRows(c.rows);
    EXPECT_EQ(c.records, out.records) << c.name;
    EXPECT_EQ(c.skipped, out.skipped) << c.name;
  }
}

// An acl line holds as many values as fit in 2,048 bytes with its end, in
// row order, and a value never spans two lines; the access line follows.
TEST(PeerAccessWriterTest, AclLinesHoldTheValuesThatFit) {
  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> values;
  for (int i = 0; i < 120; ++i) {
    // Names of 20 to 70 bytes (labels of at most 57), so that lines end at
    // different places.
    std::string name =
        "n" + std::to_string(i) + "." + std::string(8 + (i * 37) % 50, 'a') + ".test";
    rows.push_back({"10.0.0.5", (i % 5 == 0 ? "*." : "") + name});
    values.push_back((i % 5 == 0 ? "." : "") + name);
  }
  const Output out = Write(rows);
  const std::string head = "acl hcd_10_0_0_5 dstdomain -n";
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < out.records.size(); at = end + 2) {
    end = out.records.find("\r\n", at);
    ASSERT_NE(std::string::npos, end);
    lines.push_back(out.records.substr(at, end - at));
  }
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ("cache_peer_access hc_10_0_0_5 allow hcd_10_0_0_5", lines.back());
  std::vector<std::vector<std::string>> line_values;
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    ASSERT_EQ(0u, line.compare(0, head.size(), head)) << line;
    EXPECT_LE(line.size() + 2, 2048u);
    line_values.emplace_back();
    for (size_t at = head.size(); at < line.size();) {
      ASSERT_EQ(' ', line[at]);
      const size_t end = std::min(line.find(' ', at + 1), line.size());
      line_values.back().push_back(line.substr(at + 1, end - at - 1));
      at = end;
    }
  }
  std::vector<std::string> written;
  for (size_t i = 0; i < line_values.size(); ++i) {
    written.insert(written.end(), line_values[i].begin(), line_values[i].end());
    // Full: the next line's first value, with its blank and its dot (or
    // room for one), would not have fitted.
    if (i + 1 < line_values.size()) {
      const std::string& value = line_values[i + 1][0];
      const size_t name = value.size() - (value[0] == '.' ? 1 : 0);
      EXPECT_GT(lines[i + 1].size() + 2 + name + 2, 2048u) << lines[i + 1];
    }
  }
  std::sort(values.begin(), values.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(values, written);
}

// The order in which the proxy sorts a dstdomain ACL: names compared from
// their last byte, '.' before any other byte, a name before the longer ones
// that end with it.
std::string ProxyKey(std::string value) {
  if (!value.empty() && value[0] == '.') value.erase(0, 1);
  std::reverse(value.begin(), value.end());
  for (char& c : value) c = c == '.' ? '\x01' : c;
  return value;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t at = 0, end; at < text.size(); at = end + 2) {
    end = text.find("\r\n", at);
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}

// The values of an ACL and the names of domain.list come in runs of the
// proxy's order (its splay trees are then cheap to build, and stay shallow),
// the runs in an order of their own; a short list is one run. Where runs
// begin depends on the names, so a name added moves only the names near it.
TEST(PeerAccessWriterTest, ValuesComeInRunsOfTheProxysOrder) {
  const std::string tail = "with-a-suffix-longer-than-thirty-two.test";
  const Output alike = Write({{"10.0.0.5", "c." + tail},
                              {"10.0.0.5", "ab." + tail},
                              {"10.0.0.5", tail},
                              {"10.0.0.5", "bb." + tail},
                              {"10.0.0.5", "*.x" + tail},
                              {"10.0.0.5", "x.n00.test"},
                              {"10.0.0.5", "n00.test"}});
  EXPECT_EQ(
      Block("10.0.0.5", "10_0_0_5",
            {"n00.test", "x.n00.test", tail, "ab." + tail, "bb." + tail, "c." + tail, ".x" + tail}),
      alike.records);

  std::vector<std::pair<std::string, std::string>> rows;
  std::vector<std::string> names;
  for (int i = 0; i < 600; ++i) {
    std::string name = "n" + std::to_string(i * 7919 % 1000) + (i % 3 ? ".test" : "." + tail);
    rows.push_back({"10.0.0.5", name});
    names.push_back(name);
  }
  const std::vector<std::string> listed = Lines(Write(rows).domains);
  std::vector<std::string> sorted_listed = listed, sorted_names = names;
  std::sort(sorted_listed.begin(), sorted_listed.end());
  std::sort(sorted_names.begin(), sorted_names.end());
  ASSERT_EQ(sorted_names, sorted_listed);
  // Mostly in order (runs of 8 to 64), but not wholly: the proxy would build
  // a tree as deep as the list.
  size_t descents = 0;
  for (size_t i = 1; i < listed.size(); ++i) {
    descents += ProxyKey(listed[i]) < ProxyKey(listed[i - 1]) ? 1 : 0;
  }
  EXPECT_GE(descents, listed.size() / 64 - 1);
  EXPECT_LE(descents, listed.size() / 8);
  // The order is the names' own, whatever the order of the rows.
  std::reverse(rows.begin(), rows.end());
  EXPECT_EQ(listed, Lines(Write(rows).domains));
  std::reverse(rows.begin(), rows.end());

  // One name more, early in the proxy's order: the others keep their
  // neighbours but for a run or two (runs of a fixed length would all
  // shift by one name after it).
  rows.push_back({"10.0.0.5", "n5000.test"});
  std::vector<std::string> grown = Lines(Write(rows).domains);
  grown.erase(std::find(grown.begin(), grown.end(), "n5000.test"));
  std::set<std::pair<std::string, std::string>> neighbours;
  for (size_t i = 1; i < grown.size(); ++i) neighbours.insert({grown[i - 1], grown[i]});
  size_t parted = 0;
  for (size_t i = 1; i < listed.size(); ++i) {
    parted += neighbours.count({listed[i - 1], listed[i]}) == 0 ? 1 : 0;
  }
  EXPECT_LE(parted, 6u);
}

// The embedded client hands the names over as UTF-8, which plain names are
// checked in as they come; every other text is widened first. Either way a
// row gives what it gives as the UTF-16 the ODBC client hands over.
TEST(PeerAccessWriterTest, Utf8RowsWriteWhatWideRowsWrite) {
  const std::vector<Row> rows = {
      {"10.0.0.1", "plain.test", "1"},        {"10.0.0.1", " Upper.TEST. ", "2"},
      {"10.0.0.2", "*.wild.test", "3"},       {"10.0.0.2", ".dot.test", "4"},
      {"10.0.0.3", "\u4E2D\u6587.test", "5"}, {"10.0.0.3", "\uFF41.wild.test", "6"},
      {"10.0.0.3", "xn--fiqs8s.test", "7"},   {"10.0.0.4", "plain.test", "0"},
      {"10.0.0.4", "bad name.test", "8"},     {"10.0.0.4", std::string("nul\0.test", 9), "9"},
      {"10.0.0.4", "-lead.test", "10"},       {"10.0.0.5", "", "11"},
      {"10.0.0.5", "xn--zz.test", "12"},
  };
  const Output utf8 = WriteRows(rows), wide = WriteRows(rows, true);
  EXPECT_EQ(wide.records, utf8.records);
  EXPECT_EQ(wide.domains, utf8.domains);
  EXPECT_EQ(wide.skipped, utf8.skipped);
  EXPECT_EQ(6u, utf8.skipped.size());
}

// The second address starts with a valid literal, but it is refused whole and not cut at the
// blank; otherwise the rest would land in the cache_peer line as extra options. A refused row does
// not stop the ones after it.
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
