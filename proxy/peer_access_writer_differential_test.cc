// PeerAccessWriter against the writer it replaced (testing/), on random sets
// of bindings drawn from a few labels and peers, so that names nest, repeat,
// meet on several peers and differ only in spelling: every record line, the
// domain list and every skipped row, in order, must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "proxy/peer_access_writer.h"
#include "testing/legacy_peer_access_writer.h"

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
      ASSERT_EQ(expected.records, actual.records) << "seed " << seed << (ids ? " with ids" : "");
      ASSERT_EQ(expected.domains, actual.domains) << "seed " << seed << (ids ? " with ids" : "");
      ASSERT_EQ(expected.skipped, actual.skipped) << "seed " << seed << (ids ? " with ids" : "");
    }
  }
}

// Outputs of several times the writer's 64 KiB pieces, with a block that
// spans pieces, under IPv4 and IPv6 peers: every piece is handed on whole.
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
    EXPECT_EQ(expected.records, actual.records);
    EXPECT_EQ(expected.domains, actual.domains);
    EXPECT_EQ(expected.skipped, actual.skipped);
  }
}

}  // namespace

}  // namespace proxy
