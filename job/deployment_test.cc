#include "job/deployment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/diagnostics.h"
#include "testing/scratch_dir.h"

namespace job {
namespace {

TEST(ChooseDatabaseClientTest, TheClientFollowsTheSettingsInAnyCase) {
  struct Case {
    std::string database_client;
    std::string odbc_driver;
    bool have_sqlite;
    DatabaseClient client;
  } cases[] = {
      {"", "SQLite3", true, DatabaseClient::kSqlite},
      {"", "sqlite3", true, DatabaseClient::kSqlite},
      {"", "SQLITE3", true, DatabaseClient::kSqlite},
      {"", "SQLite3", false, DatabaseClient::kOdbc},  // no library: its ODBC driver
      {"", "SQLite", true, DatabaseClient::kOdbc},    // another driver's name
      {"", "SQLite3 ", true, DatabaseClient::kOdbc},
      {"", "FreeTDS", true, DatabaseClient::kOdbc},
      {"ODBC", "sqlite3", true, DatabaseClient::kOdbc},  // the setting wins
      {"Sqlite", "FreeTDS", true, DatabaseClient::kSqlite},
  };
  for (const Case& c : cases) {
    Deployment d;
    d.database_client = c.database_client;
    d.odbc_driver = c.odbc_driver;
    DatabaseClient client =
        c.client == DatabaseClient::kOdbc ? DatabaseClient::kSqlite : DatabaseClient::kOdbc;
    std::string error;
    EXPECT_TRUE(ChooseDatabaseClient(d, c.have_sqlite, &client, &error)) << error;
    EXPECT_EQ(c.client, client) << c.database_client << " / " << c.odbc_driver;
  }
  Deployment d;
  d.database_client = "sqlite";
  DatabaseClient client = DatabaseClient::kOdbc;
  std::string error;
  EXPECT_FALSE(ChooseDatabaseClient(d, false, &client, &error));
  EXPECT_NE(std::string::npos, error.find("no SQLite library")) << error;
  d.database_client = "mysql";
  EXPECT_FALSE(ChooseDatabaseClient(d, true, &client, &error));
  EXPECT_NE(std::string::npos, error.find("found mysql")) << error;
}

// LoginTimeout, RunLockWait and MergeQuiet share one reading of a number of seconds,
// with their own lowest value.
TEST(LoadDeploymentTest, SecondsAtTheirBounds) {
  struct Case {
    const char* key;
    const char* value;
    bool valid;
  } cases[] = {
      {"LoginTimeout", "1", true},     {"LoginTimeout", "3600", true},
      {"LoginTimeout", "0", false},    {"LoginTimeout", "3601", false},
      {"LoginTimeout", "-5", false},   {"LoginTimeout", "15s", false},
      {"LoginTimeout", "soon", false}, {"LoginTimeout", "99999999999999999999", false},
      {"RunLockWait", "0", true},      {"RunLockWait", "3600", true},
      {"RunLockWait", "-1", false},    {"RunLockWait", "3601", false},
      {"MergeQuiet", "0", true},       {"MergeQuiet", "3600", true},
      {"MergeQuiet", "-1", false},     {"MergeQuiet", "1.5", false},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    const std::string path =
        dir.Write("deploy.cfg", std::string("[Deployment]\n") + c.key + "=" + c.value + "\n");
    Deployment d;
    DeploymentError error;
    const bool loaded = LoadDeployment(path, &d, &error);
    EXPECT_EQ(c.valid, loaded) << c.key << "=" << c.value << ": " << error.text;
    if (c.valid) {
      const std::string key = c.key;
      const int seconds = key == "LoginTimeout" ? d.login_timeout
                          : key == "MergeQuiet" ? d.merge_quiet
                                                : d.run_lock_wait;
      EXPECT_EQ(std::stoi(c.value), seconds) << c.key;
    } else {
      EXPECT_NE(std::string::npos, error.text.find(std::string(c.key) + " must be")) << error.text;
    }
  }
}

TEST(LoadDeploymentTest, ExitStatusTakesTwoWords) {
  struct Case {
    const char* value;
    bool valid;
    ExitStatusStyle style;
  } cases[] = {
      {"", true, ExitStatusStyle::kAlwaysZero},  // an empty key keeps the default
      {"always-zero", true, ExitStatusStyle::kAlwaysZero},
      {"detailed", true, ExitStatusStyle::kDetailed},
      {"Detailed", false, ExitStatusStyle::kAlwaysZero},
      {"detailed ", false, ExitStatusStyle::kAlwaysZero},
      {"1", false, ExitStatusStyle::kAlwaysZero},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    const std::string path =
        dir.Write("deploy.cfg", std::string("[Deployment]\nExitStatus=") + c.value + "\n");
    Deployment d;
    DeploymentError error;
    EXPECT_EQ(c.valid, LoadDeployment(path, &d, &error)) << c.value << ": " << error.text;
    EXPECT_EQ(c.style, d.exit_status) << c.value;
    if (!c.valid) {
      EXPECT_NE(std::string::npos, error.text.find("ExitStatus must be")) << error.text;
    }
  }
}

// A log switch that is misspelt stops the start rather than leaving the
// operator without the log they asked for, or with one they did not.
TEST(LoadDeploymentTest, SyslogIsZeroOrOne) {
  struct Case {
    const char* value;
    bool valid;
    bool syslog;
  } cases[] = {
      {"", true, false},     {"0", true, false},     {"1", true, true},
      {"yes", false, false}, {"true", false, false}, {"2", false, false},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    const std::string path =
        dir.Write("deploy.cfg", std::string("[Deployment]\nSyslog=") + c.value + "\n");
    Deployment d;
    DeploymentError error;
    EXPECT_EQ(c.valid, LoadDeployment(path, &d, &error)) << c.value << ": " << error.text;
    EXPECT_EQ(c.syslog, d.syslog) << c.value;
    if (!c.valid) {
      EXPECT_NE(std::string::npos, error.text.find("Syslog must be 0 or 1")) << error.text;
    }
  }
}

// A repeat names the line the value came from, also when that line is a
// definition after a blank inside a comment, which the lookups take too;
// a key given once, or an unknown key given twice (each already told as
// unknown), is no repeat. A malformed line that a lookup reads all the same
// is not said to be ignored.
TEST(LoadDeploymentTest, RepeatsAndMalformedLinesNameTheLineRead) {
  testutil::TempDir dir;
  const std::string path = dir.Write("deploy.cfg",
                                     "[Deployment]\n"
                                     "; ProxyReload=/bin/true\n"
                                     "ProxyReload=/bin/false\n"
                                     "ProxyCheck=/bin/true\n"
                                     "Bogus=1\n"
                                     "Bogus=2\n"
                                     "set LoginTimeout=7\n"
                                     "LoginTimeout 9\n");
  Deployment d;
  DeploymentError error;
  std::vector<SettingsWarning> warnings;
  ASSERT_TRUE(LoadDeployment(path, &d, &error, &warnings)) << error.text;
  EXPECT_EQ("/bin/true", d.proxy_reload);
  EXPECT_EQ(7, d.login_timeout);
  std::vector<std::string> repeats, malformed;
  for (const SettingsWarning& w : warnings) {
    if (w.kind == SettingsWarning::Kind::kRepeatedSetting) repeats.push_back(w.detail);
    if (w.kind == SettingsWarning::Kind::kMalformedLine) malformed.push_back(w.detail);
  }
  const std::string where = EscapeControlBytes(path) + " [Deployment] ";
  EXPECT_EQ((std::vector<std::string>{
                where + "line 7: \"set LoginTimeout=7\" (not key=value, yet LoginTimeout is read "
                        "from it)",
                where + "line 8: \"LoginTimeout 9\" (not key=value; ignored)"}),
            malformed);
  EXPECT_EQ(std::vector<std::string>{where + "ProxyReload (lines 2 and 3; line 2 is used)"},
            repeats);
}

// A file that gives anything to read, yet no [Deployment] section the
// lookups find, is refused rather than read as all defaults; blanks and
// comments alone are an empty file. A UTF-16 file is refused, told as such.
TEST(LoadDeploymentTest, AFileWithNoSectionToReadIsRefused) {
  const std::string utf16_le("\xFF\xFE[\0D\0e\0p\0l\0o\0y\0m\0e\0n\0t\0]\0\r\0\n\0", 28);
  const std::string utf16_be("\xFE\xFF\0[\0D\0e\0p\0l\0o\0y\0m\0e\0n\0t\0]", 26);
  struct Case {
    const char* label;
    std::string text;
    bool loaded;
    const char* tail;  // of the refusal
  } cases[] = {
      {"empty", "", true, ""},
      {"blanks and comments", "\r\n  \t\r\n# ProxySyntax=x\r\n; [Deploy]\r\n", true, ""},
      {"an empty section", "[deployment]\r\n", true, ""},
      {"after a UTF-8 mark", "\xEF\xBB\xBF[Deployment]\r\nSyslog=1\r\n", true, ""},
      {"misspelt header", "[Deploymnet]\r\nExitStatus=detailed\r\n", false, " section"},
      {"no header", "ExitStatus=detailed\r\n", false, " section"},
      {"a stray line", "# settings\r\nstray\r\n", false, " section"},
      {"UTF-16 LE", utf16_le, false, " section (the file is UTF-16: save it as UTF-8)"},
      {"UTF-16 BE", utf16_be, false, " section (the file is UTF-16: save it as UTF-8)"},
  };
  testutil::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.Write("deploy.cfg", c.text);
    Deployment d;
    DeploymentError error;
    EXPECT_EQ(c.loaded, LoadDeployment(path, &d, &error)) << c.label << ": " << error.text;
    if (!c.loaded) {
      EXPECT_EQ(DeploymentError::Kind::kUnread, error.kind) << c.label;
      EXPECT_EQ(EscapeControlBytes(path) + " has no [Deployment]" + c.tail, error.text) << c.label;
      EXPECT_EQ(ExitStatusStyle::kAlwaysZero, d.exit_status) << c.label;  // nothing taken
    }
  }
}

}  // namespace
}  // namespace job
