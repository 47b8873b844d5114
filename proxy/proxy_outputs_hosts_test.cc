// The hosts_file form's third output, domain.hosts, beside the pair: staged,
// compared, put in place and dropped with the other two.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "proxy/proxy_outputs.h"
#include "testing/scratch_dir.h"

namespace proxy {

namespace {

constexpr char kPlaceholder[] = "${recordliststr}";

const std::vector<std::string> kThree = {"domain.hosts", "domain.list", "squid.conf"};

struct Texts {
  std::string records, domains, hosts;
};

ProxyOutputs::Result WriteOnce(const testutil::TempDir& dir, const Texts& run,
                               const ProxyOutputs::CommitPlan& plan,
                               ProxyOutputs* outputs = nullptr) {
  ProxyOutputs own(dir.Path("squid.conf"), dir.Path("domain.list"), dir.Path("domain.hosts"));
  if (outputs == nullptr) outputs = &own;
  EXPECT_EQ(ProxyOutputs::kOk, outputs->Begin("[${recordliststr}]", kPlaceholder));
  outputs->records().Append(run.records);
  outputs->domains().Append(run.domains);
  outputs->hosts().Append(run.hosts);
  return outputs->Commit(plan);
}

TEST(ProxyOutputsHostsTest, AChangeOfAnyOfTheThreeIsPutInPlace) {
  testutil::TempDir dir;
  int checks = 0;
  ProxyOutputs::CommitPlan plan;
  plan.check = [&](const base::StagedFile&) { return ++checks, true; };
  const Texts first{"r", "a.test\r\n", "10.0.0.5 a.test\n"};
  ASSERT_EQ(ProxyOutputs::kOk, WriteOnce(dir, first, plan));
  EXPECT_EQ("[r]", dir.Read("squid.conf"));
  EXPECT_EQ("10.0.0.5 a.test\n", dir.Read("domain.hosts"));
  EXPECT_EQ(kThree, dir.Names());

  ASSERT_EQ(ProxyOutputs::kUnchanged, WriteOnce(dir, first, plan));
  EXPECT_EQ(1, checks);

  // A name moved from one address to another changes domain.hosts alone:
  // it is still a change, checked and put in place.
  ProxyOutputs outputs(dir.Path("squid.conf"), dir.Path("domain.list"), dir.Path("domain.hosts"));
  ASSERT_EQ(ProxyOutputs::kOk,
            WriteOnce(dir, {"r", "a.test\r\n", "10.0.0.7 a.test\n"}, plan, &outputs));
  EXPECT_EQ(2, checks);
  EXPECT_TRUE(outputs.hosts_changed());
  EXPECT_FALSE(outputs.config_changed());
  EXPECT_FALSE(outputs.domain_list_changed());
  EXPECT_EQ("10.0.0.7 a.test\n", dir.Read("domain.hosts"));
  EXPECT_EQ(kThree, dir.Names());
}

TEST(ProxyOutputsHostsTest, NothingIsReplacedWhenAnyStepFails) {
  testutil::TempDir dir;
  dir.Write("squid.conf", "old squid.conf");
  dir.Write("domain.list", "old domain.list");
  dir.Write("domain.hosts", "old domain.hosts");
  auto unchanged = [&] {
    EXPECT_EQ("old squid.conf", dir.Read("squid.conf"));
    EXPECT_EQ("old domain.list", dir.Read("domain.list"));
    EXPECT_EQ("old domain.hosts", dir.Read("domain.hosts"));
    EXPECT_EQ(kThree, dir.Names());
  };
  const Texts run{"r", "a.test\r\n", "10.0.0.5 a.test\n"};
  ProxyOutputs::CommitPlan plan;
  plan.check = [](const base::StagedFile&) { return false; };
  EXPECT_EQ(ProxyOutputs::kCheckRefused, WriteOnce(dir, run, plan));
  unchanged();

  plan.check = nullptr;
  plan.max_shrink_percent = 0;
  EXPECT_EQ(ProxyOutputs::kShrinkRefused, WriteOnce(dir, run, plan));
  unchanged();

  // A dry run stages all three, shows them and renames none.
  plan.max_shrink_percent = 100;
  plan.dry_run = true;
  {
    ProxyOutputs outputs(dir.Path("squid.conf"), dir.Path("domain.list"), dir.Path("domain.hosts"));
    ASSERT_EQ(ProxyOutputs::kOk, WriteOnce(dir, run, plan, &outputs));
    EXPECT_TRUE(outputs.hosts_changed());
    EXPECT_EQ("10.0.0.5 a.test\n", testutil::ReadFile(outputs.staged_hosts().staged_path()));
  }
  unchanged();

  // Without the rows' end (no Commit), nothing either.
  {
    ProxyOutputs outputs(dir.Path("squid.conf"), dir.Path("domain.list"), dir.Path("domain.hosts"));
    ASSERT_EQ(ProxyOutputs::kOk, outputs.Begin("${recordliststr}", kPlaceholder));
    outputs.hosts().Append("10.0.0.5 b.test\n");
  }
  unchanged();
}

// squid.conf names domain.hosts: when it cannot be staged, nothing is to be
// written at all (not even squid.conf, as domain.list would allow).
TEST(ProxyOutputsHostsTest, ADomainHostsThatCannotBeStagedStopsTheRun) {
  testutil::TempDir dir;
  dir.Write("squid.conf", "old");
  ASSERT_EQ(0, mkdir(dir.Path("domain.hosts").c_str(), 0755));
  ProxyOutputs outputs(dir.Path("squid.conf"), dir.Path("domain.list"), dir.Path("domain.hosts"));
  EXPECT_EQ(ProxyOutputs::kHostsFailed, outputs.Begin("${recordliststr}", kPlaceholder));
  EXPECT_FALSE(outputs.error().empty());
  EXPECT_EQ(ProxyOutputs::kConfigFailed, outputs.Commit());
  EXPECT_EQ("old", dir.Read("squid.conf"));
  EXPECT_EQ((std::vector<std::string>{"domain.hosts", "squid.conf"}), dir.Names());
}

}  // namespace

}  // namespace proxy
