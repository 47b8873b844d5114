#include "odbc/odbc_connection_text.h"

#include <gtest/gtest.h>

#include "odbc/odbc_client.h"
#include "os/system/code_page.h"

namespace odbc {
namespace {

std::string Narrow(const std::u16string& text) { return base::WideToAnsi(text); }

TEST(ConnectionTextTest, ParsesTheJoinedPieces) {
  struct Case {
    std::u16string text;
    std::string server, catalog, user, password;
  } cases[] = {
      {u"Provider=SQLOLEDB.1; Data Source=127.0.0.1; Initial Catalog=db1; User ID=web; PWD=s3cret",
       "127.0.0.1", "db1", "web", "s3cret"},
      {u"Provider=SQLOLEDB.1; Data Source=; Initial Catalog=; User ID=; PWD=", "", "", "", ""},
      // Quoted values keep every byte; the enclosing quote is doubled inside.
      {u"Provider=SQLOLEDB.1; Data Source=h; Initial Catalog=d; User ID=u; PWD=\"pa;ss;\"", "h",
       "d", "u", "pa;ss;"},
      {u"Provider=SQLOLEDB.1; Data Source=h; Initial Catalog=d; User ID=u; PWD=\" lead and trail "
       u"\"",
       "h", "d", "u", " lead and trail "},
      {u"Provider=SQLOLEDB.1; Data Source=\"db1; Initial Catalog=master\"; Initial Catalog=d; "
       u"User ID=\"web; PWD=injected\"; PWD=\"S3cr3t;PWD=x}\"",
       "db1; Initial Catalog=master", "d", "web; PWD=injected", "S3cr3t;PWD=x}"},
      {u"Provider=SQLOLEDB.1; Data Source=' h ' ; Initial Catalog=\"a\"\"b\"; User ID='it''s'; "
       u"PWD=\"'\"",
       " h ", "a\"b", "it's", "'"},
      // Unquoted values end at ";" and lose their outer blanks; a trailing
      // ";" and empty attributes are nothing.
      {u"Provider=SQLOLEDB.1;; Data Source= h ;Initial Catalog=a b;User ID=u=v;PWD=;", "h", "a b",
       "u=v", ""},
      // Keywords in any case, synonyms, blanks around "=", and the first of a
      // repeated keyword wins.
      {u"provider = sqloledb;server=h,1433;DATABASE=d;uid=u;Password=p;PWD=other", "h,1433", "d",
       "u", "p"},
      {u"Provider=SQLOLEDB.1; Persist Security Info=False; Data Source=h", "h", "", "", ""},
  };
  for (const Case& c : cases) {
    ConnectionParts parts;
    std::string error;
    ASSERT_TRUE(ParseConnectionText(c.text, &parts, &error)) << Narrow(c.text) << ": " << error;
    EXPECT_EQ(c.server, Narrow(parts.data_source)) << Narrow(c.text);
    EXPECT_EQ(c.catalog, Narrow(parts.initial_catalog)) << Narrow(c.text);
    EXPECT_EQ(c.user, Narrow(parts.user_id)) << Narrow(c.text);
    EXPECT_EQ(c.password, Narrow(parts.password)) << Narrow(c.text);
    EXPECT_TRUE(parts.has_provider && IsSupportedProvider(parts.provider)) << Narrow(c.text);
  }
}

TEST(ConnectionTextTest, RejectsTextItCannotRead) {
  const std::u16string rejected[] = {
      u"garbage",
      u"Driver={SQLite3}; Database=x",  // an ODBC attribute, not the provider's
      u"Provider",
      u"Provider=SQLOLEDB.1; PWD=\"unterminated",
      u"Provider=SQLOLEDB.1; PWD=\"quoted\"tail; UID=u",
      // Without quotes, a ";" in a value starts an attribute, which must be
      // one the client knows.
      u"Provider=SQLOLEDB.1; Data Source=h;PORT=1; UID=u",
      u"Provider=SQLOLEDB.1; User ID=web; DRIVER=other",
  };
  for (const std::u16string& text : rejected) {
    ConnectionParts parts;
    std::string error;
    EXPECT_FALSE(ParseConnectionText(text, &parts, &error)) << Narrow(text);
    EXPECT_FALSE(error.empty());
  }
  EXPECT_FALSE(IsSupportedProvider(u"MSDASQL"));
  EXPECT_FALSE(IsSupportedProvider(u"SQLOLEDB.x"));
  EXPECT_TRUE(IsSupportedProvider(u"sqloledb.1"));
}

TEST(ConnectionTextTest, QuotesOnlyValuesThatNeedIt) {
  struct Case {
    std::u16string value, quoted;
  } cases[] = {
      {u"plain", u"plain"},     {u"", u""},
      {u"in side", u"in side"}, {u"a;UID=sa", u"{a;UID=sa}"},
      {u"{x}", u"{{x}}}"},      {u"a}b", u"{a}}b}"},
      {u" lead", u"{ lead}"},   {u"trail ", u"{trail }"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.quoted, QuoteOdbcValue(c.value)) << Narrow(c.value);
}

TEST(ConnectionTextTest, BuildsTheDriverString) {
  ConnectionParts parts;
  parts.data_source = u"db.example,14330";
  parts.initial_catalog = u"main";
  parts.user_id = u"web";
  parts.password = u"p;w}d";
  std::u16string out;
  std::string error;
  ASSERT_TRUE(BuildOdbcConnectionString(parts, "FreeTDS", "TDS_Version=7.4", &out, &error));
  // FreeTDS takes "}}" literally, so its braces carry the value undoubled.
  EXPECT_EQ(
      "DRIVER=FreeTDS;SERVER=db.example;PORT=14330;DATABASE=main;UID=web;PWD={p;w}d};"
      "TDS_Version=7.4",
      Narrow(out));
  // Drivers that follow the ODBC quoting rules get "}" doubled, and the port
  // stays in the server name, where the SQL Server drivers look for it (they
  // read no PORT attribute).
  ASSERT_TRUE(BuildOdbcConnectionString(parts, "Other", "", &out, &error));
  EXPECT_EQ("DRIVER=Other;SERVER=db.example,14330;DATABASE=main;UID=web;PWD={p;w}}d};",
            Narrow(out));

  // A comma not followed by a port number stays in the server name.
  parts.data_source = u"host\\inst";
  ASSERT_TRUE(BuildOdbcConnectionString(parts, "FreeTDS", "", &out, &error));
  EXPECT_EQ(0u, out.find(u"DRIVER=FreeTDS;SERVER=host\\inst;DATABASE=main;"));

  // SQLite takes the file name as it stands; user and password do not go in.
  parts.initial_catalog = u" /tmp/a b{1}.db";
  ASSERT_TRUE(BuildOdbcConnectionString(parts, "SQLite3", "NoCreat=1", &out, &error));
  EXPECT_EQ("DRIVER=SQLite3;Database= /tmp/a b{1}.db;NoCreat=1", Narrow(out));
}

TEST(ConnectionTextTest, DriverRulesFollowTheWholeDriverName) {
  ConnectionParts parts;
  parts.data_source = u"db.example";
  parts.initial_catalog = u"main.db";
  parts.user_id = u"web";
  parts.password = u"p}w";
  struct Case {
    std::string driver;
    DriverKind kind;
    std::string text;
  } cases[] = {
      {"FreeTDS", DriverKind::kFreeTds,
       "DRIVER=FreeTDS;SERVER=db.example;DATABASE=main.db;UID=web;PWD={p}w};"},
      {"freetds", DriverKind::kFreeTds,
       "DRIVER=freetds;SERVER=db.example;DATABASE=main.db;UID=web;PWD={p}w};"},
      {"SQLITE3", DriverKind::kSqlite3, "DRIVER=SQLITE3;Database=main.db;"},
      // Names that merely contain a known one get standard ODBC quoting.
      {"ODBC Driver 18 for SQL Server", DriverKind::kOther,
       "DRIVER=ODBC Driver 18 for SQL Server;SERVER=db.example;DATABASE=main.db;UID=web;"
       "PWD={p}}w};"},
      {"SQL Server", DriverKind::kOther,
       "DRIVER=SQL Server;SERVER=db.example;DATABASE=main.db;UID=web;PWD={p}}w};"},
      {"FreeTDS 1.3", DriverKind::kOther,
       "DRIVER=FreeTDS 1.3;SERVER=db.example;DATABASE=main.db;UID=web;PWD={p}}w};"},
      {"SQLite3x", DriverKind::kOther,
       "DRIVER=SQLite3x;SERVER=db.example;DATABASE=main.db;UID=web;PWD={p}}w};"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.kind, KindOfDriver(c.driver)) << c.driver;
    std::u16string out;
    std::string error;
    ASSERT_TRUE(BuildOdbcConnectionString(parts, c.driver, "", &out, &error)) << c.driver;
    EXPECT_EQ(c.text, Narrow(out)) << c.driver;
  }
  EXPECT_EQ("TDS_Version=7.4", DefaultOdbcOptions("FREETDS"));
  EXPECT_EQ("NoCreat=1;StepAPI=1", DefaultOdbcOptions("sqlite3"));
  EXPECT_EQ("", DefaultOdbcOptions("ODBC Driver 18 for SQL Server"));
  EXPECT_EQ("", DefaultOdbcOptions("FreeTDS (old)"));
}

TEST(ConnectionTextTest, RefusesAFreeTdsValueThatWouldEndItsBraces) {
  // "x};DATABASE=other" braced would end at "};" and add DATABASE=other.
  ConnectionParts parts;
  parts.data_source = u"127.0.0.1";
  parts.password = u"x};DATABASE=other";
  std::u16string out;
  std::string error;
  EXPECT_FALSE(BuildOdbcConnectionString(parts, "FreeTDS", "", &out, &error));
  EXPECT_NE(std::string::npos, error.find("password"));
  EXPECT_EQ(std::string::npos, error.find("DATABASE=other"));
}

TEST(ConnectionTextTest, RefusesASqliteFileNameWithASemicolon) {
  // The SQLite driver neither honours braces nor stops at them: a ";" in the
  // file name would add an attribute (measured: "Database={a;NoCreat=0}"
  // creates the file "{a").
  ConnectionParts parts;
  parts.initial_catalog = u"a.db;NoCreat=0";
  parts.password = u"secret-pw";
  std::u16string out;
  std::string error;
  EXPECT_FALSE(BuildOdbcConnectionString(parts, "SQLite3", "NoCreat=1", &out, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(std::string::npos, error.find("secret-pw"));
}

}  // namespace
}  // namespace odbc
