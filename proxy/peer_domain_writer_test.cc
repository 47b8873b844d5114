#include "proxy/peer_domain_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

namespace proxy {

namespace {

class NoSkips final : public SkipReporter {
 public:
  void Skipped(const SkippedRow&) override {}
};

// A peer line for each address the first time it is met, whatever the order
// of the rows (sorted, sorted with a step back, or none), and none for the
// empty address: checked against a plain set on random rows.
TEST(PeerDomainWriterTest, EachAddressIsDeclaredOnce) {
  const char* addresses[] = {"",         "10.0.0.1", "10.0.0.10", "10.0.0.2",
                             "10.0.0.9", "fd00::1",  " 10.0.0.2"};
  std::mt19937 random(11);
  for (int round = 0; round < 300; ++round) {
    std::vector<std::string> rows;
    const int count = 1 + static_cast<int>(random() % 30);
    for (int i = 0; i < count; ++i) rows.push_back(addresses[random() % 7]);
    if (round % 3 != 0) std::sort(rows.begin(), rows.end());
    if (round % 3 == 1 && rows.size() > 2) std::swap(rows[0], rows[rows.size() / 2]);

    StringSink records, domains;
    NoSkips skips;
    PeerDomainWriter writer(records, domains, skips);
    std::string expected;
    std::set<std::string> declared = {""};
    for (const std::string& row : rows) {
      writer.Add({row, "a.test", u"", BindingId()});
      std::string address = row;
      while (!address.empty() && address.front() == ' ') address.erase(0, 1);
      if (declared.insert(address).second) {
        expected += "cache_peer " + address + " parent 80 0 originserver no-netdb-exchange\r\n";
      }
      expected += "cache_peer_domain " + address + " a.test\r\n";
    }
    ASSERT_EQ(expected, records.text()) << "round " << round;
    EXPECT_EQ(declared.size() - 1, writer.peers());
  }
}

}  // namespace

}  // namespace proxy
