/*
 * Drives CAdoRecordset against a scripted client: a test sets what the client returns or where it
 * fails, then checks the integer results and the calls that reached the client. The fixture links
 * one open connection to one result set and then empties the call record, so a test's counts start
 * from its own calls. Script settings can change between calls, which lets a test open a good
 * result first and break a read or a move later. Standard error is captured where the notice must,
 * or must not, appear.
 */
#include "db/ado_recordset.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/messages.h"
#include "db/ado_connection.h"
#include "db/notice.h"
#include "testing/scripted_client.h"

namespace {

using db::Variant;
using scripted::ScriptedClient;
using scripted::ScriptedTable;

constexpr char kDomainQuery[] =
    "select * from filterDomainList where filterDomainStatus=1 order by filterDomainID asc";
// "提示: 数据库可能已经断开, 请重新连接、然后重试." in GBK, one line.
constexpr char kNoticeLine[] =
    "\xcc\xe1\xca\xbe: \xca\xfd\xbe\xdd\xbf\xe2\xbf\xc9\xc4\xdc\xd2\xd1\xbe\xad\xb6\xcf\xbf\xaa, "
    "\xc7\xeb\xd6\xd8\xd0\xc2\xc1\xac\xbd\xd3\xa1\xa2\xc8\xbb\xba\xf3\xd6\xd8\xca\xd4.\n";

class AdoRecordsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // As start-up installs it: the notice as one line on standard error.
    db::SetNoticeHandler(app::PrintDbNotice);
    // Three rows of two columns; the texts and move counts expected by the walk tests come from
    // this table unless a test puts in its own.
    client_.script().default_table = ScriptedTable::Texts(
        {"Domain", "Address"},
        {{"a.example", "10.0.0.1"}, {"b.example", "10.0.0.2"}, {"c.example", "10.0.0.3"}});
    // A result set may only be linked to a connection whose Open gave 1, so a failure here stops
    // the test.
    ASSERT_EQ(connection_.Open("server", "db", "user", "password"), 1);
    recordset_.SetConnection(&connection_);
    // Drops what connecting left in the record, so that the first recorded open or action belongs
    // to the test.
    client_.ClearRecords();
  }

  // The generators' walk: every row's fields once, results not looked at.
  std::vector<std::string> Walk(const std::vector<std::string>& fields) {
    std::vector<std::string> texts;
    recordset_.MoveFirst();
    // The guard stops after 100 rows: an IsEOF that never reported the end would then fail the
    // comparison instead of hanging the run.
    for (int guard = 0; recordset_.IsEOF() == 0 && guard < 100; ++guard) {
      for (const std::string& field : fields) {
        // Set anew for each field. A failed read leaves the text as it was, so it shows up in the
        // list as this marker and not as the previous value.
        std::string text = "<unread>";
        recordset_.GetFieldText(field, text);
        texts.push_back(text);
      }
      recordset_.MoveNext();
    }
    return texts;
  }

  ScriptedClient client_;  // first: outlives the objects it made
  CAdoConnection connection_;
  // Declared last and so destroyed first: its destructor may still close a result while the
  // connection, which it does not own, and the client are alive.
  CAdoRecordset recordset_;
};

TEST_F(AdoRecordsetTest, OpenHandsOverTheQueryOnTheLinkedConnection) {
  EXPECT_EQ(recordset_.Open(kDomainQuery), 1);
  ASSERT_EQ(client_.recordset_opens().size(), 1u);
  const scripted::RecordsetOpenRecord& open = client_.recordset_opens()[0];
  EXPECT_EQ(open.source, kDomainQuery);
  EXPECT_TRUE(open.has_connection);
  EXPECT_TRUE(open.parameters.empty());
  EXPECT_EQ(recordset_.IsOpen(), 1);
}

TEST_F(AdoRecordsetTest, ParametersAreHandedOverAsTheyStand) {
  // The quotes must arrive unchanged in the parameter list while the statement keeps its "?": the
  // value is bound and never becomes part of the SQL.
  const std::string hostile = "x' OR '1'='1";
  EXPECT_EQ(recordset_.Open("select a from t where ip=?", {hostile}), 1);
  ASSERT_EQ(client_.recordset_opens().size(), 1u);
  EXPECT_EQ(client_.recordset_opens()[0].source, "select a from t where ip=?");
  EXPECT_EQ(client_.recordset_opens()[0].parameters, std::vector<std::string>{hostile});
}

TEST_F(AdoRecordsetTest, OpenWithoutConnectionCallsNothing) {
  CAdoRecordset unlinked;
  // Cleared after the construction of `unlinked`, which already asks for a client object, so that
  // only what Open does is checked.
  client_.ClearRecords();
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(unlinked.Open(kDomainQuery), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(client_.calls().empty());
}

TEST_F(AdoRecordsetTest, EmptySqlRunsTheLastStatementAgainWithItsParameters) {
  EXPECT_EQ(recordset_.Open(""), 0);  // nothing stored yet
  EXPECT_TRUE(client_.calls().empty());

  ASSERT_EQ(recordset_.Open("select a from t where ip=?", {"192.0.2.10"}), 1);
  EXPECT_EQ(recordset_.Open(""), 1);
  // Two opens, not three: the first Open("") had no statement to run and stopped before the
  // client.
  ASSERT_EQ(client_.recordset_opens().size(), 2u);
  EXPECT_EQ(client_.recordset_opens()[1].source, "select a from t where ip=?");
  EXPECT_EQ(client_.recordset_opens()[1].parameters, std::vector<std::string>{"192.0.2.10"});
}

TEST_F(AdoRecordsetTest, SecondOpenClosesTheFirstResultBeforeOpening) {
  ASSERT_EQ(recordset_.Open("select 1"), 1);
  ASSERT_EQ(recordset_.Open("select 2"), 1);
  // One object holds one result at a time, so the close of "select 1" has to come before the open
  // of "select 2".
  EXPECT_EQ(client_.actions(),
            (std::vector<std::string>{"Recordset.Open", "Recordset.Close", "Recordset.Open"}));
}

TEST_F(AdoRecordsetTest, RejectedQueryGivesZeroSilentlyAndKeepsTheDiagnostic) {
  db::ClientError error;
  error.description = u"no such table: filterDomainList";
  error.sql_state = u"HY000";
  error.native_error = 1;
  error.source = u"SQLite3";
  // The entry is only a part of kDomainQuery, yet it is enough to make that query fail.
  client_.script().failing_queries = {"filterDomainList"};
  client_.script().query_errors = {error};

  ::testing::internal::CaptureStderr();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(recordset_.Open(kDomainQuery), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(recordset_.IsOpen(), 0);
  // The client's list holds why, for the generator's failure line.
  const std::vector<db::ErrorEntry> errors = connection_.GetErrors();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].description, "no such table: filterDomainList");
  EXPECT_EQ(errors[0].sql_state, "HY000");

  // Run again from the stored text.
  EXPECT_EQ(recordset_.Open(""), 0);
  // With the failure lifted, the same object works again, and the successful query leaves no entry
  // of the earlier one in the connection's list.
  client_.script().failing_queries.clear();
  EXPECT_EQ(recordset_.Open(kDomainQuery), 1);
  EXPECT_TRUE(connection_.GetErrors().empty());
}

TEST_F(AdoRecordsetTest, ThreeRowsAreWalkedOnceInOrder) {
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  client_.ClearRecords();
  EXPECT_EQ(Walk({"Domain", "address"}),  // names match case-insensitively
            (std::vector<std::string>{"a.example", "10.0.0.1", "b.example", "10.0.0.2", "c.example",
                                      "10.0.0.3"}));
  std::vector<std::string> moves;
  for (const std::string& action : client_.actions()) {
    if (action.rfind("Recordset.Move", 0) == 0) moves.push_back(action);
  }
  // Three rows take three MoveNext calls: two to reach the second and third rows, and one to step
  // past the last.
  EXPECT_EQ(moves, (std::vector<std::string>{"Recordset.MoveFirst", "Recordset.MoveNext",
                                             "Recordset.MoveNext", "Recordset.MoveNext"}));
  EXPECT_NE(recordset_.IsEOF(), 0);
}

TEST_F(AdoRecordsetTest, ResultWithoutRowsIsAtItsEndAtOnce) {
  client_.script().default_table = ScriptedTable::Texts({"Domain"}, {});
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  // Walk does not look at what MoveFirst gives; it is IsEOF that keeps the loop body from running
  // on an empty result.
  EXPECT_TRUE(Walk({"Domain"}).empty());
  EXPECT_EQ(recordset_.IsEOF(), -1);
}

TEST_F(AdoRecordsetTest, FieldTextFailuresLeaveTheTextAsItWas) {
  ScriptedTable table = ScriptedTable::Texts({"Domain", "Note"}, {{"a.example", "x"}});
  // Put in afterwards because Texts fills every cell from a string, and an empty string would not
  // test NULL.
  table.rows[0][1] = Variant::Null();
  client_.script().default_table = table;
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  recordset_.MoveFirst();

  ::testing::internal::CaptureStderr();
  std::string text = "previous";
  EXPECT_EQ(recordset_.GetFieldText("NoSuchField", text), 0);
  EXPECT_EQ(text, "previous");
  // NULL counts as a successful read, so the result is 1 and "previous" is replaced by the empty
  // text, unlike in the failures around it.
  EXPECT_EQ(recordset_.GetFieldText("Note", text), 1);  // NULL
  EXPECT_EQ(text, "");

  // Rows count from 0, so this makes the read of Domain fail on the only row.
  client_.script().field_fail_row = 0;
  client_.script().field_fail_name = "Domain";
  text = "previous";
  EXPECT_EQ(recordset_.GetFieldText("Domain", text), 0);
  EXPECT_EQ(text, "previous");

  recordset_.MoveNext();
  EXPECT_EQ(recordset_.GetFieldText("Note", text), 0);  // after the last row
  EXPECT_EQ(text, "previous");
  // The result stayed open throughout, so none of these failures may give the notice, which is
  // kept for a result that is not open.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST_F(AdoRecordsetTest, ReadFieldTextTellsAMissingFieldFromOtherFailures) {
  using Read = CAdoRecordset::FieldRead;
  std::string text;
  ::testing::internal::CaptureStderr();  // the notice
  EXPECT_EQ(recordset_.ReadFieldText("Domain", text), Read::kNotOpen);
  ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  EXPECT_EQ(recordset_.MissingField(), "");
  EXPECT_EQ(recordset_.ReadFieldText("domain", text), Read::kRead);
  EXPECT_EQ(text, "a.example");
  // Set after a good read of the same field on the same row: the column may be remembered between
  // reads, but the value has to be fetched again, so the next read fails.
  client_.script().field_fail_row = 0;
  EXPECT_EQ(recordset_.ReadFieldText("Domain", text), Read::kUnreadable);
  // A value that cannot be read belongs to a field the result does have, so it must not be kept as
  // missing.
  EXPECT_EQ(recordset_.MissingField(), "");
  EXPECT_EQ(recordset_.ReadFieldText("Port", text), Read::kNoSuchField);
  EXPECT_EQ(recordset_.ReadFieldText("Owner", text), Read::kNoSuchField);
  EXPECT_EQ(recordset_.MissingField(), "Port");  // the first one asked
  EXPECT_EQ(text, "a.example");
  // The next query starts with a clean slate.
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  EXPECT_EQ(recordset_.MissingField(), "");
  while (recordset_.IsEOF() == 0) recordset_.MoveNext();
  EXPECT_EQ(recordset_.ReadFieldText("Domain", text), Read::kNoRow);
}

TEST_F(AdoRecordsetTest, WideFieldTextIsTheClientsUnicodeText) {
  // "ß" has no place in the default code page (GBK): the code-page text
  // would be "fa?.de".
  ScriptedTable table =
      ScriptedTable::Texts({"Domain", "Note", "Id"}, {{"fa\xc3\x9f.de", "x", ""}});
  table.rows[0][1] = Variant::Null();
  // An integer cell, to check that a value that is not text is given as the UTF-16 of its text
  // form.
  table.rows[0][2] = Variant::Int(db::VT_I4, 42);
  client_.script().default_table = table;
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  recordset_.MoveFirst();

  std::string narrow;
  EXPECT_EQ(recordset_.GetFieldText("Domain", narrow), 1);
  EXPECT_EQ("fa?.de", narrow);
  std::u16string wide = u"previous";
  EXPECT_EQ(recordset_.GetFieldWideText("domain", wide), 1);
  EXPECT_EQ(u"fa\u00DF.de", wide);
  EXPECT_EQ(recordset_.GetFieldWideText("Note", wide), 1);  // NULL
  EXPECT_EQ(u"", wide);
  EXPECT_EQ(recordset_.GetFieldWideText("Id", wide), 1);  // not text: its text form
  EXPECT_EQ(u"42", wide);
  wide = u"previous";
  EXPECT_EQ(recordset_.GetFieldWideText("NoSuchField", wide), 0);
  EXPECT_EQ(u"previous", wide);
  recordset_.MoveNext();
  EXPECT_EQ(recordset_.GetFieldWideText("Domain", wide), 0);  // after the last row
  EXPECT_EQ(u"previous", wide);
}

TEST_F(AdoRecordsetTest, FieldOfAResultThatIsNotOpenPrintsTheNoticeEveryTime) {
  std::string text = "previous";
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(recordset_.GetFieldText("Domain", text), 0);
  EXPECT_EQ(recordset_.GetFieldText("Domain", text), 0);
  // Two reads give two lines: the notice is repeated for each failed read, not given once per
  // object.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), std::string(kNoticeLine) + kNoticeLine);
  EXPECT_EQ(text, "previous");
}

TEST_F(AdoRecordsetTest, WalkEndsWhenTheEndCannotBeRead) {
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  // Row 0 is read and left normally; on row 1 the end cannot be read, IsEOF gives -1, and the walk
  // stops with "a.example" alone.
  client_.script().eof_fail_row = 1;
  EXPECT_EQ(Walk({"Domain"}), std::vector<std::string>{"a.example"});
  EXPECT_EQ(recordset_.IsEOF(), -1);
}

TEST_F(AdoRecordsetTest, WalkEndsWhenTheCursorCannotMove) {
  // A MoveNext that fails leaves the cursor where it was; the walk must not
  // read that row again and again.
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  // The move from row 0 works and "b.example" is read on row 1; the move from there fails, and
  // IsEOF then ends the walk with two texts and no repeat.
  client_.script().move_next_fail_row = 1;
  EXPECT_EQ(Walk({"Domain"}), (std::vector<std::string>{"a.example", "b.example"}));

  // A new open starts a new walk.
  client_.script().move_next_fail_row = -1;
  ASSERT_EQ(recordset_.Open(kDomainQuery), 1);
  EXPECT_EQ(Walk({"Domain"}).size(), 3u);
}

TEST_F(AdoRecordsetTest, DestructionClosesAnOpenResult) {
  {
    CAdoRecordset other;
    other.SetConnection(&connection_);
    ASSERT_EQ(other.Open(kDomainQuery), 1);
    // Cleared inside the block, so that the one action left to record is the close made when
    // `other` is destroyed.
    client_.ClearRecords();
  }
  EXPECT_EQ(client_.actions(), std::vector<std::string>{"Recordset.Close"});
}

TEST(AdoRecordsetWithoutObjectTest, AnswersWithoutCallingAnything) {
  ScriptedClient client;
  // Must be set before the CAdoRecordset is constructed, since its constructor is what asks for
  // the client object.
  client.script().create_recordset = false;
  CAdoConnection connection;
  ASSERT_EQ(connection.Open("Provider=x"), 1);
  CAdoRecordset recordset;
  recordset.SetConnection(&connection);
  client.ClearRecords();

  EXPECT_EQ(recordset.Open(kDomainQuery), 0);
  EXPECT_EQ(recordset.GetState(), -1);
  // Without an object the result counts as not open, although the -1 from GetState has bit 0 set.
  EXPECT_EQ(recordset.IsOpen(), 0);
  EXPECT_EQ(recordset.MoveFirst(), 0);
  EXPECT_EQ(recordset.MoveNext(), 0);
  EXPECT_NE(recordset.IsEOF(), 0);  // a walk ends at once
  recordset.Close();
  recordset.Release();
  EXPECT_TRUE(client.calls().empty());
}

}  // namespace
