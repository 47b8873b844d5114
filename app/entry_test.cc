#include "app/entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/deployment.h"
#include "testing/scratch_dir.h"
#include "testing/scripted_client.h"

namespace app {

namespace {

using scripted::ScriptedTable;

// A client whose field read runs out of memory part-way through the rows:
// the run must stop with the one line and status 1, and leave every output
// as it was, rather than write the row with an empty field.
class OutOfMemoryTest : public ::testing::Test {
 protected:
  OutOfMemoryTest() {
    dir_.Write("db.cfg", "[MainHost]\r\nDBIP=server\r\n");
    job::Deployment deployment;
    deployment.filter_settings_path = dir_.Path("db.cfg");
    job::SetDeployment(deployment);
  }

  int Run(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int status = RunJob(static_cast<int>(argv.size()), argv.data());
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
    return status;
  }

  // Only the outputs and templates the test wrote, nothing staged beside them.
  void ExpectOnlyFiles(int count) {
    int found = 0;
    for (const char* name : {"db.cfg", "squid.conf", "squid.conf.template", "domain.list",
                             "IISFILTER.CFG", "IISFILTER.CFG.template"}) {
      if (dir_.Exists(name)) ++found;
    }
    EXPECT_EQ(count, found);
  }

  testutil::ScratchDirectory dir_;
  scripted::ScriptedClient client_;
  std::string out_, err_;
};

constexpr char kOutOfMemoryLine[] = "Out Of Memory: the run was stopped; no output was replaced\n";

TEST_F(OutOfMemoryTest, FieldReadStopsTheRunAndWritesNothing) {
  dir_.Write("squid.conf.template", "${recordliststr}");
  dir_.Write("squid.conf", "old squid.conf");
  dir_.Write("domain.list", "old domain.list");
  dir_.Write("IISFILTER.CFG.template", "${FILTERDOMAINLIST}");
  dir_.Write("IISFILTER.CFG", "old filter");
  client_.script().tables["vps_BindList"] = ScriptedTable::Texts(
      {"vpsBindPrivateIP", "vpsBindDomain"}, {{"10.0.0.1", "a.test"}, {"10.0.0.2", "b.test"}});
  client_.script().tables["filterDomainList"] =
      ScriptedTable::Texts({"filterDomainName"}, {{"a.test"}, {"b.test"}});
  client_.script().tables["filterKeyList"] =
      ScriptedTable::Texts({"filterKeyName", "filterKeyLevel"}, {});
  client_.script().field_fail_row = 1;
  client_.script().field_fail_out_of_memory = true;
  // Both forms of modes 2 and 3 read the domain their own way.
  for (job::ProxySyntax syntax :
       {job::ProxySyntax::kCachePeerDomain, job::ProxySyntax::kCachePeerAccess}) {
    job::Deployment deployment = job::CurrentDeployment();
    deployment.proxy_syntax = syntax;
    job::SetDeployment(deployment);
    for (const char* mode : {"2", "3"}) {
      SCOPED_TRACE(std::string("mode ") + mode);
      EXPECT_EQ(1, Run({mode, "192.0.2.10", "10.9.9.9"}));
      EXPECT_EQ(kOutOfMemoryLine, err_);
      EXPECT_EQ(std::string::npos, out_.find("OK_")) << out_;
      EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
      EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
    }
  }
  EXPECT_EQ(1, Run({"1", "x"}));
  EXPECT_EQ(kOutOfMemoryLine, err_);
  EXPECT_EQ("", out_);
  EXPECT_EQ("old filter", dir_.Read("IISFILTER.CFG"));
  ExpectOnlyFiles(6);
}

}  // namespace

}  // namespace app
