/*
 * Feeds made-up and recorded proxy reports through the configuration check, compares the one-line
 * verdicts, and runs small commands to see how a reload's outcome is told. FirstRefusal gets its
 * reports as text, while the CheckProxyConfig tests go the whole way: a shell script plays the
 * proxy, a squid.conf is staged, and the check runs the script on it. The script's output and exit
 * status decide the verdict, so the staged bytes do not matter. The recorded cases rely on a
 * status table and report files whose inputs and version order must agree with the tables here.
 */
#include "squid/proxy_check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>

#include "testing/scratch_dir.h"

namespace proxy {

namespace {

// In the clean report "unrecognized.example" holds a refusal pattern and passes only because its
// line starts with the "Processing: " echo. The obsolete directive case has two refusals, of which
// the earlier one must come back. Matching folds case, but the line is returned in its own
// spelling, without time stamp or carriage return.
TEST(FirstRefusalTest, FindsTheFirstRefusalAndIgnoresTheDirectiveEcho) {
  struct Case {
    const char* name;
    const char* report;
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
      {"a pattern in another case",
       "2026/12/21 11:36:03| wArNiNg: Empty Acl: acl x dstdomain \"/none\"\n",
       "wArNiNg: Empty Acl: acl x dstdomain \"/none\""},
      {"upgrade notice", "2026/12/21 11:36:03| UPGRADE: x is deprecated\n",
       "UPGRADE: x is deprecated"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.refusal, FirstRefusal(c.report)) << c.name;
  }
}

// A stand-in for the proxy's parse: the script gets the same arguments and
// prints what the test wants. Real parses are tested with the real proxy in
// the whole-program tests; this one shows a report too large to hold.
#ifndef _WIN32  // helper commands are not run on Windows
TEST(CheckProxyConfigTest, ARefusalAfterMegabytesOfEchoIsFound) {
  testutil::TempDir dir;
  // The check passes -k, parse, -f and the file, so $4 is the path of the staged squid.conf; other
  // arguments end the script with status 9. The 40000 echo lines of about 65 bytes make some 2.6
  // MB before the one refusal. The script then ends with status 0, so only the text can fail the
  // check.
  const std::string script = dir.Write(
      "fake-squid",
      "#!/bin/sh\n"
      "[ \"$1 $2 $3\" = \"-k parse -f\" ] || exit 9\n"
      "i=0; while [ $i -lt 40000 ]; do\n"
      "  echo \"2026/12/21 11:36:02| Processing: acl hcd_1 dstdomain a$i.test\"; i=$((i+1))\n"
      "done\n"
      "echo \"2026/12/21 11:36:03| $4(7): unrecognized: 'x'\"\n");
  // The check starts the script as a program of its own, which needs the execute bit.
  chmod(script.c_str(), 0755);
  base::StagedFile staged;
  std::string error, why;
  ASSERT_TRUE(staged.Open(dir.Path("squid.conf"), &error)) << error;
  // The script does not open the staged file, so any content will do.
  staged.Write("x\n");
  ASSERT_TRUE(staged.Finish(&error));
  EXPECT_FALSE(CheckProxyConfig(script, staged, "./squid.conf", &why));
  // The script printed the staged file's path here; the check cut the time stamp and put the
  // output's name in place of that path.
  EXPECT_EQ("./squid.conf(7): unrecognized: 'x'", why);
}
#endif

#ifndef _WIN32  // helper commands are not run on Windows
// What five releases of the proxy print for a set of inputs, and their exit
// status, recorded from real runs (squid/testdata/squid-reports). A stand-in
// replays each report, with the input's name put where the recorded run had
// it, and the check must read it as it would read the real program.
class RecordedReportsTest : public ::testing::Test {
 protected:
  // The order is shared by the columns of exit_status.txt and by the verdicts in the test below. A
  // further version needs a status in each row, a report for each input and a wider verdict array.
  static constexpr const char* kVersions[] = {"3.5.28", "4.17", "5.7", "6.14", "7.6"};

  static std::string Folder() {
    // The reports are read from the source tree, so the build has to define HOSTCFG_SOURCE_DIR as
    // its path.
    return std::string(HOSTCFG_SOURCE_DIR) + "/squid/testdata/squid-reports";
  }

  // input -> exit status of each version, in the order of kVersions.
  static std::map<std::string, std::vector<int>> Statuses() {
    std::map<std::string, std::vector<int>> statuses;
    // A file that cannot be opened gives an empty map, which the size comparison in the test then
    // catches.
    std::ifstream file(Folder() + "/exit_status.txt");
    std::string line;
    while (std::getline(file, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream words(line);
      std::string name;
      words >> name;
      // Reading stops at the end of the line or at the first word that is no number. A name
      // without any status gets no entry at all, and a name on two lines gets both sets in one
      // list.
      int status;
      while (words >> status) statuses[name].push_back(status);
    }
    return statuses;
  }

  // The check's verdict on the recorded run: empty when it passes, else why.
  std::string Verdict(const std::string& input, const char* version, int status) {
    const std::string report = Folder() + "/" + input + "." + version + ".out";
    // The shell turns \$ into a plain dollar sign, so sed looks for the literal text
    // "$SCRATCH/probe/<input>.conf" and puts the path from $4 there. Using | as the delimiter lets
    // both paths keep their slashes. Other names under $SCRATCH, such as empty.txt, stay as
    // recorded, and so does a bare "unknown256.conf". The exit line comes last, so the script ends
    // with the recorded status and not with sed's. Each call overwrites the script of the one
    // before.
    const std::string script =
        dir_.Write("squid", "#!/bin/sh\nsed \"s|\\$SCRATCH/probe/" + input + ".conf|$4|g\" '" +
                                report + "'\nexit " + std::to_string(status) + "\n");
    chmod(script.c_str(), 0755);
    base::StagedFile staged;
    std::string error, why;
    // A fatal ASSERT returns without a value and cannot be used in a function that returns a
    // string, so a failure here is noted and the run goes on.
    EXPECT_TRUE(staged.Open(dir_.Path("squid.conf"), &error)) << error;
    staged.Write("x\n");
    EXPECT_TRUE(staged.Finish(&error)) << error;
    // On a pass the result is empty whatever `why` holds.
    return CheckProxyConfig(script, staged, "./squid.conf", &why) ? std::string() : why;
  }

  testutil::TempDir dir_;
};

// Each release's verdict: empty where the check passes the input. Only the
// clean ACL passes everywhere, the exact duplicates before 7.x, which those
// releases accept silently, and cache_peer_domain on 3.5, the last release
// that takes it.
TEST_F(RecordedReportsTest, EachReleaseReportIsReadAsTheProxyMeantIt) {
  // An empty verdict needs both a report without refusal and status 0, since the status is looked
  // at only when no refusal was found. Several wordings rest on a single pattern: 3.5.28 reports
  // the unknown peer without "ERROR:", so "no cache_peer" has to catch it, and 7.6 says "is
  // covered by" for an earlier entry but "is already covered by" for a later one.
  const struct {
    const char* input;
    const char* verdicts[5];
  } cases[] = {
      {"acl_clean", {"", "", "", "", ""}},
      {"acl_dup",
       {"", "", "", "", "WARNING: Ignoring dup.test because it is already covered by dup.test"}},
      {"acl_file",
       {"WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: Ignoring www.wild.test because it is already covered by .wild.test"}},
      {"acl_root_after",
       {"ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "WARNING: Ignoring wild.test because it is already covered by .wild.test"}},
      {"acl_root_before",
       {"ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "ERROR: '.wild.test' is a subdomain of 'wild.test'",
        "WARNING: Ignoring earlier wild.test because it is covered by .wild.test"}},
      {"acl_wild_after",
       {"WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: Ignoring www.wild.test because it is already covered by .wild.test"}},
      {"acl_wild_before",
       {"ERROR: 'www.wild.test' is a subdomain of '.wild.test'",
        "ERROR: 'www.wild.test' is a subdomain of '.wild.test'",
        "ERROR: 'www.wild.test' is a subdomain of '.wild.test'",
        "ERROR: 'www.wild.test' is a subdomain of '.wild.test'",
        "WARNING: Ignoring earlier www.wild.test because it is covered by .wild.test"}},
      {"acl_wild_dup",
       {"", "", "", "",
        "WARNING: Ignoring .wild.test because it is already covered by .wild.test"}},
      {"cpd",
       {"", "ERROR: Directive 'cache_peer_domain' is obsolete.",
        "ERROR: Directive 'cache_peer_domain' is obsolete.",
        "ERROR: Directive 'cache_peer_domain' is obsolete.",
        "ERROR: Directive 'cache_peer_domain' is obsolete."}},
      {"cpd_tool_default",
       {"", "ERROR: Directive 'cache_peer_domain' is obsolete.",
        "ERROR: Directive 'cache_peer_domain' is obsolete.",
        "ERROR: Directive 'cache_peer_domain' is obsolete.",
        "ERROR: Directive 'cache_peer_domain' is obsolete."}},
      {"unknown1",
       {"./squid.conf:2 unrecognized: 'hc_no_such_directive'",
        "./squid.conf:2 unrecognized: 'hc_no_such_directive'",
        "./squid.conf(2): unrecognized: 'hc_no_such_directive'",
        "./squid.conf(2): unrecognized: 'hc_no_such_directive'",
        "ERROR: unrecognized directive near 'hc_no_such_directive'"}},
      {"unknown2",
       {"./squid.conf:2 unrecognized: 'hc_no_such_directive'",
        "./squid.conf:2 unrecognized: 'hc_no_such_directive'",
        "./squid.conf(2): unrecognized: 'hc_no_such_directive'",
        "./squid.conf(2): unrecognized: 'hc_no_such_directive'",
        "ERROR: unrecognized directive near 'hc_no_such_directive'"}},
      {"unknown256",
       {"unknown256.conf:2 unrecognized: 'hc_unknown_1'",
        "unknown256.conf:2 unrecognized: 'hc_unknown_1'",
        "unknown256.conf(2): unrecognized: 'hc_unknown_1'",
        "unknown256.conf(2): unrecognized: 'hc_unknown_1'",
        "ERROR: unrecognized directive near 'hc_unknown_1'"}},
      {"x_emptyacl",
       {"Warning: empty ACL: acl e dstdomain \"$SCRATCH/probe/empty.txt\"",
        "Warning: empty ACL: acl e dstdomain \"$SCRATCH/probe/empty.txt\"",
        "Warning: empty ACL: acl e dstdomain \"$SCRATCH/probe/empty.txt\"",
        "WARNING: empty ACL: acl e dstdomain \"$SCRATCH/probe/empty.txt\"",
        "WARNING: empty ACL: acl e dstdomain \"$SCRATCH/probe/empty.txt\""}},
      {"x_missingfile",
       {"ERROR: Can not open file $SCRATCH/probe/missing.txt for reading",
        "ERROR: Can not open file $SCRATCH/probe/missing.txt for reading",
        "ERROR: Can not open file $SCRATCH/probe/missing.txt for reading",
        "ERROR: Can not open file $SCRATCH/probe/missing.txt for reading",
        "ERROR: Can not open file $SCRATCH/probe/missing.txt for reading"}},
      {"x_nopeer",
       {"./squid.conf, line 3: No cache_peer 'nosuchpeer'",
        "ERROR: ./squid.conf, line 3: No cache_peer 'nosuchpeer'",
        "ERROR: ./squid.conf, line 3: No cache_peer 'nosuchpeer'",
        "ERROR: configuration failure: Cannot find a previously declared cache_peer referred to by "
        "cache_peer_access peer-name as nosuchpeer",
        "ERROR: configuration failure: Cannot find a previously declared cache_peer referred to by "
        "cache_peer_access peer-name as nosuchpeer"}},
      {"x_undefacl",
       {"ACL not found: undefined_acl", "ACL not found: undefined_acl",
        "ACL not found: undefined_acl", "ERROR: ACL not found: undefined_acl",
        "ERROR: ACL not found: undefined_acl"}},
  };
  const std::map<std::string, std::vector<int>> statuses = Statuses();
  // Equal sizes, together with the lookup of each input below, mean that no recorded input is left
  // without a case here.
  ASSERT_EQ(std::size(cases), statuses.size());
  for (const auto& c : cases) {
    ASSERT_EQ(1u, statuses.count(c.input)) << c.input;
    const std::vector<int>& status = statuses.at(c.input);
    // A row with a missing or surplus status would pair reports with the wrong exit status, or
    // read past the end of the list, so the test stops at it.
    ASSERT_EQ(std::size(kVersions), status.size()) << c.input;
    for (size_t v = 0; v < std::size(kVersions); ++v) {
      EXPECT_EQ(c.verdicts[v], Verdict(c.input, kVersions[v], status[v]))
          << c.input << " on " << kVersions[v];
    }
  }
}

// A status other than 0 refuses even when the report shows nothing wrong,
// and so does one that prints nothing at all.
TEST_F(RecordedReportsTest, ANonZeroStatusRefusesWhateverTheReportSays) {
  // Verdict writes its script under this same name, and the message starts with the path of the
  // program that was run.
  const std::string squid = dir_.Path("squid");
  // rfind from position 0 can match only at the start, so 0 means that the verdict begins with
  // this text. What follows the colon is the first line of the output and is left open.
  EXPECT_EQ(0u,
            Verdict("acl_clean", "7.6", 1).rfind(squid + " -k parse exited with status 1: ", 0));
  const std::string silent = dir_.Write("silent", "#!/bin/sh\nexit 1\n");
  chmod(silent.c_str(), 0755);
  base::StagedFile staged;
  std::string error, why;
  // Nothing is written between Open and Finish, as the silent script does not look at the file.
  ASSERT_TRUE(staged.Open(dir_.Path("squid.conf"), &error)) << error;
  ASSERT_TRUE(staged.Finish(&error)) << error;
  EXPECT_FALSE(CheckProxyConfig(silent, staged, "./squid.conf", &why));
  // Without output there is no first line to quote, so the message ends at the status, with no
  // colon.
  EXPECT_EQ(silent + " -k parse exited with status 1", why);
}
#endif

#ifndef _WIN32  // helper commands are not run on Windows
// A command that ran and failed is told by its status, one that could not be started by the
// system's error text. Both messages quote the whole command, arguments included.
TEST(ProxyReloadTest, OutcomesOtherThanSuccessSayWhat) {
  std::string why;
  EXPECT_TRUE(RunProxyReload("/bin/true", &why));
  EXPECT_FALSE(RunProxyReload("/bin/false", &why));
  EXPECT_EQ("\"/bin/false\" exited with status 1", why);
  EXPECT_FALSE(RunProxyReload("/nonexistent/squid -k reconfigure", &why));
  EXPECT_EQ("cannot run \"/nonexistent/squid -k reconfigure\": No such file or directory", why);
  // An empty command has to fail as well; its wording is not fixed here.
  EXPECT_FALSE(RunProxyReload("", &why));
}
#endif

}  // namespace

}  // namespace proxy
