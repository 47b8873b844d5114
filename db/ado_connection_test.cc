/*
 * Drives the connection against a scripted client that takes the place of the database, records
 * the calls made and gives the statuses and errors a test asks for. The client is declared before
 * the connection, because the connection looks its client object up by name while it is
 * constructed. Several tests clear the records after their setup, so that the actions compared
 * belong to the step under test alone.
 */
#include "db/ado_connection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/scripted_client.h"

namespace {

using scripted::ScriptedClient;

// The fixed attribute names and the four values make one text. In the last row the server value
// holds "; Initial Catalog=master"; the quotes keep it one value, so the catalog stays "it's".
TEST(AdoConnectionTest, OpenByPartsJoinsTheEightPieces) {
  struct Row {
    std::string server, database, user, password;
    std::string text;
  };
  const std::vector<Row> rows = {
      {"127.0.0.1", "db1", "web", "s3cret",
       "Provider=SQLOLEDB.1; Data Source=127.0.0.1; Initial Catalog=db1; User ID=web; PWD=s3cret"},
      {"", "", "", "", "Provider=SQLOLEDB.1; Data Source=; Initial Catalog=; User ID=; PWD="},
      // A value that holds ";", a quote or an outer blank is quoted, inner
      // double quotes doubled; an inner blank or "=" needs no quotes.
      {" db,1433 ", "a b", "u;x", "p=\"1\";",
       "Provider=SQLOLEDB.1; Data Source=\" db,1433 \"; Initial Catalog=a b; User ID=\"u;x\"; "
       "PWD=\"p=\"\"1\"\";\""},
      // A blank at one end only is enough; so is a tab.
      {"db ", "\tcat", "u", "p ",
       "Provider=SQLOLEDB.1; Data Source=\"db \"; Initial Catalog=\"\tcat\"; User ID=u; "
       "PWD=\"p \""},
      {"db1; Initial Catalog=master", "it's", "web; PWD=injected", "S3cr3t;PWD=x}",
       "Provider=SQLOLEDB.1; Data Source=\"db1; Initial Catalog=master\"; Initial "
       "Catalog=\"it's\"; "
       "User ID=\"web; PWD=injected\"; PWD=\"S3cr3t;PWD=x}\""},
  };
  for (const Row& row : rows) {
    // A fresh client per row keeps the record of opens at one entry.
    ScriptedClient client;
    CAdoConnection connection;
    EXPECT_EQ(connection.Open(row.server, row.database, row.user, row.password), 1);
    ASSERT_EQ(client.connection_opens().size(), 1u) << row.text;
    const scripted::ConnectionOpenRecord& open = client.connection_opens()[0];
    EXPECT_EQ(open.connection_text, row.text);
    EXPECT_EQ(connection.IsOpen(), 1);
  }
}

TEST(AdoConnectionTest, StatusOtherThanZero) {
  struct Row {
    db::Status status;
    int32_t result;
  };
  // The positive statuses 1 and 0x00040EDA are not failures in COM terms, yet Open gives 0 for
  // them, as it compares with kOk.
  for (const Row& row : std::vector<Row>{{0, 1}, {1, 0}, {0x00040EDA, 0}, {db::kFail, 0}}) {
    ScriptedClient client;
    client.script().open_status = row.status;
    CAdoConnection connection;
    EXPECT_EQ(connection.Open("a", "b", "c", "d"), row.result) << row.status;
  }
}

TEST(AdoConnectionTest, EmptyTextOnANewObjectCallsNothing) {
  ScriptedClient client;
  CAdoConnection connection;
  EXPECT_EQ(connection.Open(""), 0);
  // Even the state is not asked for, because Open returns before IsOpen when it holds no text.
  EXPECT_TRUE(client.calls().empty());
}

TEST(AdoConnectionTest, EmptyTextReopensWithTheLastText) {
  ScriptedClient client;
  CAdoConnection connection;
  ASSERT_EQ(connection.Open("Provider=first"), 1);
  // Drops the first open from the records, so the size of 1 below counts the second alone.
  client.ClearRecords();
  EXPECT_EQ(connection.Open(""), 1);
  ASSERT_EQ(client.connection_opens().size(), 1u);
  EXPECT_EQ(client.connection_opens()[0].connection_text, "Provider=first");
  EXPECT_EQ(client.actions(), (std::vector<std::string>{"Connection.Close", "Connection.Open"}));
}

TEST(AdoConnectionTest, OpenOnAnOpenConnectionClosesFirstAndAFailureLeavesItClosed) {
  ScriptedClient client;
  CAdoConnection connection;
  ASSERT_EQ(connection.Open("Provider=first"), 1);
  client.ClearRecords();
  // Set after the first open, so that only the second one fails.
  client.script().open_status = db::kFail;
  EXPECT_EQ(connection.Open("Provider=second"), 0);
  EXPECT_EQ(client.actions(), (std::vector<std::string>{"Connection.Close", "Connection.Open"}));
  // The close came before the failed attempt, so the earlier connection is gone too.
  EXPECT_EQ(connection.IsOpen(), 0);
}

TEST(AdoConnectionTest, WithoutClientObjectEverythingIsQuiet) {
  ScriptedClient client;
  // Must precede the connection, whose constructor asks for the client object.
  client.script().create_connection = false;
  CAdoConnection connection;
  EXPECT_EQ(connection.GetConnectionObject(), nullptr);
  EXPECT_EQ(connection.Open("a", "b", "c", "d"), 0);
  EXPECT_EQ(connection.IsOpen(), 0);
  EXPECT_TRUE(connection.GetErrors().empty());
  connection.Close();
  connection.Release();
  EXPECT_TRUE(client.calls().empty());
}

TEST(AdoConnectionTest, NothingRegisteredMeansNoObject) {
  CAdoConnection connection;  // no ScriptedClient: the name is unknown
  EXPECT_EQ(connection.GetConnectionObject(), nullptr);
  EXPECT_EQ(connection.Open("Provider=x"), 0);
}

TEST(AdoConnectionTest, ReleaseClosesAndDropsTheObject) {
  ScriptedClient client;
  CAdoConnection connection;
  ASSERT_EQ(connection.Open("Provider=x"), 1);
  connection.Release();
  EXPECT_EQ(client.actions().back(), "Connection.Close");
  EXPECT_EQ(connection.GetConnectionObject(), nullptr);
  EXPECT_EQ(connection.IsOpen(), 0);
  // The text is given and stored, but Release dropped the client object and Open does not make
  // another.
  EXPECT_EQ(connection.Open("Provider=x"), 0);
}

TEST(AdoConnectionTest, DestructionClosesAnOpenConnection) {
  ScriptedClient client;
  {
    // The inner scope ends the connection first, while the client still lives to record the close.
    CAdoConnection connection;
    ASSERT_EQ(connection.Open("Provider=x"), 1);
    client.ClearRecords();
  }
  EXPECT_EQ(client.actions(), std::vector<std::string>{"Connection.Close"});
}

db::ClientError Error(const std::u16string& description, const std::u16string& state,
                      int32_t native, const std::u16string& source) {
  db::ClientError error;
  error.description = description;
  error.sql_state = state;
  error.native_error = native;
  error.source = source;
  return error;
}

// The error list as one text: "<description>|<state>|<native>|<source>;" per
// entry, the texts in the code page.
std::string Listed(CAdoConnection& connection) {
  std::string text;
  for (const db::ErrorEntry& e : connection.GetErrors()) {
    text += e.description + "|" + e.sql_state + "|" + std::to_string(e.native_error) + "|" +
            e.source + ";";
  }
  return text;
}

TEST(AdoConnectionTest, ErrorListHoldsEveryErrorInOrder) {
  ScriptedClient client;
  client.script().open_status = db::kFail;
  client.script().open_errors = {
      Error(u"Login failed for user 'web'.", u"28000", 18456, u"FreeTDS"),
      Error(u"\u767b\u5f55\u5931\u8d25", u"01000", -1, u"FreeTDS")};
  CAdoConnection connection;
  EXPECT_EQ(Listed(connection), "");  // nothing went wrong yet
  ASSERT_EQ(connection.Open("a", "b", "c", "d"), 0);
  // The second description is four UTF-16 units and comes back as eight bytes, two for each in the
  // code page.
  EXPECT_EQ(Listed(connection),
            "Login failed for user 'web'.|28000|18456|FreeTDS;"
            "\xb5\xc7\xc2\xbc\xca\xa7\xb0\xdc|01000|-1|FreeTDS;");
}

TEST(AdoConnectionTest, ErrorListKeepsWhatItReadBeforeAFailure) {
  ScriptedClient client;
  client.script().open_status = db::kFail;
  client.script().open_errors = {Error(u"first", u"08001", 1, u"d"),
                                 Error(u"second", u"08001", 2, u"d")};
  // The index counts from 0, so reading the second entry fails and the first is kept.
  client.script().error_fail_index = 1;
  CAdoConnection connection;
  connection.Open("a", "b", "c", "d");
  EXPECT_EQ(Listed(connection), "first|08001|1|d;");
}

}  // namespace
