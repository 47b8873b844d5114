// The ODBC client against real drivers: SQLite files made by the test, read
// through unixODBC and the SQLite3 driver, and the FreeTDS driver against
// loopback ports that refuse or never answer.
#include "odbc/odbc_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "db/client_factory.h"
#include "db/connection_text.h"
#include "db/variant_to_text.h"
#include "job/diagnostics.h"
#include "os/system/code_page.h"

namespace odbc {
namespace {

using db::Variant;

std::string Narrow(const std::u16string& text) { return base::WideToAnsi(text); }

std::string ErrorText(db::ConnectionClient* connection) {
  int32_t count = 0;
  connection->GetErrorCount(&count);
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    db::ClientError error;
    connection->GetError(i, &error);
    text += Narrow(error.sql_state) + " " + std::to_string(error.native_error) + " " +
            Narrow(error.source) + ": " + Narrow(error.description) + "\n";
  }
  return text;
}

// The client settings of a test: `driver` with its default options.
OdbcSettings SettingsFor(const std::string& driver, int timeout_seconds) {
  OdbcSettings settings;
  settings.driver = driver;
  settings.timeout_seconds = timeout_seconds;
  return settings;
}

// Puts the ODBC client under the component names for one test and takes it
// away again, so that tests on the scripted client find their own.
class ScopedOdbcRegistration {
 public:
  explicit ScopedOdbcRegistration(const OdbcSettings& settings) { RegisterOdbcClient(settings); }
  ~ScopedOdbcRegistration() {
    db::RegisterConnectionFactory("ADODB.Connection", nullptr);
    db::RegisterRecordsetFactory("ADODB.Recordset", nullptr);
  }
};

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class SqliteClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/odbc_client_test.XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    dir_ = pattern;
    path_ = dir_ + "/host.db";
    // 中文 and 𠀋 (outside the BMP) in UTF-8, as SQLite stores text.
    RunSql(
        "CREATE TABLE vps_BindList (vpsBindID integer, vpsBindDomain nvarchar(100),"
        " vpsBindPrivateIP varchar(20), vpsBindHost varchar(20), price real, big integer,"
        " raw blob);"
        "INSERT INTO vps_BindList VALUES (1, 'a.example', '10.0.0.1', '192.0.2.10', 1.5, 1, "
        "X'00FF10');"
        "INSERT INTO vps_BindList VALUES (2, '\xE4\xB8\xAD\xE6\x96\x87.example', '10.0.0.2',"
        " '192.0.2.10', NULL, 5000000000, NULL);"
        "INSERT INTO vps_BindList VALUES (3, NULL, '10.0.0.3', '192.0.2.10', -2.25, -7, X'');"
        "INSERT INTO vps_BindList VALUES (4, 'other.example', '10.0.0.4', '192.0.2.99', 0, 0, "
        "NULL);"
        "CREATE TABLE long_text (body text);"
        "INSERT INTO long_text VALUES (replace(hex(zeroblob(3000)), '00',"
        " '\xE4\xB8\xAD\xF0\xA0\x80\x8B' || 'x'));");
    ASSERT_TRUE(FileExists(path_));
  }

  void TearDown() override {
    std::string command = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(0, system(command.c_str()));
  }

  void RunSql(const std::string& sql) {
    std::string command = "sqlite3 '" + path_ + "'";
    FILE* pipe = popen(command.c_str(), "w");
    ASSERT_NE(nullptr, pipe);
    fwrite(sql.data(), 1, sql.size(), pipe);
    ASSERT_EQ(0, pclose(pipe));
  }

  // The login text the database layer makes for `file`.
  std::u16string TextFor(const std::string& file) {
    return base::AnsiToWide(db::BuildConnectionText("", file, "", ""));
  }

  // Opens `connection` on the test's file, failing the test otherwise.
  void OpenOn(OdbcConnection* connection) {
    ASSERT_EQ(db::kOk, connection->Open(TextFor(path_))) << ErrorText(connection);
  }

  // Every value of `field` in the result, walked once; "<null>" for NULL.
  std::vector<std::string> Column(OdbcRecordset* result, const std::u16string& field) {
    std::vector<std::string> values;
    int16_t eof = 0;
    EXPECT_EQ(db::kOk, result->MoveFirst());
    while (result->GetEOF(&eof) == db::kOk && eof == 0) {
      Variant value;
      EXPECT_EQ(db::kOk, result->GetCollect(field, &value));
      values.push_back(value.vt == db::VT_NULL ? "<null>" : base::WideToAnsi(value.str));
      result->MoveNext();
    }
    return values;
  }

  const OdbcSettings settings_ = SettingsFor("SQLite3", 5);
  std::string dir_;
  std::string path_;
};

TEST_F(SqliteClientTest, BoundHostAddressSelectsItsRowsAndNothingElse) {
  OdbcConnection connection(settings_);
  OpenOn(&connection);
  int32_t state = 0;
  connection.GetState(&state);
  EXPECT_EQ(db::kStateOpen, state);

  const std::u16string sql =
      u"select vpsBindPrivateIP, vpsBindDomain from vps_BindList where vpsBindHost=? "
      u"order by vpsBindID";
  OdbcRecordset result;
  ASSERT_EQ(db::kOk, result.Open(sql, &connection, {"192.0.2.10"})) << ErrorText(&connection);
  // Field names in any case; the GBK bytes of the Chinese domain.
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1", "10.0.0.2", "10.0.0.3"}),
            Column(&result, u"VPSBINDprivateip"));
  // A second walk runs the statement again.
  EXPECT_EQ((std::vector<std::string>{"a.example", "\xD6\xD0\xCE\xC4.example", "<null>"}),
            Column(&result, u"vpsBindDomain"));

  // The address is a value, never part of the statement.
  ASSERT_EQ(db::kOk, result.Close());
  ASSERT_EQ(db::kOk, result.Open(sql, &connection, {"x' OR '1'='1"}));
  int16_t eof = 0;
  ASSERT_EQ(db::kOk, result.GetEOF(&eof));
  EXPECT_EQ(-1, eof);
  Variant value;
  EXPECT_EQ(db::kNoCurrentRecord, result.GetCollect(u"vpsBindDomain", &value));
  EXPECT_EQ(db::kNoCurrentRecord, result.MoveNext());
}

TEST_F(SqliteClientTest, ValuesKeepTheirTypes) {
  OdbcConnection connection(settings_);
  OpenOn(&connection);
  OdbcRecordset result;
  ASSERT_EQ(db::kOk,
            result.Open(u"select vpsBindID, price, big, raw, vpsBindDomain from vps_BindList "
                        u"where vpsBindID <= 3 order by vpsBindID",
                        &connection, {}))
      << ErrorText(&connection);
  struct Expected {
    uint16_t price_vt;
    double price;
    uint16_t big_vt;
    int64_t big;
    uint16_t raw_vt;
    std::vector<uint8_t> raw;
  } rows[] = {
      {db::VT_R8, 1.5, db::VT_I4, 1, db::VT_ARRAY | db::VT_UI1, {0x00, 0xFF, 0x10}},
      // A 64-bit value in a column the driver calls INTEGER is not cut.
      {db::VT_NULL, 0, db::VT_I8, 5000000000, db::VT_NULL, {}},
      {db::VT_R8, -2.25, db::VT_I4, -7, db::VT_ARRAY | db::VT_UI1, {}},
  };
  for (const Expected& row : rows) {
    int16_t eof = 0;
    ASSERT_EQ(db::kOk, result.GetEOF(&eof));
    ASSERT_EQ(0, eof);
    Variant id, price, big, raw, extra;
    ASSERT_EQ(db::kOk, result.GetCollect(u"vpsBindID", &id));
    ASSERT_EQ(db::kOk, result.GetCollect(u"price", &price));
    ASSERT_EQ(db::kOk, result.GetCollect(u"big", &big));
    ASSERT_EQ(db::kOk, result.GetCollect(u"raw", &raw));
    // A field can be asked for twice, and in any order.
    ASSERT_EQ(db::kOk, result.GetCollect(u"price", &extra));
    EXPECT_EQ(price.vt, extra.vt);
    EXPECT_EQ(db::VT_I4, id.vt);
    EXPECT_EQ(row.price_vt, price.vt) << id.i64;
    if (row.price_vt == db::VT_R8) {
      EXPECT_EQ(row.price, price.r8);
    }
    EXPECT_EQ(row.big_vt, big.vt) << id.i64;
    EXPECT_EQ(row.big, big.i64);
    EXPECT_EQ(row.raw_vt, raw.vt) << id.i64;
    EXPECT_EQ(row.raw, raw.bytes);
    // A field the statement does not select is not there.
    EXPECT_EQ(db::kNotFound, result.GetCollect(u"vpsBindHost", &extra));
    ASSERT_EQ(db::kOk, result.MoveNext());
  }
  int16_t eof = 0;
  ASSERT_EQ(db::kOk, result.GetEOF(&eof));
  EXPECT_EQ(-1, eof);
}

TEST_F(SqliteClientTest, LongTextArrivesWhole) {
  OdbcConnection connection(settings_);
  OpenOn(&connection);
  OdbcRecordset result;
  ASSERT_EQ(db::kOk, result.Open(u"select body from long_text", &connection, {}))
      << ErrorText(&connection);
  Variant value;
  ASSERT_EQ(db::kOk, result.GetCollect(u"body", &value));
  ASSERT_EQ(db::VT_BSTR, value.vt);
  // 3000 times: 中, a surrogate pair, x. Longer than one read chunk.
  std::u16string expected;
  for (int i = 0; i < 3000; ++i) expected += u"\u4E2D\U0002000Bx";
  EXPECT_EQ(expected.size(), value.str.size());
  EXPECT_TRUE(expected == value.str);
}

TEST_F(SqliteClientTest, FailuresGiveAStatusAndTheDriversReasons) {
  // A file that does not exist: refused, and not created.
  const std::string missing = dir_ + "/no-such.db";
  OdbcConnection wrong_path;
  EXPECT_LT(wrong_path.Open(TextFor(missing)), 0);
  EXPECT_NE("", ErrorText(&wrong_path));
  EXPECT_FALSE(FileExists(missing));
  int32_t state = 1;
  wrong_path.GetState(&state);
  EXPECT_EQ(db::kStateClosed, state);

  // A ";" in the file name cannot add an attribute (here, one that would let
  // the driver create the file).
  OdbcConnection injected;
  EXPECT_LT(injected.Open(TextFor(missing + ";NoCreat=0")), 0);
  EXPECT_NE("", ErrorText(&injected));
  EXPECT_FALSE(FileExists(missing));

  // Another provider is not served.
  OdbcConnection other;
  EXPECT_LT(
      other.Open(u"Provider=Other.1; Data Source=; Initial Catalog=" + base::AnsiToWide(path_)), 0);
  EXPECT_NE(std::string::npos, ErrorText(&other).find("Provider"));

  OdbcConnection connection(settings_);
  OpenOn(&connection);
  OdbcRecordset result;
  const struct {
    const char16_t* sql;
    std::vector<std::string> parameters;
  } failing[] = {
      {u"select a from missing_table", {}},
      {u"selec nothing", {}},
      {u"select vpsBindID from vps_BindList where vpsBindHost=?", {}},  // a value is missing
      {u"select vpsBindID from vps_BindList", {"extra"}},
  };
  for (const auto& c : failing) {
    EXPECT_LT(result.Open(c.sql, &connection, c.parameters), 0) << Narrow(c.sql);
    std::string errors = ErrorText(&connection);
    EXPECT_NE("", errors) << Narrow(c.sql);
    EXPECT_NE(std::string::npos, errors.find("SQLite3")) << errors;  // the source
    result.GetState(&state);
    EXPECT_EQ(db::kStateClosed, state);
  }
  // The list describes the last operation only.
  ASSERT_EQ(db::kOk, result.Open(u"select vpsBindID from vps_BindList", &connection, {}));
  EXPECT_EQ("", ErrorText(&connection));
}

TEST_F(SqliteClientTest, ClosingTheConnectionClosesItsResults) {
  auto connection = std::make_unique<OdbcConnection>(settings_);
  OpenOn(connection.get());
  OdbcRecordset result;
  ASSERT_EQ(db::kOk, result.Open(u"select vpsBindID from vps_BindList", connection.get(), {}));
  connection.reset();
  int32_t state = 1;
  result.GetState(&state);
  EXPECT_EQ(db::kStateClosed, state);
  int16_t eof = 0;
  EXPECT_EQ(db::kClosed, result.GetEOF(&eof));
  EXPECT_EQ(db::kClosed, result.MoveNext());
}

TEST_F(SqliteClientTest, RegisteredUnderTheComponentNames) {
  ScopedOdbcRegistration registration(settings_);
  std::unique_ptr<db::ConnectionClient> connection = db::CreateConnectionByName("ADODB.Connection");
  std::unique_ptr<db::RecordsetClient> result = db::CreateRecordsetByName("ADODB.Recordset");
  ASSERT_NE(nullptr, connection);
  ASSERT_NE(nullptr, result);
  ASSERT_EQ(db::kOk, connection->Open(TextFor(path_))) << ErrorText(connection.get());
  ASSERT_EQ(db::kOk, result->Open(u"select count(*) as n from vps_BindList", connection.get(), {}));
  Variant n;
  ASSERT_EQ(db::kOk, result->GetCollect(u"N", &n));
  // Stepping rows, the SQLite driver reports an expression column as text.
  EXPECT_EQ("4", VariantToText(n));
}

// The database layer as the generators use it, on the real client.
TEST_F(SqliteClientTest, DatabaseLayerWalksTheBoundQuery) {
  ScopedOdbcRegistration registration(settings_);
  CAdoConnection connection;
  ASSERT_EQ(0, connection.IsOpen());
  ASSERT_EQ(1, connection.Open("ignored-server", path_, "user", "pw"))
      << job::FirstDiagnostic(connection.GetErrors());
  CAdoRecordset result;
  result.SetConnection(&connection);
  const std::string sql =
      "select vpsBindPrivateIP, vpsBindDomain from vps_BindList where vpsBindHost=? "
      "order by vpsBindID";
  ASSERT_EQ(1, result.Open(sql, {"192.0.2.10"})) << job::FirstDiagnostic(connection.GetErrors());
  std::vector<std::string> rows;
  std::string address = "before";
  std::string domain = "before";
  result.MoveFirst();
  while (result.IsEOF() == 0) {
    EXPECT_EQ(1, result.GetFieldText("vpsbindPrivateIP", address));
    EXPECT_EQ(1, result.GetFieldText("vpsBindDomain", domain));  // NULL: empty text, 1
    rows.push_back(address + " " + domain);
    result.MoveNext();
  }
  EXPECT_EQ((std::vector<std::string>{"10.0.0.1 a.example", "10.0.0.2 \xD6\xD0\xCE\xC4.example",
                                      "10.0.0.3 "}),
            rows);
  EXPECT_EQ(0, result.GetFieldText("vpsBindDomain", domain));  // after the last row

  ASSERT_EQ(1, result.Open(sql, {"x' OR '1'='1"}));
  result.MoveFirst();
  EXPECT_NE(0, result.IsEOF());
}

TEST_F(SqliteClientTest, DatabaseLayerReportsWhatFailed) {
  ScopedOdbcRegistration registration(settings_);
  CAdoConnection wrong_path;
  EXPECT_EQ(0, wrong_path.Open("", dir_ + "/missing.db", "", ""));
  EXPECT_FALSE(wrong_path.GetErrors().empty());
  EXPECT_EQ(0, wrong_path.IsOpen());

  CAdoConnection connection;
  ASSERT_EQ(1, connection.Open("", path_, "", "")) << job::FirstDiagnostic(connection.GetErrors());
  CAdoRecordset result;
  result.SetConnection(&connection);
  EXPECT_EQ(0, result.Open("select a from missing_table"));
  const std::string errors = job::FirstDiagnostic(connection.GetErrors());
  EXPECT_NE(std::string::npos, errors.find("missing_table")) << errors;
}

// A loopback port for the FreeTDS tests: listening (the kernel completes the
// handshake, and nothing ever answers) or closed again at once.
class LoopbackPort {
 public:
  explicit LoopbackPort(bool listen_on_it) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    if (listen_on_it) {
      listen(fd_, 4);
    } else {
      close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackPort() {
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

std::u16string FreeTdsText(int port) {
  return u"Provider=SQLOLEDB.1; Data Source=127.0.0.1," + base::AnsiToWide(std::to_string(port)) +
         u"; Initial Catalog=db1; User ID=web; PWD=not-shown-pw";
}

TEST(FreeTdsClientTest, ClosedPortFailsAtOnceWithTheDriversReason) {
  LoopbackPort closed(false);
  ASSERT_NE(0, closed.port());
  OdbcConnection connection(SettingsFor("FreeTDS", 2));
  EXPECT_LT(connection.Open(FreeTdsText(closed.port())), 0);
  const std::string errors = ErrorText(&connection);
  EXPECT_NE(std::string::npos, errors.find("08S01")) << errors;
  EXPECT_NE(std::string::npos, errors.find("FreeTDS")) << errors;
  EXPECT_EQ(std::string::npos, errors.find("not-shown-pw")) << errors;
}

TEST(FreeTdsClientTest, SilentServerGivesUpAfterTheLoginTimeout) {
  LoopbackPort silent(true);
  ASSERT_NE(0, silent.port());
  OdbcConnection connection(SettingsFor("FreeTDS", 2));
  EXPECT_LT(connection.Open(FreeTdsText(silent.port())), 0);
  const std::string errors = ErrorText(&connection);
  EXPECT_NE("", errors);
  EXPECT_EQ(std::string::npos, errors.find("not-shown-pw")) << errors;
}

TEST(FreeTdsClientTest, ValueWithASemicolonCannotAddAnAttribute) {
  // Were ";PORT=" taken as an attribute, the driver would dial the silent
  // listener and wait; quoted, the whole value is one host name it cannot
  // resolve.
  LoopbackPort silent(true);
  ASSERT_NE(0, silent.port());
  OdbcConnection connection(SettingsFor("FreeTDS", 2));
  EXPECT_LT(connection.Open(u"Provider=SQLOLEDB.1; Data Source=\"127.0.0.1;PORT=" +
                            base::AnsiToWide(std::to_string(silent.port())) +
                            u"\"; Initial Catalog=db1; User ID=web; PWD=pw"),
            0);
  const std::string errors = ErrorText(&connection);
  EXPECT_NE(std::string::npos, errors.find(" 20013 ")) << errors;  // unknown host
}

}  // namespace
}  // namespace odbc
