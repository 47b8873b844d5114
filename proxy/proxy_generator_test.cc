/*
 * Runs the proxy generator end to end for modes 2 and 3 against a scripted database client and a
 * scratch directory, then compares what it printed and what the two output files hold. A test
 * scripts the rows or the failure first, calls the fixture's run helper, and then reads the
 * captured text, the outcome and the files. The outputs start with known old text, so a failed run
 * can be shown to have left them as they were. Expected files are spelled out byte for byte, CRLF
 * line ends included.
 */
#include "proxy/proxy_generator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/messages.h"
#include "job/deployment.h"
#include "testing/scratch_dir.h"
#include "testing/scripted_client.h"

namespace proxy {

namespace {

using scripted::ScriptedTable;

// Holds the text as it must reach the database, with the host still a `?`. The printed query line
// differs: there the value stands quoted in place of the mark.
constexpr char kQuery[] =
    "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip=? "
    "order by vpsbindPrivateIP asc";

// Each row is {private address, domain}, in the order of the column names below.
ScriptedTable Bindings(const std::vector<std::vector<std::string>>& rows) {
  // Column names as the table spells them, other than the generator asks.
  return ScriptedTable::Texts({"VPSBINDPRIVATEIP", "vpsbinddomain"}, rows);
}

class ProxyGeneratorTest : public ::testing::Test {
 protected:
  // The template is the placeholder alone, so squid.conf comes out as just the generated records
  // and can be compared whole.
  ProxyGeneratorTest() {
    dir_.Write("squid.conf.template", "${recordliststr}");
    dir_.Write("squid.conf", "old squid.conf");
    dir_.Write("domain.list", "old domain.list");
  }

  // Capture starts before the notes object exists and ends after the outcome is printed, so `out_`
  // and `err_` hold both what came during the run and its closing line. Each call overwrites the
  // results of the one before; the files carry over.
  void Run(int mode, const std::string& host, const std::string& peer = "") {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    app::PrintingNotes notes;
    outcome_ = GenerateProxyConfig(mode, host, peer, notes);
    app::PrintOutcome(outcome_);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }

  testutil::ScratchDirectory dir_;
  scripted::ScriptedClient client_;
  std::string out_, err_;
  job::Outcome outcome_;
};

TEST_F(ProxyGeneratorTest, HostAddressIsBoundAndShownInTheQueryLine) {
  // With no rows at all the run still counts as a success and ends in OK_2.
  client_.script().default_table = Bindings({});
  Run(2, "192.0.2.10");
  ASSERT_EQ(1u, client_.recordset_opens().size());
  const auto& open = client_.recordset_opens()[0];
  EXPECT_EQ(kQuery, open.source);
  EXPECT_EQ(std::vector<std::string>{"192.0.2.10"}, open.parameters);
  EXPECT_EQ(
      "select * from vps_BindList where vpsBindStatus=1 and vpsbindhostip='192.0.2.10' "
      "order by vpsbindPrivateIP asc\nOK_2\n",
      out_);
}

TEST_F(ProxyGeneratorTest, PeerDeclaredOnceWhenAnAddressComesBack) {
  // The addresses alternate so that A and B each return after another peer came between. Row 3 (A,
  // a2) then adds only its domain line, and the rows keep their order instead of being grouped by
  // peer.
  client_.script().default_table = Bindings({{"A", "a1"}, {"B", "b1"}, {"A", "a2"}, {"B", "b2"}});
  Run(2, "h");
  EXPECT_EQ(
      "cache_peer A parent 80 0 originserver no-netdb-exchange\r\n"
      "cache_peer_domain A a1\r\n"
      "cache_peer B parent 80 0 originserver no-netdb-exchange\r\n"
      "cache_peer_domain B b1\r\n"
      "cache_peer_domain A a2\r\n"
      "cache_peer_domain B b2\r\n",
      dir_.Read("squid.conf"));
  EXPECT_EQ("a1\r\nb1\r\na2\r\nb2\r\n", dir_.Read("domain.list"));
}

// What a log line reports of a run: the rows read, kept and left out, the
// peers declared and what became of each output, in both forms.
TEST_F(ProxyGeneratorTest, OutcomeCountsTheRowsAndPeers) {
  client_.script().default_table = Bindings({{"10.0.0.5", "a.test"},
                                             {"10.0.0.5", "b.test"},
                                             {"10.0.0.7", "bad domain"},
                                             {"10.0.0.8", "c.test"},
                                             {"10.0.0.9", "d .test"}});
  for (job::ProxySyntax syntax :
       {job::ProxySyntax::kCachePeerDomain, job::ProxySyntax::kCachePeerAccess}) {
    job::Deployment deployment = job::CurrentDeployment();
    deployment.proxy_syntax = syntax;
    job::SetDeployment(deployment);
    dir_.Write("domain.list", "old domain.list");  // so that each run replaces it
    Run(2, "h");
    ASSERT_TRUE(outcome_.written()) << err_;
    EXPECT_EQ(2, outcome_.mode);
    EXPECT_EQ(5u, outcome_.rows_read);
    EXPECT_EQ(2u, outcome_.rows_skipped) << err_;
    EXPECT_EQ(3u, outcome_.rows_kept);
    EXPECT_EQ(2u, outcome_.peers);  // 10.0.0.7 and 10.0.0.9 kept no row
    ASSERT_EQ(2u, outcome_.outputs.size());
    EXPECT_EQ("./squid.conf", outcome_.outputs[0].path);
    EXPECT_EQ(job::OutputChange::State::kReplaced, outcome_.outputs[1].state);
    EXPECT_EQ(job::StepOutcome::State::kNotRun, outcome_.check.state);
  }
  // Mode 3 sends every domain to the one given address, so the same rows now declare a single
  // peer.
  Run(3, "h", "10.9.9.9");
  EXPECT_EQ(1u, outcome_.peers);
}

TEST_F(ProxyGeneratorTest, UnreadableFieldCountsAsEmptyForItsRowOnly) {
  client_.script().default_table = Bindings({{"A", "a1"}, {"A", "a2"}, {"A", "a3"}});
  // Rows count from 0, so this is the second one, a2. Its domain reads as empty, yet the row is
  // kept and writes a `cache_peer_domain A ` line with nothing after the space; a3 is read as
  // usual.
  client_.script().field_fail_row = 1;
  client_.script().field_fail_name = "vpsBindDomain";
  Run(2, "h");
  EXPECT_EQ(
      "cache_peer A parent 80 0 originserver no-netdb-exchange\r\n"
      "cache_peer_domain A a1\r\n"
      "cache_peer_domain A \r\n"
      "cache_peer_domain A a3\r\n",
      dir_.Read("squid.conf"));
}

TEST_F(ProxyGeneratorTest, FailuresLeaveBothOutputs) {
  struct Case {
    const char* name;
    void (*setup)(scripted::ClientScript&);
    const char* prefix;
  } cases[] = {
      {"connection refused", [](scripted::ClientScript& s) { s.open_status = db::kFail; },
       "Cannot Connect Database"},
      {"query fails", [](scripted::ClientScript& s) { s.failing_queries = {"vps_BindList"}; },
       "Query Failed"},
      {"walk breaks after the first row",
       [](scripted::ClientScript& s) { s.move_next_fail_row = 0; }, "Query Failed"},
  };
  for (job::ProxySyntax syntax :
       {job::ProxySyntax::kCachePeerDomain, job::ProxySyntax::kCachePeerAccess}) {
    job::Deployment deployment;
    deployment.proxy_syntax = syntax;
    job::SetDeployment(deployment);
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      // Clears the failure the previous case scripted; it has to come before the rows and the
      // setup, or the cases would add up.
      client_.script() = scripted::ClientScript();
      client_.script().default_table = Bindings({{"10.0.0.5", "a1"}, {"10.0.0.5", "a2"}});
      c.setup(client_.script());
      Run(3, "h", "10.9.9.9");
      // The query line still comes first, then nothing but the error.
      EXPECT_EQ(0u, out_.find("select * from vps_BindList"));
      EXPECT_EQ(std::string::npos, out_.find("OK_3"));
      // `rfind` with position 0 can match only at the start, so this asks whether the error text
      // begins with the prefix.
      EXPECT_EQ(0u, err_.rfind(c.prefix, 0)) << err_;
      EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
      EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
    }
  }
}

// The template is read before the database is opened: with both missing,
// the template is what the operator is told of, and no login is tried.
TEST_F(ProxyGeneratorTest, MissingTemplateIsToldBeforeTheDatabaseIsTried) {
  // The relative path works because the scratch directory is the working directory while the test
  // runs.
  ASSERT_EQ(0, std::remove("squid.conf.template"));
  client_.script().open_status = db::kFail;
  Run(2, "h");
  EXPECT_EQ(0u, out_.find("select * from vps_BindList"));
  EXPECT_EQ(std::string::npos, out_.find("OK_2"));
  EXPECT_EQ("\xC4\xA3\xB0\xE5\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC!\n", err_);
  EXPECT_TRUE(client_.connection_opens().empty());
  EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
  EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
}

TEST_F(ProxyGeneratorTest, PeerWithAControlByteIsRefused) {
  client_.script().default_table = Bindings({{"A", "a1"}});
  // Written out as it stands, the newline would end the peer's line and start a second
  // `cache_peer` line in squid.conf. The refusal comes before the query line is printed and before
  // a connection is opened, and the message shows the byte as `\x0A`, which keeps it on one line.
  Run(3, "h", "10.9.9.9\ncache_peer 6.6.6.6");
  EXPECT_EQ("", out_);
  EXPECT_EQ("Bad Peer Address: \"10.9.9.9\\x0Acache_peer 6.6.6.6\" holds a control byte\n", err_);
  EXPECT_TRUE(client_.connection_opens().empty());
  EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
  EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
}

}  // namespace

}  // namespace proxy
