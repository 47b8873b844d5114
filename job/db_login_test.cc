#include "job/db_login.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "codec/str_codec.h"
#include "job/deployment.h"
#include "os/system/system_paths.h"
#include "testing/scratch_dir.h"
#include "testing/scripted_client.h"

namespace job {

namespace {

std::string Encode(const std::string& plain) {
  CStrCodec codec;
  std::string out;
  codec.EnCodeStr(plain, out);
  return out;
}

// Runs each test in a scratch folder as the current directory, with
// deployment settings of its own; both are put back afterwards.
class DbProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratch_.path();
    job::Deployment d;
    d.default_encoded_user = Encode("defuser");
    d.default_encoded_password = Encode("defpass");
    d.fallback_server = "fallback.example";
    d.fallback_database = "fallbackdb";
    d.fallback_encoded_user = Encode("fbuser");
    d.fallback_encoded_password = Encode("fbpass");
    job::SetDeployment(d);
  }

  // Binary mode keeps the \r\n of the test text as written. The temporary stream closes at the end
  // of its statement, so the file is complete before the path is returned; writing the same name
  // again replaces the old content.
  std::string Write(const std::string& name, const std::string& bytes) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }

  static DbProfile Load(const std::string& path) {
    // The stale values make a field that LoadDbProfile fails to overwrite show up in the
    // comparison.
    DbProfile p{"stale", "stale", "stale", "stale"};
    LoadDbProfile(path, &p);
    return p;
  }

  testutil::ScratchDirectory scratch_;
  std::string dir_;
};

void ExpectProfile(const DbProfile& p, const std::string& server, const std::string& db,
                   const std::string& user, const std::string& password) {
  EXPECT_EQ(p.Server, server);
  EXPECT_EQ(p.Database, db);
  EXPECT_EQ(p.User, user);
  EXPECT_EQ(p.Password, password);
}

TEST_F(DbProfileTest, NoFileGivesTheDecodedFallback) {
  ExpectProfile(Load(""), "fallback.example", "fallbackdb", "fbuser", "fbpass");
  ExpectProfile(Load(dir_ + "/missing.cfg"), "fallback.example", "fallbackdb", "fbuser", "fbpass");
  // A folder named db.cfg cannot be loaded either.
  ASSERT_EQ(mkdir((dir_ + "/db.cfg").c_str(), 0755), 0);
  ExpectProfile(Load(""), "fallback.example", "fallbackdb", "fbuser", "fbpass");
}

TEST_F(DbProfileTest, OriginSaysWhyTheFallbackWasUsed) {
  Write("read.cfg", "[MainHost]\r\nDBIP=h\r\n");
  ASSERT_EQ(mkdir((dir_ + "/folder.cfg").c_str(), 0755), 0);
  struct Case {
    std::string path;
    bool from_file, file_exists;
    std::string reason;
  } cases[] = {
      {dir_ + "/read.cfg", true, false, ""},
      {dir_ + "/missing.cfg", false, false, "does not exist"},
      {dir_ + "/missing/db.cfg", false, false, "does not exist"},
      {dir_ + "/folder.cfg", false, true, "not a regular file"},
  };
  // `file_exists` is set only on the failure path, so read.cfg, which loads, still expects false
  // there.
  for (const Case& c : cases) {
    DbProfile p;
    LoginOrigin origin;
    LoadDbProfile(c.path, &p, &origin);
    EXPECT_EQ(origin.from_file, c.from_file) << c.path;
    EXPECT_EQ(origin.file_exists, c.file_exists) << c.path;
    EXPECT_EQ(origin.path, c.path);
    EXPECT_EQ(origin.reason, c.reason) << c.path;
  }
  // The empty path names db.cfg of the current directory.
  DbProfile p;
  LoginOrigin origin;
  LoadDbProfile("", &p, &origin);
  EXPECT_EQ(origin.path, dir_ + testutil::TempDir::kSeparator + "db.cfg");
  EXPECT_FALSE(origin.from_file);
}

TEST_F(DbProfileTest, FilterSectionIsReadWithItsOwnDefaultsAndNotDecoded) {
  CCfgReader reader;
  ASSERT_EQ(0, reader.Load(Write("db.cfg",
                                 "[MainHost]\r\nDBIP=main\r\n[FilterKeyHost]\r\n"
                                 "DBIP=filter\r\nDBUSER_E_COM=ZW5j\r\n")
                               .c_str()));
  // DBIP must come from this section, not from [MainHost], and ZW5j must come back exactly as
  // stored. The two absent keys take the caller's defaults, likewise undecoded.
  DbProfile p = ReadLoginSection(reader, "FilterKeyHost", {"d-server", "d-db", "d-user", "d-pw"});
  ExpectProfile(p, "filter", "d-db", "ZW5j", "d-pw");
}

TEST_F(DbProfileTest, EmptyPathReadsDbCfgOfTheCurrentDirectory) {
  Write("db.cfg", "[MainHost]\r\nDBIP=10.0.0.7\r\nDBNAME=hostdb\r\nDBUSER_E_COM=" + Encode("web") +
                      "\r\nDBPWD_E_COM=" + Encode("s3cret") + "\r\n");
  ExpectProfile(Load(""), "10.0.0.7", "hostdb", "web", "s3cret");
}

TEST_F(DbProfileTest, GivenPathIgnoresTheCurrentDirectory) {
  // A decoy: if the given path were ignored, Server would be "from-cwd".
  Write("db.cfg", "[MainHost]\r\nDBIP=from-cwd\r\n");
  std::string other = Write("filter.cfg", "[MainHost]\r\nDBIP=from-path\r\n");
  EXPECT_EQ(Load(other).Server, "from-path");
}

// An empty file, or one without [MainHost], still loads, so it gives the per-key defaults and not
// the fallback login. A key with an empty value counts as absent.
TEST_F(DbProfileTest, DefaultsForWhatTheFileLeavesOut) {
  struct Case {
    const char* file;
    DbProfile want;
  } cases[] = {
      {"", {"127.0.0.1", "vimsek", "defuser", "defpass"}},
      {"[Other]\r\nDBIP=1.2.3.4\r\n", {"127.0.0.1", "vimsek", "defuser", "defpass"}},
      {"[MainHost]\r\nDBIP=1.2.3.4\r\n", {"1.2.3.4", "vimsek", "defuser", "defpass"}},
      {"[MainHost]\r\nDBIP=\r\nDBNAME=\r\nDBUSER_E_COM=\r\n",
       {"127.0.0.1", "vimsek", "defuser", "defpass"}},
      // Spaces at the end reach the profile; the decoder ignores a lone
      // trailing symbol.
      {"[MainHost]\r\nDBNAME=hostdb \r\n", {"127.0.0.1", "hostdb ", "defuser", "defpass"}},
  };
  for (const Case& c : cases) {
    // ExpectProfile reports failures at its own lines, so the trace is what tells the cases apart.
    SCOPED_TRACE(c.file);
    ExpectProfile(Load(Write("db.cfg", c.file)), c.want.Server, c.want.Database, c.want.User,
                  c.want.Password);
  }
  std::string spaced = "[MainHost]\r\nDBUSER_E_COM=" + Encode("web") + " \r\n";
  EXPECT_EQ(Load(Write("db.cfg", spaced)).User, "web");
}

TEST_F(DbProfileTest, LongValuesAreCutTo127Bytes) {
  const std::string ascii(200, 'd');
  // The two-byte pair C4 E3 takes bytes 127 and 128, so a cut at 127 falls inside it. The expected
  // value ends at 126 bytes, without half a pair.
  const std::string high = std::string(126, 'h') + "\xC4\xE3" + "tail";
  // 132 symbols stored; 127 are kept, whose 42 whole groups make 84 bytes.
  const std::string long_user(86, 'u');
  // Two plain bytes make three symbols: 88 bytes give 132. The cut leaves 127 = 42 * 3 + 1, and
  // the odd symbol adds nothing.
  const std::string user_encoded = Encode(long_user + "uu");
  ASSERT_EQ(user_encoded.size(), 132u);
  DbProfile p = Load(Write("db.cfg", "[MainHost]\r\nDBIP=" + ascii + "\r\nDBNAME=" + high +
                                         "\r\nDBUSER_E_COM=" + user_encoded + "\r\n"));
  EXPECT_EQ(p.Server, ascii.substr(0, 127));
  EXPECT_EQ(p.Database, std::string(126, 'h'));
  EXPECT_EQ(p.User, std::string(84, 'u'));
}

TEST_F(DbProfileTest, EmptyDefaultCredentialsGiveEmptyFields) {
  // Starts from the fixture's deployment so that the fallback server and database stay set while
  // only the credentials become empty.
  job::Deployment d = job::CurrentDeployment();
  d.default_encoded_user.clear();
  d.default_encoded_password.clear();
  d.fallback_encoded_user.clear();
  d.fallback_encoded_password.clear();
  job::SetDeployment(d);
  // Must run before db.cfg is written: this load takes the fallback branch, the next one the
  // defaults of a loaded file.
  ExpectProfile(Load(""), "fallback.example", "fallbackdb", "", "");
  ExpectProfile(Load(Write("db.cfg", "[MainHost]\r\n")), "127.0.0.1", "vimsek", "", "");
}

}  // namespace

// The values of a login the run opened a database with are named by their
// key in a text that outlives the run; the longest value wins where two
// start at one place (the password holds the user name, the joined path the
// file name), and a key's mark is never searched for another value.
TEST_F(DbProfileTest, LoginValuesAreNamedNotShown) {
  Deployment d = CurrentDeployment();
  d.client = DatabaseClient::kSqlite;
  SetDeployment(d);
  const std::string settings =
      Write("db.cfg", "[MainHost]\nDBNAME=tenant-x9.db\nDBUSER_E_COM=" + Encode("qz_user") +
                          "\nDBPWD_E_COM=" + Encode("qz_user\\pw") + "\n");
  scripted::ScriptedClient client;
  client.script().open_status = db::kFail;
  {
    CAdoConnection connection;
    CAdoRecordset recordset;
    DiscardNotes notes;
    EXPECT_FALSE(OpenMainDatabase(settings, connection, recordset, notes, nullptr, "/srv/qz"));
  }
  EXPECT_EQ("user '<DBUSER_E_COM>' pw <DBPWD_E_COM> or <DBPWD_E_COM>, file <DBNAME> at <DBNAME>",
            WithoutLoginValues("user 'qz_user' pw qz_user\\pw or qz_user\\\\pw, file "
                               "tenant-x9.db at " +
                               base::JoinPath("/srv/qz", "tenant-x9.db")));
  EXPECT_EQ("no value here", WithoutLoginValues("no value here"));
}

}  // namespace job
