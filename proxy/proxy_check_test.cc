/*
 * Pins down how a proxy's parse report is turned into one refusal line, and how the helper
 * programs' results become a verdict with a reason. The report cases feed fixed text straight to
 * the scanner, so they start no process. The other tests run real commands: a shell script written
 * to a scratch folder, and small system programs, with the reason compared word for word.
 * Rewording a reason in the code under test therefore breaks these tests.
 */
#include "proxy/proxy_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/scratch_dir.h"

namespace proxy {

namespace {

TEST(FirstRefusalTest, FindsTheFirstRefusalAndIgnoresTheDirectiveEcho) {
  struct Case {
    const char* name;
    const char* report;
    // Expected line without its time stamp or line ending; empty when the report must pass.
    const char* refusal;
  } cases[] = {
      {"clean parse",
       "2026/12/21 11:36:02| Processing Configuration File: a.conf (depth 0)\n"
       "2026/12/21 11:36:02| Processing: acl hcd_1 dstdomain unrecognized.example\n"
       "2026/12/21 11:36:02| Processing: acl hcd_1 dstdomain error.example\n"
       "2026/12/21 11:36:02| Initializing https:// proxy context\n",
       ""},
      {"obsolete directive",
       "2026/12/21 11:36:03| Processing: cache_peer_domain 10.0.0.5 a.test\n"
       "2026/12/21 11:36:03| ERROR: Directive 'cache_peer_domain' is obsolete.\n"
       "2026/12/21 11:36:03| b.conf(2): unrecognized: 'bogus'\n",
       "ERROR: Directive 'cache_peer_domain' is obsolete."},
      {"unknown directive", "2026/12/21 11:36:03| b.conf(2): unrecognized: 'bogus'\r\n",
       "b.conf(2): unrecognized: 'bogus'"},
      {"fatal without a stamp", "FATAL: Bungled b.conf line 3: acl x\n",
       "FATAL: Bungled b.conf line 3: acl x"},
      {"rule for an unknown peer",
       "2026/12/21 11:36:03| ERROR: cache_peer_access: No cache_peer 'hc_x'\n",
       "ERROR: cache_peer_access: No cache_peer 'hc_x'"},
      {"overlap warning",
       "2026/12/21 11:36:03| WARNING: 'a.test' is a subdomain of '.a.test'\n"
       "2026/12/21 11:36:03| WARNING: You should remove 'a.test' from the ACL named 'x'\n",
       "WARNING: 'a.test' is a subdomain of '.a.test'"},
      {"empty ACL", "2026/12/21 11:36:03| Warning: empty ACL: acl x dstdomain \"/none\"\n",
       "Warning: empty ACL: acl x dstdomain \"/none\""},
      {"upgrade notice", "2026/12/21 11:36:03| UPGRADE: x is deprecated\n",
       "UPGRADE: x is deprecated"},
  };
  for (const Case& c : cases) {
    // Compares the text, not the pointers, since FirstRefusal gives a std::string.
    EXPECT_EQ(c.refusal, FirstRefusal(c.report)) << c.name;
  }
}

// A stand-in for the proxy's parse: the script gets the same arguments and
// prints what the test wants. Real parses are tested with the real proxy in
// the whole-program tests; this one shows a report too large to hold.
#ifndef _WIN32  // helper commands are not run on Windows
TEST(CheckProxyConfigTest, ARefusalAfterMegabytesOfEchoIsFound) {
  testutil::TempDir dir;
  // At about 65 bytes a line, 40000 lines put some 2.6 MB before the refusal. The last echo leaves
  // status 0, so only the text can fail the check; other arguments end the script with 9.
  const std::string script = dir.Write(
      "fake-squid",
      "#!/bin/sh\n"
      "[ \"$1 $2 $3\" = \"-k parse -f\" ] || exit 9\n"
      "i=0; while [ $i -lt 40000 ]; do\n"
      "  echo \"2026/12/21 11:36:02| Processing: acl hcd_1 dstdomain a$i.test\"; i=$((i+1))\n"
      "done\n"
      "echo \"2026/12/21 11:36:03| $4(7): unrecognized: 'x'\"\n");
  // The script is started by its path, so it needs the execute bit.
  chmod(script.c_str(), 0755);
  base::StagedFile staged;
  std::string error, why;
  ASSERT_TRUE(staged.Open(dir.Path("squid.conf"), &error)) << error;
  staged.Write("x\n");
  ASSERT_TRUE(staged.Finish(&error));
  EXPECT_FALSE(CheckProxyConfig(script, staged, "./squid.conf", &why));
  // The script printed the file name it was given as $4; the reason must show the output path in
  // its place.
  EXPECT_EQ("./squid.conf(7): unrecognized: 'x'", why);
}
#endif

#ifndef _WIN32  // helper commands are not run on Windows
TEST(ProxyReloadTest, OutcomesOtherThanSuccessSayWhat) {
  std::string why;
  EXPECT_TRUE(RunProxyReload("/bin/true", &why));
  EXPECT_FALSE(RunProxyReload("/bin/false", &why));
  EXPECT_EQ("\"/bin/false\" exited with status 1", why);
  // A program that cannot be started gives the system's error instead of an exit status, and the
  // whole command is quoted, arguments included.
  EXPECT_FALSE(RunProxyReload("/nonexistent/squid -k reconfigure", &why));
  EXPECT_EQ("cannot run \"/nonexistent/squid -k reconfigure\": No such file or directory", why);
  // An empty command has no word to run; only the failure is checked here, not its wording.
  EXPECT_FALSE(RunProxyReload("", &why));
}
#endif

}  // namespace

}  // namespace proxy
