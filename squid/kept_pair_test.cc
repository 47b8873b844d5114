// The kept pair: what is kept is put back byte for byte, and a file that is
// not a whole kept pair is never taken for one.
#include "squid/kept_pair.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testing/scratch_dir.h"

namespace proxy {
namespace {

TEST(KeptPairTest, KeptAndPutBackByteForByte) {
  testutil::TempDir dir;
  const std::string config = dir.Path("squid.conf"), list = dir.Path("domain.list");
  const std::string kept = dir.Path(".kept");
  std::string error;
  KeptPair pair;
  EXPECT_EQ(KeptPairRead::kNone, ReadKeptPair(kept, &pair, &error));
  EXPECT_FALSE(KeepPair(kept, config, list, "then", &error)) << "no squid.conf, no pair";
  EXPECT_FALSE(KeptPairExists(kept));

  const std::string config_bytes = std::string("cache_peer a\r\n\0\xff", 16) + "\n";
  dir.Write("squid.conf", config_bytes);
  dir.Write("domain.list", "a.test\r\n");
  ASSERT_TRUE(KeepPair(kept, config, list, "the run of then", &error)) << error;
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error)) << error;
  EXPECT_EQ("the run of then", pair.when);
  EXPECT_TRUE(PairInPlace(pair, config, list));

  dir.Write("squid.conf", "new\n");
  dir.Write("domain.list", "b.test\r\n");
  EXPECT_FALSE(PairInPlace(pair, config, list));
  ASSERT_TRUE(PutBackPair(pair, config, list, &error)) << error;
  EXPECT_EQ(config_bytes, dir.Read("squid.conf"));
  EXPECT_EQ("a.test\r\n", dir.Read("domain.list"));

  // A pair kept without a domain.list puts none back.
  ASSERT_TRUE(PutBackPair({"x", "c\n", "", false}, config, list, &error)) << error;
  EXPECT_FALSE(dir.Exists("domain.list"));
  ASSERT_TRUE(KeepPair(kept, config, list, "later", &error)) << error;
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error));
  EXPECT_FALSE(pair.has_domain_list);
  EXPECT_TRUE(PairInPlace(pair, config, list));
}

TEST(KeptPairTest, OnlyAWholeKeptPairIsRead) {
  testutil::TempDir dir;
  const std::string kept = dir.Path(".kept");
  const std::string whole =
      "hostcfg kept pair 1\nwhen: then\nsquid.conf: 3\ndomain.list: 2\n\nabcde";
  const std::string bad[] = {
      whole.substr(0, whole.size() - 1),         // cut short
      whole + "f",                               // longer than it says
      "hostcfg kept pair 2" + whole.substr(19),  // another format
      "when: then\nsquid.conf: 3\ndomain.list: 2\n\nabcde",
      "hostcfg kept pair 1\nwhen: then\nsquid.conf: x\ndomain.list: 2\n\nabcde",
      "",
  };
  KeptPair pair;
  std::string error;
  dir.Write(".kept", whole);
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error)) << error;
  EXPECT_EQ("abc", pair.config);
  EXPECT_EQ("de", pair.domain_list);
  for (const std::string& text : bad) {
    dir.Write(".kept", text);
    EXPECT_EQ(KeptPairRead::kUnreadable, ReadKeptPair(kept, &pair, &error)) << text;
  }
}

// The hosts_file form keeps domain.hosts beside the pair (the second
// version), puts it back, and removes it when the pair had none; a pair of
// the first version leaves it alone.
TEST(KeptPairTest, DomainHostsIsKeptAndPutBackWithThePair) {
  testutil::TempDir dir;
  const std::string config = dir.Path("squid.conf"), list = dir.Path("domain.list");
  const std::string hosts = dir.Path("domain.hosts"), kept = dir.Path(".kept");
  std::string error;
  dir.Write("squid.conf", "hosts_file x\r\n");
  dir.Write("domain.list", "a.test\r\n");
  dir.Write("domain.hosts", "10.0.0.5 a.test\n");
  ASSERT_TRUE(KeepPair(kept, config, list, "then", &error, hosts)) << error;
  EXPECT_EQ(0u, dir.Read(".kept").find("hostcfg kept pair 2\n"));
  KeptPair pair;
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error)) << error;
  EXPECT_TRUE(pair.hosts_kept && pair.has_hosts);
  EXPECT_EQ("10.0.0.5 a.test\n", pair.hosts);
  EXPECT_EQ("a.test\r\n", pair.domain_list);
  EXPECT_TRUE(PairInPlace(pair, config, list, hosts));

  // Only domain.hosts differs: the pair is not in place, and comes back.
  dir.Write("domain.hosts", "10.0.0.7 a.test\n");
  EXPECT_FALSE(PairInPlace(pair, config, list, hosts));
  ASSERT_TRUE(PutBackPair(pair, config, list, &error, hosts)) << error;
  EXPECT_EQ("10.0.0.5 a.test\n", dir.Read("domain.hosts"));
  EXPECT_TRUE(PairInPlace(pair, config, list, hosts));

  // Kept without one: put back, there is none.
  ASSERT_EQ(0, std::remove(hosts.c_str()));
  ASSERT_TRUE(KeepPair(kept, config, list, "later", &error, hosts)) << error;
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error)) << error;
  EXPECT_TRUE(pair.hosts_kept);
  EXPECT_FALSE(pair.has_hosts);
  dir.Write("domain.hosts", "10.0.0.7 a.test\n");
  EXPECT_FALSE(PairInPlace(pair, config, list, hosts));
  ASSERT_TRUE(PutBackPair(pair, config, list, &error, hosts)) << error;
  EXPECT_FALSE(dir.Exists("domain.hosts"));

  // The first version knows nothing of domain.hosts: it stays as it is.
  dir.Write("domain.hosts", "10.0.0.7 a.test\n");
  ASSERT_TRUE(KeepPair(kept, config, list, "before", &error)) << error;
  EXPECT_EQ(0u, dir.Read(".kept").find("hostcfg kept pair 1\n"));
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error)) << error;
  EXPECT_FALSE(pair.hosts_kept);
  dir.Write("squid.conf", "other\r\n");
  ASSERT_TRUE(PutBackPair(pair, config, list, &error, hosts)) << error;
  EXPECT_EQ("hosts_file x\r\n", dir.Read("squid.conf"));
  EXPECT_EQ("10.0.0.7 a.test\n", dir.Read("domain.hosts"));
  EXPECT_TRUE(PairInPlace(pair, config, list, hosts));

  // A second-version file cut short, or longer than it says, is no pair.
  const std::string whole =
      "hostcfg kept pair 2\nwhen: w\nsquid.conf: 1\ndomain.list: none\ndomain.hosts: 2\n\nabc";
  dir.Write(".kept", whole);
  ASSERT_EQ(KeptPairRead::kOk, ReadKeptPair(kept, &pair, &error)) << error;
  EXPECT_EQ("a", pair.config);
  EXPECT_EQ("bc", pair.hosts);
  for (const std::string& text : {whole + "d", whole.substr(0, whole.size() - 1)}) {
    dir.Write(".kept", text);
    EXPECT_EQ(KeptPairRead::kUnreadable, ReadKeptPair(kept, &pair, &error)) << text;
  }
}

}  // namespace
}  // namespace proxy
