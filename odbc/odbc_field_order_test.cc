// Fields asked in any order through a driver that gives the columns of a row
// only in ascending order: the FreeTDS driver, against the TDS test endpoint
// (tests/tds/endpoint.py) on a loopback port, serving a SQLite file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "db/variant_to_text.h"
#include "odbc/odbc_client.h"
#include "os/system/code_page.h"
#include "testing/scratch_dir.h"

namespace odbc {
namespace {

using db::Variant;

class InOrderDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(base::SetCodePage("CP936", &error)) << error;
    const std::string db = dir_.Path("rows.db");
    sqlite3* handle = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(db.c_str(), &handle));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(handle,
                                      "CREATE TABLE t (a varchar(9), b varchar(9), c varchar(9),"
                                      " d varchar(9));"
                                      "INSERT INTO t VALUES ('a1', 'b1', 'c1', 'd1');"
                                      "INSERT INTO t VALUES ('a2', 'b2', 'c2', 'd2');"
                                      "INSERT INTO t VALUES ('a3', 'b3', 'c3', 'd3');",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(handle);
    const std::string port_file = dir_.Path("port");
    // This file sits in odbc/ of the source tree, the endpoint in tests/tds/.
    std::string source = __FILE__;
    source.erase(source.rfind("odbc/"));
    const std::string script = source + "tests/tds/endpoint.py";
    endpoint_ = fork();
    ASSERT_GE(endpoint_, 0);
    if (endpoint_ == 0) {
      execlp("python3", "python3", script.c_str(), "--db", db.c_str(), "--port-file",
             port_file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 100 && port_.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::string text = dir_.Read("port");
      if (text != "<missing>") port_ = text.substr(0, text.find_first_not_of("0123456789"));
    }
    ASSERT_FALSE(port_.empty()) << "the endpoint did not start";
  }

  void TearDown() override {
    if (endpoint_ > 0) {
      kill(endpoint_, SIGTERM);
      waitpid(endpoint_, nullptr, 0);
    }
  }

  testutil::TempDir dir_;
  pid_t endpoint_ = -1;
  std::string port_;
};

// The text of `field` in the current row, or "<fail>".
std::string Field(OdbcRecordset& result, const char16_t* field) {
  Variant value;
  if (result.GetCollect(field, &value) != db::kOk) return "<fail>";
  return VariantToText(value);
}

TEST_F(InOrderDriverTest, FieldsReadInAnyOrderAndTwice) {
  OdbcSettings settings;
  settings.driver = "FreeTDS";
  settings.timeout_seconds = 10;
  OdbcConnection connection(settings);
  ASSERT_EQ(db::kOk, connection.Open(u"Provider=SQLOLEDB.1; Data Source=127.0.0.1," +
                                     base::AnsiToWide(port_) +
                                     u"; Initial Catalog=db; User ID=web; PWD=secret"));
  OdbcRecordset result;
  ASSERT_EQ(db::kOk, result.Open(u"select * from t order by a", &connection, {}));
  // Row 1: the last column first, then one before it, then it again.
  EXPECT_EQ("d1", Field(result, u"d"));
  EXPECT_EQ("b1", Field(result, u"B"));
  EXPECT_EQ("d1", Field(result, u"d"));
  // Row 2: the same fields in the same order, as a walk asks them.
  ASSERT_EQ(db::kOk, result.MoveNext());
  EXPECT_EQ("d2", Field(result, u"d"));
  EXPECT_EQ("b2", Field(result, u"b"));
  // A field first asked on a later row, behind one the driver has passed, is
  // lost for that row only.
  EXPECT_EQ("<fail>", Field(result, u"a"));
  ASSERT_EQ(db::kOk, result.MoveNext());
  EXPECT_EQ("b3", Field(result, u"b"));
  EXPECT_EQ("d3", Field(result, u"d"));
  EXPECT_EQ("a3", Field(result, u"a"));
  ASSERT_EQ(db::kOk, result.MoveNext());
  int16_t eof = 0;
  ASSERT_EQ(db::kOk, result.GetEOF(&eof));
  EXPECT_EQ(-1, eof);
}

}  // namespace
}  // namespace odbc
