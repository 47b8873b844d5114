// Replacement of outputs on Windows, on real files: a new and an existing
// output, refusals that leave the old file alone, and a reader that holds
// the output open with and without FILE_SHARE_DELETE.
#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <thread>

#include "os/files/safe_file.h"
#include "testing/scratch_dir.h"

namespace base {
namespace {

class SafeFileWindowsTest : public ::testing::Test {
 protected:
  std::string Path(const std::string& name) const { return tmp_.Path(name); }
  std::string Read(const std::string& name) const { return tmp_.Read(name); }

  // Names in the scratch folder, to show that no temporary file is left.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((tmp_.path() + "\\*").c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
      std::string name = found.cFileName;
      if (name != "." && name != "..") names.insert(name);
    } while (FindNextFileA(h, &found));
    FindClose(h);
    return names;
  }

  // Opens `name` for reading as a web server would, sharing read and write
  // and, when `share_delete`, delete (which lets the file be renamed over).
  HANDLE OpenReader(const std::string& name, bool share_delete) const {
    DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | (share_delete ? FILE_SHARE_DELETE : 0);
    HANDLE h = CreateFileA(Path(name).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(INVALID_HANDLE_VALUE, h) << name;
    return h;
  }

  static std::string ReadHandle(HANDLE h) {
    SetFilePointer(h, 0, nullptr, FILE_BEGIN);
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) return "<unreadable>";
    return std::string(buffer, got);
  }

  testutil::TempDir tmp_;
};

TEST_F(SafeFileWindowsTest, MakesANewOutputAndReplacesAnExistingOne) {
  std::string error;
  ASSERT_TRUE(ReplaceFile(Path("IISFILTER.CFG"), "first\r\n", &error)) << error;
  EXPECT_EQ("first\r\n", Read("IISFILTER.CFG"));
  ASSERT_TRUE(ReplaceFile(Path("IISFILTER.CFG"), "second\r\n", &error)) << error;
  EXPECT_EQ("second\r\n", Read("IISFILTER.CFG"));
  ASSERT_TRUE(ReplaceFile(Path("IISFILTER.CFG"), "", &error)) << error;
  EXPECT_EQ("", Read("IISFILTER.CFG"));
  EXPECT_EQ(std::set<std::string>{"IISFILTER.CFG"}, Names());
}

TEST_F(SafeFileWindowsTest, TwoOutputsAreBothWrittenBeforeEitherIsReplaced) {
  tmp_.Write("squid.conf", "old conf");
  tmp_.Write("domain.list", "old list");
  StagedFile conf, list;
  std::string error;
  ASSERT_TRUE(conf.Open(Path("squid.conf"), &error)) << error;
  ASSERT_TRUE(list.Open(Path("domain.list"), &error)) << error;
  conf.Write("peer ");
  conf.WriteCopy(0, 5);  // a text repeated from what was written
  list.Write("a.example\r\n");
  ASSERT_TRUE(conf.Finish(&error)) << error;
  ASSERT_TRUE(list.Finish(&error)) << error;
  EXPECT_EQ("old conf", Read("squid.conf"));
  EXPECT_EQ("old list", Read("domain.list"));
  ASSERT_TRUE(conf.Commit(&error)) << error;
  ASSERT_TRUE(list.Commit(&error)) << error;
  EXPECT_EQ("peer peer ", Read("squid.conf"));
  EXPECT_EQ("a.example\r\n", Read("domain.list"));
  EXPECT_EQ((std::set<std::string>{"domain.list", "squid.conf"}), Names());
}

TEST_F(SafeFileWindowsTest, AnAbandonedStagingLeavesTheOutputAlone) {
  tmp_.Write("squid.conf", "old");
  {
    StagedFile staged;
    std::string error;
    ASSERT_TRUE(staged.Open(Path("squid.conf"), &error)) << error;
    staged.Write("new");
    ASSERT_TRUE(staged.Finish(&error)) << error;
  }
  EXPECT_EQ("old", Read("squid.conf"));
  EXPECT_EQ(std::set<std::string>{"squid.conf"}, Names());
}

TEST_F(SafeFileWindowsTest, RefusesAReadOnlyOutputAndAFolder) {
  tmp_.Write("IISFILTER.CFG", "old");
  ASSERT_TRUE(SetFileAttributesA(Path("IISFILTER.CFG").c_str(), FILE_ATTRIBUTE_READONLY));
  ASSERT_TRUE(CreateDirectoryA(Path("domain.list").c_str(), nullptr));
  std::string error;
  EXPECT_FALSE(ReplaceFile(Path("IISFILTER.CFG"), "new", &error));
  EXPECT_NE(std::string::npos, error.find("IISFILTER.CFG")) << error;
  EXPECT_EQ("old", Read("IISFILTER.CFG"));
  error.clear();
  EXPECT_FALSE(ReplaceFile(Path("domain.list"), "new", &error));
  EXPECT_NE(std::string::npos, error.find("domain.list")) << error;
  EXPECT_EQ((std::set<std::string>{"IISFILTER.CFG", "domain.list"}), Names());
}

TEST_F(SafeFileWindowsTest, AFolderThatIsMissingIsAFailure) {
  std::string error;
  EXPECT_FALSE(ReplaceFile(Path("no-such-folder\\IISFILTER.CFG"), "new", &error));
  EXPECT_NE(std::string::npos, error.find("no-such-folder")) << error;
}

// A reader that shares delete does not stand in the way: the output is
// replaced at once, and the reader goes on reading the old bytes.
TEST_F(SafeFileWindowsTest, AReaderSharingDeleteSeesTheOldFileWhileTheNewOneIsInPlace) {
  tmp_.Write("IISFILTER.CFG", "old");
  HANDLE reader = OpenReader("IISFILTER.CFG", /*share_delete=*/true);
  std::string error;
  EXPECT_TRUE(ReplaceFile(Path("IISFILTER.CFG"), "new", &error)) << error;
  EXPECT_EQ("new", Read("IISFILTER.CFG"));
  EXPECT_EQ("old", ReadHandle(reader));
  CloseHandle(reader);
}

// A reader that does not share delete blocks the replacement for as long as
// it holds the file: after the retry bound the replacement fails, the old
// output is intact and nothing staged is left.
TEST_F(SafeFileWindowsTest, AReaderNotSharingDeleteFailsTheReplacementAfterTheBound) {
  tmp_.Write("IISFILTER.CFG", "old");
  HANDLE reader = OpenReader("IISFILTER.CFG", /*share_delete=*/false);
  std::string error;
  EXPECT_FALSE(ReplaceFile(Path("IISFILTER.CFG"), "new", &error));
  EXPECT_NE(std::string::npos, error.find("IISFILTER.CFG")) << error;
  EXPECT_EQ("old", ReadHandle(reader));
  CloseHandle(reader);
  EXPECT_EQ("old", Read("IISFILTER.CFG"));
  EXPECT_EQ(std::set<std::string>{"IISFILTER.CFG"}, Names());
}

// A reader that closes the file within the bound only delays the
// replacement.
TEST_F(SafeFileWindowsTest, AReaderThatLetsGoWithinTheBoundOnlyDelaysTheReplacement) {
  tmp_.Write("IISFILTER.CFG", "old");
  HANDLE reader = OpenReader("IISFILTER.CFG", /*share_delete=*/false);
  std::thread closer([reader] {
    Sleep(kReplaceRetryMilliseconds / 4);
    CloseHandle(reader);
  });
  std::string error;
  EXPECT_TRUE(ReplaceFile(Path("IISFILTER.CFG"), "new", &error)) << error;
  closer.join();
  EXPECT_EQ("new", Read("IISFILTER.CFG"));
  EXPECT_EQ(std::set<std::string>{"IISFILTER.CFG"}, Names());
}

}  // namespace
}  // namespace base
