#include "os/files/file_identity.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/scratch_dir.h"

namespace base {
namespace {

TEST(SameFileTest, OneFileByAnyPath) {
  testutil::TempDir dir;
  const std::string file = dir.Write("a", "x");
  const std::string other = dir.Write("b", "x");
  ASSERT_EQ(0, symlink(file.c_str(), dir.Path("link").c_str()));
  ASSERT_EQ(0, link(file.c_str(), dir.Path("hard").c_str()));
  EXPECT_TRUE(SameFile(file, dir.Path("link")));
  EXPECT_TRUE(SameFile(file, dir.Path("hard")));
  EXPECT_TRUE(SameFile(dir.path(), dir.path() + "/."));
  EXPECT_FALSE(SameFile(file, other));
  EXPECT_FALSE(SameFile(file, dir.Path("missing")));
  EXPECT_FALSE(SameFile(dir.Path("missing"), dir.Path("missing")));
}

// Inode numbers are unique on one file system only: the roots of two
// mounts often share one (1 for /proc, /sys and every tmpfs). Such a pair,
// found among this machine's mount points, must not count as one folder.
TEST(SameFileTest, TheSameInodeOnAnotherDeviceIsAnotherFile) {
  std::ifstream mounts("/proc/self/mountinfo");
  std::vector<std::string> points;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream fields(line);
    std::string id, parent, device, root, point;
    if (fields >> id >> parent >> device >> root >> point) points.push_back(point);
  }
  for (size_t i = 0; i < points.size(); ++i) {
    struct stat a;
    if (stat(points[i].c_str(), &a) != 0) continue;
    for (size_t j = i + 1; j < points.size(); ++j) {
      struct stat b;
      if (stat(points[j].c_str(), &b) != 0) continue;
      if (a.st_ino != b.st_ino || a.st_dev == b.st_dev) continue;
      EXPECT_FALSE(SameFile(points[i], points[j])) << points[i] << " and " << points[j];
      EXPECT_TRUE(SameFile(points[i], points[i])) << points[i];
      return;
    }
  }
  GTEST_SKIP() << "no two mount points here share an inode number";
}

}  // namespace
}  // namespace base
