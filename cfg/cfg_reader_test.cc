#include "cfg/cfg_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "testing/scratch_dir.h"

namespace {

// A scratch folder per test, removed with everything in it.
class CfgReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }

  std::string Write(const std::string& name, const std::string& bytes) {
    return tmp_.Write(name, bytes);
  }

  // Loads `bytes` as a file and asks for one value with capacity 128 into a
  // zeroed destination, the way every caller does.
  std::string Get(const std::string& bytes, const char* section, const char* key,
                  const char* def = "DEF") {
    CCfgReader reader;
    EXPECT_EQ(reader.Load(Write("db.cfg", bytes).c_str()), 0);
    char dest[128] = {0};
    int32_t n = reader.GetString(section, key, dest, sizeof dest, def);
    EXPECT_EQ(n, static_cast<int32_t>(std::strlen(dest)));
    return dest;
  }

  testutil::TempDir tmp_;
  std::string dir_;
};

// The worked example: CR LF line ends, a remark after the header, an empty
// line, indented key, blanks and TAB after "=", trailing spaces, a commented
// key, an empty value and a second section.
const char kExample[] =
    "; settings\r\n"
    "[MainHost]  ; main database\r\n"
    "\r\n"
    "  dbip =\t 10.0.0.7\tprimary\r\n"
    "DBNAME = hostdb  \r\n"
    ";DBUSER_E_COM=abc\r\n"
    "DBPWD_E_COM=\r\n"
    "[FilterKeyHost]\r\n"
    "DBIP=10.0.0.8\r\n";

TEST_F(CfgReaderTest, WorkedExample) {
  struct Case {
    const char* section;
    const char* key;
    const char* want;
  } cases[] = {
      {"MainHost", "DBIP", "10.0.0.7"},
      {"MainHost", "DBNAME", "hostdb  "},
      {"MainHost", "DBUSER_E_COM", "DEF"},
      {"MainHost", "DBPWD_E_COM", "DEF"},
      {"FilterKeyHost", "DBIP", "10.0.0.8"},
      {"FilterKeyHost", "DBNAME", "DEF"},
      {"Other", "DBIP", "DEF"},
      {"mainhost", "dbip", "10.0.0.7"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(kExample, c.section, c.key), c.want) << c.section << "/" << c.key;
  }
}

TEST_F(CfgReaderTest, FormatEdgeCases) {
  struct Case {
    const char* file;
    const char* key;
    const char* want;
  } cases[] = {
      // Headers found and not found.
      {"[MAINHOST]\r\nDBIP=1\r\n", "DBIP", "1"},
      {"[mainhost]\r\nDBIP=1\r\n", "DBIP", "1"},
      {"  [MainHost]\r\nDBIP=1\r\n", "DBIP", "1"},
      {"x[MainHost]\r\nDBIP=1\r\n", "DBIP", "DEF"},
      {"; [MainHost]\r\nDBIP=1\r\n", "DBIP", "1"},
      {"[MainHost]x\r\nDBIP=1\r\n", "DBIP", "DEF"},
      {"[MainHost]=\r\nDBIP=1\r\n", "DBIP", "1"},
      {"[MainHost] ; remark\r\nDBIP=1\r\n", "DBIP", "1"},
      {"[ MainHost ]\r\nDBIP=1\r\n", "DBIP", "DEF"},
      {"[A]\r\nRemark=see [MainHost]\r\nDBIP=1\r\n", "DBIP", "1"},
      {"DBIP=1\r\n[MainHost]", "DBIP", "DEF"},
      {"[MainHost]\r\nX=1\r\n[MainHost]\r\nDBIP=2\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\nX=1\r\n[Other]\r\nDBIP=2\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\n\r\n  \r\n\t\r\nDBIP=1\r\n", "DBIP", "1"},
      // Line ends.
      {"[MainHost]\rX=0\rDBIP=1\r", "DBIP", "1"},
      {"[MainHost]\nX=0\nDBIP=1\n", "DBIP", "1"},
      {"[MainHost]\r\nDBIP=1", "DBIP", "1"},
      // Section ends.
      {"[MainHost]\r\nX=1\r\n  [Sub]\r\nDBIP=2\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\nA=x [y]\r\nDBIP=2\r\n", "DBIP", "2"},
      {"[MainHost]\r\nA=1\r\n\t[Sub]\r\nDBIP=2\r\n", "DBIP", "DEF"},
      // Key resume points.
      {"[MainHost]\r\nDBIP\r\n=1\r\nDBIP=2\r\n", "DBIP", "2"},
      {"[MainHost]\r\nDBIP=\r\nDBIP=2\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\nDBIP= \t \r\nDBIP=2\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\nDBIPX=1\r\nDBIP=3\r\n", "DBIP", "3"},
      {"[MainHost]\r\nDBNAME=a DBIP=5\r\n", "DBNAME", "a DBIP=5"},
      {"[MainHost]\r\nDBNAME=a DBIP=5\r\n", "DBIP", "5"},
      {"[MainHost]\r\nDBIPDBIP=9\r\n", "DBIP", "9"},
      {"[MainHost]\r\naaa=1\r\n", "aa", "DEF"},
      {"[MainHost]\r\nDBIP DBIP=4\r\n", "DBIP", "4"},
      {"[MainHost]\r\nDBIP  =  7\r\n", "DBIP", "7"},
      {"[MainHost]\r\n;DBIP=1\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\n#DBIP=1\r\n", "DBIP", "DEF"},
      {"[MainHost]\r\n; DBIP=1\r\n", "DBIP", "1"},
      // Values.
      {"[MainHost]\r\nDBIP=10.0.0.5\t; remark\r\n", "DBIP", "10.0.0.5"},
      {"[MainHost]\r\nDBIP=10.0.0.5 ; remark\r\n", "DBIP", "10.0.0.5 ; remark"},
      {"[MainHost]\r\nDBIP=a=b;x#y[z]\r\n", "DBIP", "a=b;x#y[z]"},
      {"[MainHost]\r\nDBIP=Mixed Case  \r\n", "DBIP", "Mixed Case  "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Get(c.file, "MainHost", c.key), c.want) << "file: " << c.file;
  }
}

TEST_F(CfgReaderTest, ByteOrderMarkAtTheStartIsSkipped) {
  // Saved by a Windows editor: the first section is found, its keys read.
  EXPECT_EQ(Get("\xEF\xBB\xBF[MainHost]\r\nDBIP=10.0.0.7\r\n", "MainHost", "DBIP"), "10.0.0.7");
  CCfgReader reader;
  ASSERT_EQ(reader.Load(Write("db.cfg", "\xEF\xBB\xBF[Deployment]\r\nK=v\r\n").c_str()), 0);
  EXPECT_EQ(reader.SectionNames(), std::vector<std::string>{"Deployment"});
  EXPECT_TRUE(reader.KeyNamesBeforeFirstSection().empty());
  // Only at the start: elsewhere the bytes are text like any other.
  EXPECT_EQ(Get("[MainHost]\r\n\xEF\xBB\xBF"
                "DBIP=10.0.0.7\r\n",
                "MainHost", "DBIP"),
            "DEF");
}

TEST_F(CfgReaderTest, NulBytes) {
  const std::string inside("[MainHost]\r\nX=1\0\r\nDBIP=2\r\n", 25);
  EXPECT_EQ(Get(inside, "MainHost", "X"), "1");
  EXPECT_EQ(Get(inside, "MainHost", "DBIP"), "DEF");
  const std::string header_after("X=1\r\n\0[MainHost]\r\nDBIP=2\r\n", 26);
  EXPECT_EQ(Get(header_after, "MainHost", "DBIP"), "DEF");
}

TEST_F(CfgReaderTest, HighByteRule) {
  const std::string ascii126(126, 'a');
  struct Case {
    std::string value;
    uint32_t capacity;
    std::string want;
  } cases[] = {
      {ascii126 + "\xC4", 128, ascii126},                  // exactly 127, high last byte
      {ascii126 + "\xC4\xE3xyz", 128, ascii126},           // longer, 127th byte high
      {ascii126 + "\x80\x80xyz", 128, ascii126},           // 127th byte the lowest high byte
      {ascii126 + "\x7F\x80xyz", 128, ascii126 + "\x7F"},  // and the highest below
      {ascii126 + "b", 128, ascii126 + "b"},               // 127 ending in ASCII
      {ascii126 + "bcd", 128, ascii126 + "b"},             // longer, cut to 127
      // The rule looks at the last byte only, so a whole double-byte character
      // at the end loses its trail byte.
      {ascii126.substr(0, 125) + "\xC4\xE3", 128, ascii126.substr(0, 125) + "\xC4"},
      {ascii126.substr(0, 124) + "\xC4\xE3", 128, ascii126.substr(0, 124) + "\xC4\xE3"},
      {"\xC4\xE3", 2, "D"},  // first byte high: default's first
      {"ab", 2, "a"},
      {"ab", 1, ""},
      {"\xC4\xE3", 1, ""},
  };
  for (const Case& c : cases) {
    CCfgReader reader;
    ASSERT_EQ(reader.Load(Write("db.cfg", "[MainHost]\r\nK=" + c.value + "\r\n").c_str()), 0);
    char dest[130];
    std::memset(dest, 0, sizeof dest);
    int32_t n = reader.GetString("MainHost", "K", dest, c.capacity, "DEF");
    EXPECT_EQ(std::string(dest), c.want) << "capacity " << c.capacity << " value " << c.value;
    EXPECT_EQ(n, static_cast<int32_t>(c.want.size())) << c.value;
  }
}

TEST_F(CfgReaderTest, CapacityZeroLeavesDestinationUntouched) {
  CCfgReader reader;
  ASSERT_EQ(reader.Load(Write("db.cfg", "[MainHost]\r\nK=v\r\n").c_str()), 0);
  char dest[4] = {'x', 'y', 'z', '\0'};
  EXPECT_EQ(reader.GetString("MainHost", "K", dest, 0, "DEF"), 0);
  EXPECT_STREQ(dest, "xyz");
}

TEST_F(CfgReaderTest, DefaultIsCutWithoutHighByteRuleAndClearsTheRest) {
  CCfgReader reader;  // not loaded: every lookup gives the default
  char dest[8];
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(reader.GetString("MainHost", "K", dest, 4, "ab\xC4\xE3"), 3);
  EXPECT_EQ(std::string(dest, 4), std::string("ab\xC4\0", 4));
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(reader.GetString("MainHost", "K", dest, 8, "ab"), 2);
  EXPECT_EQ(std::string(dest, 8), std::string("ab\0\0\0\0\0\0", 8));
}

TEST_F(CfgReaderTest, LookupLeavesBytesAfterTheValueAlone) {
  CCfgReader reader;
  ASSERT_EQ(reader.Load(Write("db.cfg", "[MainHost]\r\nK=ab\r\n").c_str()), 0);
  char dest[8];
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(reader.GetString("MainHost", "K", dest, 8, "DEF"), 2);
  EXPECT_EQ(std::string(dest, 8), std::string("ab\0xxxxx", 8));
}

TEST_F(CfgReaderTest, LoadFailuresAndEmptyFile) {
  CCfgReader reader;
  char dest[128] = {0};
  EXPECT_EQ(reader.Load(nullptr), -1);
  EXPECT_EQ(reader.Load((dir_ + "/missing.cfg").c_str()), -1);
  EXPECT_EQ(reader.IsLoaded(), 0);
  // A folder and a pipe have no size that can be known before reading.
  EXPECT_EQ(reader.Load(dir_.c_str()), -1);
#ifndef _WIN32  // named pipes in a folder are POSIX's
  std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  FILE* writer_end = nullptr;
  {
    // Open the write end first (non-blocking would fail without a reader),
    // so opening the read end does not block.
    int fd = open(fifo.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    writer_end = fdopen(fd, "w");
  }
  EXPECT_EQ(reader.Load(fifo.c_str()), -1);
  std::fclose(writer_end);
  // With no writer at all a blocking open would wait for ever; the load
  // refuses it at once, and a device likewise.
  EXPECT_EQ(reader.Load(fifo.c_str()), -1);
  EXPECT_EQ(reader.Load("/dev/zero"), -1);
#endif
  EXPECT_EQ(reader.GetString("MainHost", "DBIP", dest, 128, "127.0.0.1"), 9);
  EXPECT_STREQ(dest, "127.0.0.1");

  EXPECT_EQ(reader.Load(Write("empty.cfg", "").c_str()), 0);
  EXPECT_EQ(reader.IsLoaded(), 1);
  EXPECT_EQ(reader.GetString("MainHost", "DBIP", dest, 128, "d"), 1);
  EXPECT_STREQ(dest, "d");
}

TEST_F(CfgReaderTest, SecondLoad) {
  CCfgReader reader;
  char dest[128] = {0};
  ASSERT_EQ(reader.Load(Write("a.cfg", "[MainHost]\r\nA=1\r\n").c_str()), 0);
  ASSERT_EQ(reader.Load(Write("b.cfg", "[MainHost]\r\nB=2\r\n").c_str()), 0);
  EXPECT_EQ(reader.GetString("MainHost", "A", dest, 128, "none"), 4);
  EXPECT_STREQ(dest, "none");
  EXPECT_EQ(reader.GetString("MainHost", "B", dest, 128, "none"), 1);
  EXPECT_STREQ(dest, "2");

  EXPECT_EQ(reader.Load((dir_ + "/missing.cfg").c_str()), -1);
  EXPECT_EQ(reader.IsLoaded(), 0);
  EXPECT_EQ(reader.GetString("MainHost", "B", dest, 128, "none"), 4);
  EXPECT_STREQ(dest, "none");

  ASSERT_EQ(reader.Load(Write("c.cfg", "[MainHost]\r\nC=3\r\n").c_str()), 0);
  reader.Unload();
  EXPECT_EQ(reader.IsLoaded(), 0);
  EXPECT_EQ(reader.GetString("MainHost", "C", dest, 128, "none"), 4);
}

// The layout lists what an operator wrote, so that names no lookup reads can
// be reported; every key it lists as in the section is one a lookup finds.
TEST_F(CfgReaderTest, LayoutListsSectionsAndKeys) {
  using Names = std::vector<std::string>;
  CCfgReader reader;
  ASSERT_EQ(reader.Load(Write("deploy.cfg",
                              "Stray=1\r\n"
                              "# Comment=no\r\n"
                              "  [Deployment] tail\r\n"
                              "ProxyCheck=/usr/sbin/squid\n"
                              "  ProxyChek =x\n"
                              "\tEmpty=\n"
                              ";Disabled=1\n"
                              "#ProxyReload=2\n"
                              "no equals here\n"
                              "=novalue\n"
                              "[Deploy]\n"
                              "Other=1\n"
                              "[]\n")
                            .c_str()),
            0);
  EXPECT_EQ(reader.SectionNames(), (Names{"Deployment", "Deploy", ""}));
  EXPECT_EQ(reader.KeyNames("deployment"), (Names{"ProxyCheck", "ProxyChek", "Empty"}));
  EXPECT_EQ(reader.KeyNames("Deploy"), (Names{"Other"}));
  EXPECT_EQ(reader.KeyNames("Missing"), Names{});
  EXPECT_EQ(reader.KeyNamesBeforeFirstSection(), (Names{"Stray"}));
  char dest[128] = {0};
  EXPECT_EQ(reader.GetString("Deployment", "ProxyChek", dest, 128, ""), 1);

  reader.Unload();
  EXPECT_EQ(reader.SectionNames(), Names{});
  EXPECT_EQ(reader.KeyNames("Deployment"), Names{});
}

// The lines as the names above see them, numbered with every kind of line
// break, and where the lookups find a section and a key: the first header
// of the name, the first definition (an empty one too, which gives the
// default), also one after a blank inside a comment line.
TEST_F(CfgReaderTest, LinesAndWhereTheLookupsRead) {
  CCfgReader reader;
  ASSERT_EQ(reader.Load(Write("deploy.cfg",
                              "junk line\r\n"      // 1
                              "[Deployment]\r\n"   // 2
                              "Empty=\r"           // 3
                              "; Commented=1\n"    // 4
                              " \t\n"              // 5
                              "Commented = 2\r\n"  // 6
                              "Empty=x\n"          // 7
                              "[deployment]\n"     // 8
                              "Later=1\n"          // 9
                              "=novalue")          // 10, no line break
                            .c_str()),
            0);
  using Kind = CCfgReader::Line::Kind;
  std::vector<std::pair<Kind, std::string>> seen;
  uint32_t number = 0;
  for (const CCfgReader::Line& line : reader.Lines()) {
    EXPECT_EQ(++number, line.number);
    seen.emplace_back(line.kind, line.name);
  }
  EXPECT_EQ(seen, (std::vector<std::pair<Kind, std::string>>{{Kind::kOther, "junk line"},
                                                             {Kind::kSection, "Deployment"},
                                                             {Kind::kKey, "Empty"},
                                                             {Kind::kComment, ""},
                                                             {Kind::kBlank, ""},
                                                             {Kind::kKey, "Commented"},
                                                             {Kind::kKey, "Empty"},
                                                             {Kind::kSection, "deployment"},
                                                             {Kind::kKey, "Later"},
                                                             {Kind::kOther, "=novalue"}}));
  EXPECT_EQ(reader.SectionLine("DEPLOYMENT"), 2u);
  EXPECT_EQ(reader.SectionLine("Missing"), 0u);
  bool empty = false;
  EXPECT_EQ(reader.KeyLine("Deployment", "Empty", &empty), 3u);
  EXPECT_TRUE(empty);
  char dest[128] = {0};
  EXPECT_EQ(reader.GetString("Deployment", "Empty", dest, sizeof dest, "DEF"), 3);  // the default
  EXPECT_EQ(reader.KeyLine("Deployment", "Commented", &empty), 4u);
  EXPECT_FALSE(empty);
  EXPECT_EQ(reader.KeyLine("Deployment", "Later"), 0u);  // the second section is not read

  // Nothing after a NUL byte is a line: no lookup reads there.
  ASSERT_EQ(reader.Load(Write("zero.cfg", std::string("[A]\nK=1\n\0junk\n", 13)).c_str()), 0);
  EXPECT_EQ(reader.Lines().size(), 2u);
}

}  // namespace
