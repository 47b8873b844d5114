#include "os/system/system_paths.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace base {
namespace {

const std::string kSep(1, kPathSeparator);

TEST(SystemPathsTest, JoinPath) {
  struct Case {
    std::string folder, name, joined;
  } cases[] = {
      {"", "db.cfg", "db.cfg"},
      {"dir", "db.cfg", "dir" + kSep + "db.cfg"},
      {"dir/", "db.cfg", "dir/db.cfg"},
      {"dir" + kSep, "db.cfg", "dir" + kSep + "db.cfg"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.joined, JoinPath(c.folder, c.name)) << c.folder;
}

// The folder of this test executable holds the executable: a file of its
// name opens from the folder found.
TEST(SystemPathsTest, ExecutableFolderHoldsTheRunningExecutable) {
  std::string folder;
  ASSERT_TRUE(ExecutableFolder(&folder));
#ifdef _WIN32
  const char* name = "hostcfg_tests.exe";
#else
  const char* name = "hostcfg_tests";
#endif
  std::FILE* f = std::fopen(JoinPath(folder, name).c_str(), "rb");
  EXPECT_NE(nullptr, f) << folder;
  if (f) std::fclose(f);
}

TEST(SystemPathsTest, CurrentFolderAndSettingsFolder) {
  std::string folder;
  ASSERT_TRUE(CurrentFolder(&folder));
  EXPECT_FALSE(folder.empty());
  std::string settings = SystemSettingsFolder();
#ifdef _WIN32
  EXPECT_EQ("\\hostcfg", settings.substr(settings.size() - 8)) << settings;
  EXPECT_EQ(":\\", settings.substr(1, 2)) << settings;
#else
  EXPECT_EQ("/etc/hostcfg", settings);
#endif
}

}  // namespace
}  // namespace base
