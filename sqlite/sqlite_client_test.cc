// The SQLite client on real files made by the test, and beside it the ODBC
// client on the same files through the SQLite ODBC driver: the two must give
// the same field texts.
#include "sqlite/sqlite_client.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "db/ado_connection.h"
#include "db/ado_recordset.h"
#include "db/client_factory.h"
#include "db/variant_to_text.h"
#include "odbc/odbc_client.h"
#include "os/system/code_page.h"
#include "testing/scratch_dir.h"
#include "text/utf.h"

namespace sqlite {
namespace {

std::string ErrorText(ConnectionClient* connection) {
  int32_t count = 0;
  connection->GetErrorCount(&count);
  std::string text;
  for (int32_t i = 0; i < count; ++i) {
    ClientError error;
    connection->GetError(i, &error);
    text += base::WideToAnsi(error.source) + " " + std::to_string(error.native_error) + ": " +
            base::WideToAnsi(error.description) + "\n";
  }
  return text;
}

std::u16string TextFor(const std::string& file) {
  return u"Provider=SQLOLEDB.1; Data Source=; Initial Catalog=" + base::AnsiToWide(file) +
         u"; User ID=web; PWD=secret";
}

// Every declared type a schema may use, with values stored as declared,
// stored as another type, and NULL.
const char kTypesSql[] =
    "CREATE TABLE t (a int, b integer, c smallint, d tinyint, e bigint, f bit, g real,"
    " h float, i double, j decimal(10,2), k numeric, l money, m date, n datetime,"
    " o timestamp, p time, q blob, r varchar(5), s nvarchar(5), t text, u, v boolean,"
    " w char(3), x int8, y mediumint, z varbinary(4));"
    "INSERT INTO t VALUES (5, 3000000000, 7, -1, 9, 1, 1.5, 2.5, 3.25, 12.5, 7, 3.5,"
    " '2012-03-05', '2012-03-05 14:07:09', '1899-12-29 06:00:00', '14:07:09', x'0102', 'abc',"
    " '\xE4\xB8\xAD\xE6\x96\x87', 'txt', 42, 0, 'ab', 5, 6, x'ff');"
    "INSERT INTO t VALUES (1.75, 2.5, 1e10, 100, -5, 2, 10, 11, 12, 'abc', 1e-5,"
    " 100000.12345, 'x', 'y', 'z', 'w', 'text', x'41', 1.5, x'4243', 4.5, 5.5, 7.25, 1.5,"
    " 2.5, 'zz');"
    "INSERT INTO t VALUES ('x', 'y', 'z', 'w', 'v', NULL, 't', 's', 'r', 'q', 'p', 'o', NULL,"
    " NULL, NULL, NULL, NULL, 1, 2, 3, NULL, NULL, 5, 'q', 'r', NULL);"
    "INSERT INTO t VALUES (NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,"
    " NULL);";

// The edges of what a walk reads by column: the widest integers, texts
// holding NULs, ids that are texts or reals, a blob where text was declared.
const char kEdgesSql[] =
    "CREATE TABLE edges (a integer, b bigint, c nvarchar(20), d int);"
    "INSERT INTO edges VALUES (9223372036854775807, -9223372036854775808,"
    " 'a' || char(0) || 'b', -2147483649);"
    "INSERT INTO edges VALUES ('12.00000000', 12.5, 12, '7');"
    "INSERT INTO edges VALUES (NULL, 'x', x'00', 2147483648);"
    "INSERT INTO edges VALUES (0, -1, '\xE4\xB8\xAD\xE6\x96\x87' || char(0), 5);"
    "INSERT INTO edges VALUES (-5, 3, CAST(x'E4B841FF00E4' AS TEXT), 0);"
    "INSERT INTO edges VALUES (7, 8, '\xF0\x9F\x98\x80 x', 1);"
    "INSERT INTO edges VALUES (1, 2, 'abcdefg\xE4\xB8\xAD', 3);"
    "INSERT INTO edges VALUES (2, 3, CAST(x'61626364656667E46162636465666768' AS TEXT), 4);";

class SqliteConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(base::SetCodePage("CP936", &error)) << error;
    path_ = dir_.Path("host.db");
    // 中文 in UTF-8, as SQLite stores text.
    Exec(path_,
         "CREATE TABLE vps_BindList (vpsBindID integer, vpsbindhostip varchar(50),"
         " vpsBindPrivateIP varchar(20), vpsBindDomain nvarchar(100));"
         "INSERT INTO vps_BindList VALUES (1, '192.0.2.10', '10.0.0.1', 'a.example');"
         "INSERT INTO vps_BindList VALUES (2, '192.0.2.10', '10.0.0.2', "
         "'\xE4\xB8\xAD\xE6\x96\x87.example');"
         "INSERT INTO vps_BindList VALUES (3, '192.0.2.10', '10.0.0.3', NULL);"
         "INSERT INTO vps_BindList VALUES (4, '192.0.2.99', '10.0.0.4', 'other.example');"
         "INSERT INTO vps_BindList VALUES (5, '\xE4\xB8\xAD', '10.0.0.5', 'cn.example');");
  }

  static void Exec(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
    char* message = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message))
        << (message ? message : "");
    sqlite3_free(message);
    sqlite3_close(db);
  }

  void OpenOn(SqliteConnection* connection) {
    ASSERT_EQ(db::kOk, connection->Open(TextFor(path_))) << ErrorText(connection);
  }

  // `field` of every row, walked once from the first; "<null>" for NULL.
  static std::vector<std::string> Column(RecordsetClient* result, const std::u16string& field) {
    std::vector<std::string> values;
    int16_t eof = 0;
    EXPECT_EQ(db::kOk, result->MoveFirst());
    while (result->GetEOF(&eof) == db::kOk && eof == 0) {
      Variant value;
      EXPECT_EQ(db::kOk, result->GetCollect(field, &value));
      values.push_back(value.vt == db::VT_NULL ? "<null>" : VariantToText(value));
      result->MoveNext();
    }
    return values;
  }

  testutil::TempDir dir_;
  std::string path_;
};

const std::u16string kByHost =
    u"select * from vps_BindList where vpsbindhostip=? order by vpsBindID";

TEST_F(SqliteConnectionTest, BoundHostSelectsItsRowsInTheCodePage) {
  SqliteConnection connection;
  OpenOn(&connection);
  struct Case {
    std::string host;
    std::vector<std::string> domains;
  } cases[] = {
      {"192.0.2.10", {"a.example", "\xD6\xD0\xCE\xC4.example", "<null>"}},  // GBK 中文
      {"\xD6\xD0", {"cn.example"}},  // a GBK host matches the UTF-8 stored one
      {"192.0.2.10' OR '1'='1", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SqliteRecordset result;
    ASSERT_EQ(db::kOk, result.Open(kByHost, &connection, {c.host})) << ErrorText(&connection);
    // Field names are matched without regard to ASCII case.
    EXPECT_EQ(c.domains, Column(&result, u"VPSBINDDOMAIN")) << c.host;
    // Walked again from the start: the statement runs anew.
    EXPECT_EQ(c.domains.size(), Column(&result, u"vpsBindDomain").size()) << c.host;
  }
}

TEST_F(SqliteConnectionTest, OpenFailures) {
  struct Case {
    const char* name;
    std::u16string text;
    const char* message;
  } cases[] = {
      {"missing file", TextFor(dir_.Path("missing.db")), "unable to open"},
      {"no file named", TextFor(""), "No database file is named"},
      {"other provider", u"Provider=MSDASQL; Initial Catalog=" + base::AnsiToWide(path_),
       "Provider cannot be found"},
      {"unreadable text", u"Nonsense=1", "not recognised"},
  };
  for (const Case& c : cases) {
    SqliteConnection connection;
    EXPECT_EQ(db::kFail, connection.Open(c.text)) << c.name;
    EXPECT_NE(std::string::npos, ErrorText(&connection).find(c.message))
        << c.name << ": " << ErrorText(&connection);
    int32_t state = -1;
    connection.GetState(&state);
    EXPECT_EQ(db::kStateClosed, state) << c.name;
  }
  // Read-only and never created.
  struct stat st;
  EXPECT_NE(0, stat(dir_.Path("missing.db").c_str(), &st));
  SqliteConnection connection;
  OpenOn(&connection);
  SqliteRecordset result;
  EXPECT_EQ(db::kFail, result.Open(u"delete from vps_BindList", &connection, {}));
  EXPECT_NE(std::string::npos, ErrorText(&connection).find("readonly")) << ErrorText(&connection);
}

TEST_F(SqliteConnectionTest, QueryFailuresAndTheWalkEnd) {
  SqliteConnection connection;
  OpenOn(&connection);
  struct Case {
    const char* name;
    std::u16string sql;
    std::vector<std::string> parameters;
    const char* message;
  } cases[] = {
      {"missing table", u"select * from missing_table", {}, "no such table"},
      {"too few parameters", kByHost, {}, "1 parameter markers but 0"},
      {"too many parameters", u"select 1", {"x"}, "0 parameter markers but 1"},
      {"syntax", u"selec 1", {}, "syntax error"},
  };
  for (const Case& c : cases) {
    SqliteRecordset result;
    EXPECT_EQ(db::kFail, result.Open(c.sql, &connection, c.parameters)) << c.name;
    EXPECT_NE(std::string::npos, ErrorText(&connection).find(c.message))
        << c.name << ": " << ErrorText(&connection);
    int32_t state = -1;
    result.GetState(&state);
    EXPECT_EQ(db::kStateClosed, state) << c.name;
  }

  SqliteRecordset result;
  ASSERT_EQ(db::kOk, result.Open(kByHost, &connection, {"192.0.2.99"}));
  Variant value;
  EXPECT_EQ(db::kNotFound, result.GetCollect(u"nosuchfield", &value));
  EXPECT_EQ(db::kOk, result.MoveNext());
  int16_t eof = 0;
  EXPECT_EQ(db::kOk, result.GetEOF(&eof));
  EXPECT_EQ(-1, eof);
  EXPECT_EQ(db::kNoCurrentRecord, result.GetCollect(u"vpsBindDomain", &value));
  EXPECT_EQ(db::kNoCurrentRecord, result.MoveNext());
  // Closing the connection closes the result on it.
  EXPECT_EQ(db::kOk, connection.Close());
  int32_t state = -1;
  result.GetState(&state);
  EXPECT_EQ(db::kStateClosed, state);
}

// Every declared type a schema may use, read through both clients: SQLite's
// own library here, the SQLite ODBC driver there. Values stored as their
// column declares them must give the same type code and the same text.
TEST_F(SqliteConnectionTest, SameFieldsAsTheOdbcDriver) {
  const std::string path = dir_.Path("types.db");
  Exec(path, kTypesSql);
  // One row of texts per client: "code:text" for every column.
  auto read_all = [&](ConnectionClient* connection, RecordsetClient* result) {
    std::vector<std::string> rows;
    EXPECT_EQ(db::kOk, connection->Open(TextFor(path))) << ErrorText(connection);
    EXPECT_EQ(db::kOk, result->Open(u"select * from t", connection, {})) << ErrorText(connection);
    int16_t eof = 0;
    while (result->GetEOF(&eof) == db::kOk && eof == 0) {
      std::string row;
      for (char16_t column = u'a'; column <= u'z'; ++column) {
        Variant value;
        EXPECT_EQ(db::kOk, result->GetCollect(std::u16string(1, column), &value));
        row += std::string(1, static_cast<char>(column)) + "=" + std::to_string(value.vt) + ":" +
               VariantToText(value) + " ";
      }
      rows.push_back(row);
      result->MoveNext();
    }
    return rows;
  };
  SqliteConnection own;
  SqliteRecordset own_result;
  odbc::OdbcSettings settings;
  settings.driver = "SQLite3";
  odbc::OdbcConnection odbc(settings);
  odbc::OdbcRecordset odbc_result;
  EXPECT_EQ(read_all(&odbc, &odbc_result), read_all(&own, &own_result));

  // Read by column, a value handed over as SQLite holds it is the value
  // GetCollect gives: the UTF-8 of its text, or the number of its integer.
  // Checked on every declared type above, and on the edges of the ids and
  // texts a walk reads this way.
  Exec(path, kEdgesSql);
  SqliteConnection again;
  ASSERT_EQ(db::kOk, again.Open(TextFor(path))) << ErrorText(&again);
  int forms[3] = {0, 0, 0};
  for (const char16_t* table : {u"select * from t", u"select * from edges"}) {
    SqliteRecordset result;
    ASSERT_EQ(db::kOk, result.Open(table, &again, {})) << ErrorText(&again);
    int16_t eof = 0;
    int row = 0;
    while (result.GetEOF(&eof) == db::kOk && eof == 0) {
      for (char16_t name = u'a'; name <= u'z'; ++name) {
        int32_t column = -1;
        const db::Status found = result.FindColumn(std::u16string(1, name), &column);
        if (found == db::kNotFound) continue;
        ASSERT_EQ(db::kOk, found);
        const std::string where = std::string(1, static_cast<char>(name)) + std::to_string(row);
        Variant direct, value;
        db::RawValue raw;
        ASSERT_EQ(db::kOk, result.GetCollect(std::u16string(1, name), &direct)) << where;
        ASSERT_EQ(db::kOk, result.GetCollectAt(column, &value, &raw)) << where;
        ++forms[static_cast<int>(raw.form)];
        switch (raw.form) {
          case db::RawValue::Form::kUtf8:
            EXPECT_EQ(db::VT_BSTR, direct.vt) << where;
            EXPECT_FALSE(direct.str_null) << where;
            EXPECT_EQ(direct.str, base::Utf8ToUtf16(raw.utf8)) << where;
            break;
          case db::RawValue::Form::kInteger:
            EXPECT_TRUE(direct.vt == db::VT_I4 || direct.vt == db::VT_I8) << where;
            EXPECT_EQ(direct.i64, raw.integer) << where;
            EXPECT_EQ(VariantToText(direct), std::to_string(raw.integer)) << where;
            break;
          case db::RawValue::Form::kVariant:
            EXPECT_EQ(direct.vt, value.vt) << where;
            EXPECT_EQ(VariantToText(direct), VariantToText(value)) << where;
            break;
        }
      }
      result.MoveNext();
      ++row;
    }
  }
  EXPECT_GT(forms[0], 20);
  EXPECT_GT(forms[1], 8);
  EXPECT_GT(forms[2], 6);
  SqliteRecordset result;
  ASSERT_EQ(db::kOk, result.Open(u"select a from edges", &again, {}));
  int32_t column = 0;
  EXPECT_EQ(db::kNotFound, result.FindColumn(u"nosuchfield", &column));
  EXPECT_EQ(db::kOk, result.FindColumn(u"A", &column));
  EXPECT_EQ(0, column);
}

// A client that reads by name only, as the ODBC client does: every field then
// comes as a Variant, which the database layer converts itself.
class NameReadsOnly : public SqliteRecordset {
 public:
  Status FindColumn(const std::u16string& field_name, int32_t* column) override {
    return RecordsetClient::FindColumn(field_name, column);
  }
};

// What the database layer makes of each field of every row, read through the
// given result client: the texts of the three reads and the number read.
std::vector<std::string> LayerReads(const std::string& path, const char* sql,
                                    db::RecordsetFactory results) {
  db::RegisterConnectionFactory(
      "ADODB.Connection", [] { return std::unique_ptr<ConnectionClient>(new SqliteConnection()); });
  db::RegisterRecordsetFactory("ADODB.Recordset", std::move(results));
  std::vector<std::string> reads;
  {
    CAdoConnection connection;
    EXPECT_EQ(1, connection.Open("", path, "", ""));
    CAdoRecordset rows;
    rows.SetConnection(&connection);
    EXPECT_EQ(1, rows.Open(sql));
    rows.MoveFirst();
    for (int pass = 0; pass < 2; ++pass) {  // a second Open finds the columns again
      for (; rows.IsEOF() == 0; rows.MoveNext()) {
        for (char name = 'a'; name <= 'z'; ++name) {
          const std::string field(1, name);
          std::string text = "-", whole = "-", id_text = "-";
          std::u16string wide = u"-";
          int64_t number = 0;
          bool is_number = false;
          const int32_t got_text = rows.GetFieldText(field, text);
          const int32_t got_whole = rows.GetFieldWholeText(field, whole);
          const int32_t got_wide = rows.GetFieldWideText(field, wide);
          const auto got_number = rows.ReadOptionalFieldNumber(field, &number, &is_number, id_text);
          // A number stands for the text it would have spelled.
          const std::string read = field + ":" + std::to_string(got_text) + text + "|" +
                                   std::to_string(got_whole) + whole + "|" +
                                   std::to_string(got_wide) + base::Utf16ToUtf8(wide) + "|" +
                                   std::to_string(static_cast<int>(got_number)) +
                                   (is_number ? std::to_string(number) : id_text);
          reads.push_back(read);
        }
      }
      std::string text = "-";
      const int32_t after_end = rows.GetFieldText("a", text);
      const auto unknown = rows.ReadFieldText("nosuch", text);
      reads.push_back("end:" + std::to_string(after_end) +
                      std::to_string(static_cast<int>(unknown)) + text + rows.MissingField());
      EXPECT_EQ(1, rows.Open(sql));
      rows.MoveFirst();
      const auto missing = rows.ReadFieldText("zz", text);
      reads.push_back("missing:" + std::to_string(static_cast<int>(missing)) + rows.MissingField());
    }
  }
  db::RegisterConnectionFactory("ADODB.Connection", nullptr);
  db::RegisterRecordsetFactory("ADODB.Recordset", nullptr);
  return reads;
}

// Read by column, texts come as UTF-8 and integers as numbers; the database
// layer must make of them what it makes of the Variants a client gives when
// read by name: the same texts in the code page, whole or up to a NUL, the
// same UTF-16, and numbers only where the text is that number.
TEST_F(SqliteConnectionTest, DatabaseLayerReadsAlikeByColumnAndByName) {
  const std::string path = dir_.Path("reads.db");
  Exec(path, kTypesSql);
  Exec(path, kEdgesSql);
  for (const char* sql : {"select * from t", "select * from edges"}) {
    const std::vector<std::string> by_column = LayerReads(
        path, sql, [] { return std::unique_ptr<RecordsetClient>(new SqliteRecordset()); });
    const std::vector<std::string> by_name =
        LayerReads(path, sql, [] { return std::unique_ptr<RecordsetClient>(new NameReadsOnly()); });
    ASSERT_EQ(by_name.size(), by_column.size()) << sql;
    for (size_t i = 0; i < by_name.size(); ++i) EXPECT_EQ(by_name[i], by_column[i]) << sql;
  }
}

}  // namespace
}  // namespace sqlite
