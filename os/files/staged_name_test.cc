// Staged names on both platforms: what the tool makes is always recognised,
// and nothing an operator keeps beside an output ever is.
#include "os/files/staged_name.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(StagedNameTest, MadeNamesAreRecognisedAsTheirOutputsOnly) {
  unsigned char entropy[kStagedRandomLength];
  for (int round = 0; round < 256; ++round) {
    for (size_t i = 0; i < kStagedRandomLength; ++i) {
      entropy[i] = static_cast<unsigned char>(round * 7 + i * 31);
    }
    const std::string name = StagedName("squid.conf", entropy);
    ASSERT_TRUE(IsStagedNameOf(name, "squid.conf", false)) << name;
    EXPECT_FALSE(IsStagedNameOf(name, "domain.list", false)) << name;
    EXPECT_EQ(0u, name.find(".hostcfg-squid.conf.")) << name;
    EXPECT_NE("conf", name.substr(name.size() - 4)) << "never read by an include of *.conf";
  }
}

TEST(StagedNameTest, LookAlikesAreNotStagedNames) {
  for (const char* name : {
           ".squid.conf.backup",  // what the sweep took before
           ".squid.conf.Ab12Cd",  // an older version's staged name
           ".domain.list.201231",
           ".squid.conf.swp",
           "squid.conf",
           ".hostcfg.lock",
           ".hostcfg.reload-pending",
           ".hostcfg-squid.conf",
           ".hostcfg-squid.conf.",
           ".hostcfg-squid.conf.k3vz0q8m2d7",    // one letter short
           ".hostcfg-squid.conf.k3vz0q8m2d7ab",  // one too many
           ".hostcfg-squid.conf.K3VZ0Q8M2D7A",   // upper case is never made
           ".hostcfg-squid.conf.k3vz0q8m2d-a",
           ".hostcfg-squid.conf.k3vz0q8m2d7a.swp",
           ".hostcfg-squid.confXk3vz0q8m2d7a",
           "hostcfg-squid.conf.k3vz0q8m2d7a",
           ".hostcfg-domain.list.k3vz0q8m2d7a",
       }) {
    EXPECT_FALSE(IsStagedNameOf(name, "squid.conf", false)) << name;
    EXPECT_FALSE(IsStagedNameOf(name, "squid.conf", true)) << name;
  }
  EXPECT_TRUE(IsStagedNameOf(".hostcfg-squid.conf.k3vz0q8m2d7a", "squid.conf", false));
  // Windows names match without regard to case; the random part is made in
  // lower case only.
  EXPECT_FALSE(IsStagedNameOf(".HOSTCFG-IISFILTER.cfg.k3vz0q8m2d7a", "IISFILTER.CFG", false));
  EXPECT_TRUE(IsStagedNameOf(".HOSTCFG-IISFILTER.cfg.k3vz0q8m2d7a", "IISFILTER.CFG", true));
}

}  // namespace
}  // namespace base
