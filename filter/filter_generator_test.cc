#include "filter/filter_generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "app/messages.h"
#include "codec/str_codec.h"
#include "job/deployment.h"
#include "testing/scratch_dir.h"
#include "testing/scripted_client.h"
#include "text/utf.h"

namespace filter {

namespace {

using db::Variant;
using scripted::ScriptedTable;

// Repeated here instead of shared with the generator, so that a change to the statement there,
// even to a blank, fails WorkedExample.
constexpr char kKeywordQuery[] =
    "select  filterKeyName,filterKeyLevel=max(filterKeyLevel) from filterKeyList "
    "where filterKeyStatus=1  group by filterKeyName";
constexpr char kDomainQuery[] =
    "select * from filterDomainList where filterDomainStatus=1 order by filterDomainID asc";
// The bars keep the six values apart, so an empty value shows as two bars side by side and a value
// in the wrong place is noticed.
constexpr char kAllPlaceholders[] =
    "${FILTERKEYLIST}|${FILTERDOMAINLIST}|${FILTERDBIP}|${FILTERDBNAME}|${FILTERDBUSER}|"
    "${FILTERDBPWD}";
// Each section has its own server, so a mix-up shows: [MainHost] serves the connection,
// [FilterKeyHost] goes into the output still encoded. [MainHost] has no password line, hence the
// empty PWD= that WorkedExample expects.
constexpr char kSettings[] =
    "[MainHost]\r\nDBIP=192.0.2.5\r\nDBNAME=vimsek\r\nDBUSER_E_COM=d2UYgA\r\n"
    "[FilterKeyHost]\r\nDBIP=192.0.2.6\r\nDBNAME=kv\r\nDBUSER_E_COM=dXNlcgAA\r\n"
    "DBPWD_E_COM=cHdk\r\n";

// Uses the real codec for the expected text: these tests check what is encoded and how entries are
// joined, not the symbols themselves.
std::string Encode(const std::string& text) {
  std::string out;
  CStrCodec().EnCodeStr(text, out);
  return out;
}

// The level is a Variant, not an int, so that a case can also pass NULL.
ScriptedTable Keywords(std::vector<std::pair<std::string, Variant>> rows) {
  ScriptedTable t;
  t.columns = {"filterKeyName", "filterKeyLevel"};
  for (auto& [name, level] : rows)
    t.rows.push_back({Variant::Text(base::Utf8ToUtf16(name)), level});
  return t;
}

// Ids count from 1 in the order given, and each row has status 1.
ScriptedTable Domains(const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> rows;
  int id = 0;
  for (const std::string& n : names) rows.push_back({std::to_string(++id), n, "1"});
  return ScriptedTable::Texts({"filterDomainID", "filterDomainName", "filterDomainStatus"}, rows);
}

Variant Level(int level) { return Variant::Int(db::VT_I4, level); }

class FilterGeneratorTest : public ::testing::Test {
 protected:
  FilterGeneratorTest() {
    job::Deployment d;
    // An absolute path, and the same file that Run's cases rewrite or remove through dir_.
    d.filter_settings_path = dir_.path() + "/db.cfg";
    d.default_filter_db_server = "10.1.1.1";
    d.default_filter_encoded_user = "ZGVmdXNy";
    d.default_filter_encoded_password = "ZGVmcHdk";
    job::SetDeployment(d);
    dir_.Write("db.cfg", kSettings);
    dir_.Write("IISFILTER.CFG.template", kAllPlaceholders);
  }

  // Runs mode 1 and keeps what the entry prints of it.
  void Run() {
    // Capturing starts before the generator runs because notes are printed as they come; a note
    // therefore stands before the outcome's line in err_. Fetching the text ends the capture, so a
    // test can call Run again.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    CStrCodec codec;
    app::PrintingNotes notes;
    outcome_ = GenerateFilterConfig(codec, notes);
    app::PrintOutcome(outcome_);
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }

  testutil::ScratchDirectory dir_;
  scripted::ScriptedClient client_;
  std::string out_, err_;
  job::Outcome outcome_;
};

TEST_F(FilterGeneratorTest, WorkedExample) {
  client_.script().tables["filterKeyList"] = Keywords({{"alpha", Level(2)}, {"beta", Level(5)}});
  client_.script().tables["filterDomainList"] = Domains({"D1", "D2", "D3"});
  dir_.Write("IISFILTER.CFG.template", "${FILTERKEYLIST}|${FILTERDOMAINLIST}");
  Run();
  EXPECT_EQ("OK_1\n", out_);
  EXPECT_EQ("", err_);
  std::string e1 = Encode("alpha[2]"), e2 = Encode("beta[5]");
  // Each two bytes become three symbols, and an odd last byte takes a full group: "alpha[2]" has 8
  // bytes and "beta[5]" has 7, and both give 4 groups, or 12 symbols.
  EXPECT_EQ(12u, e1.size());
  EXPECT_EQ(12u, e2.size());
  // The separators differ: "@" stands between keywords but before every domain, the first one
  // included.
  EXPECT_EQ(e1 + "@" + e2 + "|@D1@D2@D3", dir_.Read("IISFILTER.CFG"));

  // The statements arrive exactly and bind nothing.
  ASSERT_EQ(2u, client_.recordset_opens().size());
  // The keyword query must come first: its rows are collected before the domain query is opened on
  // the same recordset.
  const auto& keywords = client_.recordset_opens()[0];
  EXPECT_EQ(kKeywordQuery, keywords.source);
  EXPECT_EQ(kDomainQuery, client_.recordset_opens()[1].source);
  EXPECT_TRUE(keywords.parameters.empty());
  // The main database login comes from [MainHost] of the same file, decoded.
  ASSERT_EQ(1u, client_.connection_opens().size());
  EXPECT_EQ("Provider=SQLOLEDB.1; Data Source=192.0.2.5; Initial Catalog=vimsek; User ID=web; PWD=",
            client_.connection_opens()[0].connection_text);
}

TEST_F(FilterGeneratorTest, ListsAndSettingsInTheOutput) {
  const std::string long_name(300, 'k');
  struct Case {
    const char* name;
    ScriptedTable keywords;
    std::vector<std::string> domains;
    const char* settings;  // nullptr: no settings file
    std::string expected;
  } cases[] = {
      {"one keyword, no domains",
       Keywords({{"alpha", Level(2)}}),
       {},
       kSettings,
       Encode("alpha[2]") + "||192.0.2.6|kv|dXNlcgAA|cHdk"},
      {"no rows", Keywords({}), {}, kSettings, "||192.0.2.6|kv|dXNlcgAA|cHdk"},
      {"NULL level gives empty brackets",
       Keywords({{"x", Variant::Null()}}),
       {},
       kSettings,
       Encode("x[]") + "||192.0.2.6|kv|dXNlcgAA|cHdk"},
      {"long entry encoded in full",
       Keywords({{long_name, Level(1)}}),
       {},
       kSettings,
       Encode(long_name + "[1]") + "||192.0.2.6|kv|dXNlcgAA|cHdk"},
      {"no settings file: filter settings empty", Keywords({}), {"D1"}, nullptr, "|@D1||||"},
      {"no [FilterKeyHost]: the defaults",
       Keywords({}),
       {},
       "[MainHost]\r\nDBIP=192.0.2.5\r\n",
       "||10.1.1.1|kvFilter|ZGVmdXNy|ZGVmcHdk"},
      {"a domain holding a later placeholder",
       Keywords({}),
       {"a${FILTERDBIP}b", ""},
       kSettings,
       "|@a192.0.2.6b@|192.0.2.6|kv|dXNlcgAA|cHdk"},
  };
  // The output of one case is still there when the next one runs. Neighbouring cases expect
  // different text, so a run that wrote nothing would fail.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_.script().tables["filterKeyList"] = c.keywords;
    client_.script().tables["filterDomainList"] = Domains(c.domains);
    if (c.settings) {
      dir_.Write("db.cfg", c.settings);
    } else {
      // The run still ends with OK_1 without this file, because the main login has a fallback of
      // its own.
      std::remove((dir_.path() + "/db.cfg").c_str());
    }
    Run();
    EXPECT_EQ("OK_1\n", out_);
    EXPECT_EQ(c.expected, dir_.Read("IISFILTER.CFG"));
  }
  // The entry has 300 + 3 = 303 bytes, which makes 152 groups or 456 symbols: 450 for the name and
  // 6 for "[1]", whose last byte fills a group alone.
  EXPECT_EQ(long_name.size() / 2 * 3 + 6, Encode(long_name + "[1]").size());
}

TEST_F(FilterGeneratorTest, UnreadableFieldCountsAsEmptyForItsRowOnly) {
  client_.script().tables["filterKeyList"] = Keywords({{"a", Level(1)}, {"b", Level(2)}});
  client_.script().tables["filterDomainList"] = Domains({"D1", "D2", "D3"});
  // Rows count from 0, so the second row fails in both results. "b[2]" turns into "[]" and "D2"
  // into an empty name, seen as "@@"; the rows around them stay as they were and the run goes on.
  client_.script().field_fail_row = 1;
  dir_.Write("IISFILTER.CFG.template", "${FILTERKEYLIST}|${FILTERDOMAINLIST}");
  Run();
  EXPECT_EQ(Encode("a[1]") + "@" + Encode("[]") + "|@D1@@D3", dir_.Read("IISFILTER.CFG"));
}

TEST_F(FilterGeneratorTest, DomainWithControlByteIsSkipped) {
  client_.script().tables["filterKeyList"] = Keywords({});
  // Written as it is, this name would break its line in the configuration and start a new one with
  // "[x]".
  client_.script().tables["filterDomainList"] = Domains({"D1", "bad\r\n[x]", "D3"});
  dir_.Write("IISFILTER.CFG.template", "${FILTERDOMAINLIST}");
  Run();
  EXPECT_EQ("OK_1\n", out_);
  EXPECT_EQ("Skipped Row: filterDomainName holds a control byte: \"bad\\x0D\\x0A[x]\"\n", err_);
  EXPECT_EQ("@D1@D3", dir_.Read("IISFILTER.CFG"));
  // The keyword result is empty, so these are domain rows alone. A skipped row still counts as
  // read: 3 read less 1 skipped leaves 2 kept.
  EXPECT_EQ(3u, outcome_.rows_read);
  EXPECT_EQ(1u, outcome_.rows_skipped);
  EXPECT_EQ(2u, outcome_.rows_kept);
}

// Whichever step fails, the run must print nothing on stdout, give one line on stderr and leave
// the file alone. A prefix that ends in a newline pins the whole line.
TEST_F(FilterGeneratorTest, DatabaseFailuresLeaveTheOldOutput) {
  struct Case {
    const char* name;
    void (*setup)(scripted::ClientScript&);
    const char* prefix;
  } cases[] = {
      {"login refused",
       [](scripted::ClientScript& s) {
         s.open_status = db::kFail;
         s.open_errors = {{u"Login failed for user 'web'.", u"28000", u"FreeTDS", 18456}};
       },
       // The whole line: the first entry's description, state and native code.
       "Cannot Connect Database: Login failed for user 'web'. (SQLSTATE 28000, Native: 18456)\n"},
      {"no client object", [](scripted::ClientScript& s) { s.create_connection = false; },
       "Cannot Connect Database"},
      {"keyword query fails",
       [](scripted::ClientScript& s) {
         s.failing_queries = {"filterKeyList"};
         s.query_errors = {{u"Invalid object name 'filterKeyList'.", u"42S02", u"FreeTDS", 208}};
       },
       "Query Failed: Invalid object name 'filterKeyList'. (SQLSTATE 42S02"},
      {"domain query fails",
       [](scripted::ClientScript& s) { s.failing_queries = {"filterDomainList"}; }, "Query Failed"},
      {"row walk breaks", [](scripted::ClientScript& s) { s.move_next_fail_row = 0; },
       "Query Failed"},
      // A column of empty levels would be written as if it were data.
      {"keyword result lacks a column",
       [](scripted::ClientScript& s) {
         // A missing column is a failure, unlike a NULL level in a column that exists, which gives
         // empty brackets and a good run.
         s.tables["filterKeyList"] = ScriptedTable::Texts({"filterKeyName"}, {{"a"}, {"b"}});
       },
       "Query Failed: the result has no column filterKeyLevel\n"},
      {"domain result lacks a column",
       [](scripted::ClientScript& s) {
         s.tables["filterDomainList"] = ScriptedTable::Texts({"filterDomainID"}, {{"1"}});
       },
       "Query Failed: the result has no column filterDomainName\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from a fresh script, so the failure set by one case cannot reach the next. The good
    // rows go in first, and setup then spoils one thing.
    client_.script() = scripted::ClientScript();
    client_.script().tables["filterKeyList"] = Keywords({{"a", Level(1)}});
    client_.script().tables["filterDomainList"] = Domains({"D1"});
    c.setup(client_.script());
    dir_.Write("IISFILTER.CFG", "old output");
    Run();
    EXPECT_EQ("", out_);
    // rfind from position 0 matches only at the start, so this asks whether err_ begins with the
    // prefix.
    EXPECT_EQ(0u, err_.rfind(c.prefix, 0)) << err_;
    EXPECT_EQ(1, std::count(err_.begin(), err_.end(), '\n')) << err_;
    EXPECT_EQ("old output", dir_.Read("IISFILTER.CFG"));
  }
}

#ifndef _WIN32  // the message escapes the backslashes of a Windows path
// A refused login must say why the fallback login was in use. A missing file is named only in that
// line; a file that exists but cannot be read is also reported by a note of its own, before the
// connection is tried.
TEST_F(FilterGeneratorTest, FallbackLoginIsExplainedWhenItFails) {
  const std::string path = dir_.path() + "/db.cfg";
  const std::string refused =
      "Cannot Connect Database: Login failed for user 'web'. (SQLSTATE 28000, Native: 18456); "
      "the fallback login of deploy.cfg was used because " +
      path;
  struct Case {
    const char* name;
    bool make_folder;  // a folder where the file should be: it exists, unreadable
    std::string err;
  } cases[] = {
      {"no settings file", false, refused + " does not exist\n"},
      {"settings file unreadable", true,
       "Settings Unreadable: " + path + ": not a regular file; the fallback login is used\n" +
           refused + " cannot be read: not a regular file\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file the fixture wrote, so that a folder can take its name.
    std::remove(path.c_str());
    if (c.make_folder) {
      ASSERT_EQ(0, mkdir(path.c_str(), 0755));
    }
    client_.script().open_status = db::kFail;
    client_.script().open_errors = {{u"Login failed for user 'web'.", u"28000", u"FreeTDS", 18456}};
    Run();
    EXPECT_EQ("", out_);
    EXPECT_EQ(c.err, err_);
    // Removes the folder again; in the case without one the call fails and changes nothing.
    rmdir(path.c_str());
  }
}
#endif

TEST_F(FilterGeneratorTest, TemplateAndOutputFailures) {
  client_.script().tables["filterKeyList"] = Keywords({});
  dir_.Write("IISFILTER.CFG", "old output");
  std::remove((dir_.path() + "/IISFILTER.CFG.template").c_str());
  Run();
  EXPECT_EQ("", out_);
  // The literal is split before the 1 because a hex escape takes every hex digit that follows:
  // "\xDC1" would be read as one escape.
  EXPECT_EQ(
      "\xC4\xA3\xB0\xE5\xCE\xC4\xBC\xFE\xB6\xC1\xC8\xA1\xCA\xA7\xB0\xDC"
      "1!\n",
      err_);
  EXPECT_EQ("old output", dir_.Read("IISFILTER.CFG"));

  // The template is back, so the second run gets past reading it and can fail only later, at the
  // output.
  dir_.Write("IISFILTER.CFG.template", "x");
  std::remove((dir_.path() + "/IISFILTER.CFG").c_str());
  // A folder under the output's name cannot be replaced by a file. This failure is expected on
  // stdout, where the one above went to stderr.
  ASSERT_EQ(0, mkdir((dir_.path() + "/IISFILTER.CFG").c_str(), 0755));
  Run();
  EXPECT_EQ("CANNOT CreateFile\n", out_);
}

}  // namespace

}  // namespace filter
