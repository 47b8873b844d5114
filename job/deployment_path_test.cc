/*
 * Runs the choice between a local settings path and the system-wide one against real entries in a
 * scratch folder, since the choice depends on what the file system reports for the local name.
 */
#include "job/deployment_path.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/scratch_dir.h"

namespace job {

namespace {

// Need not exist: ChooseDeploymentPath returns this path without looking it up.
constexpr char kSystem[] = "/system/deploy.cfg";

TEST(ChooseDeploymentPathTest, LocalCopyWinsWhenAnythingIsThere) {
  testutil::TempDir dir;
  dir.Write("deploy.cfg", "[Deployment]\n");
  // A regular file used as a parent below: the lookup of plain/deploy.cfg then fails with ENOTDIR,
  // not ENOENT, and must still count as missing.
  dir.Write("plain", "not a folder");
  // mkdir makes one level at a time, so the parent comes first.
  ASSERT_EQ(0, mkdir(dir.Path("folder").c_str(), 0700));
  ASSERT_EQ(0, mkdir(dir.Path("folder/deploy.cfg").c_str(), 0700));

  struct Case {
    std::string beside;
    std::string want;
  } cases[] = {
      {dir.Path("deploy.cfg"), dir.Path("deploy.cfg")},
      // A folder in the way is kept, so loading it fails the start loudly.
      {dir.Path("folder/deploy.cfg"), dir.Path("folder/deploy.cfg")},
      {dir.Path("missing.cfg"), kSystem},
      {dir.Path("no-such-folder/deploy.cfg"), kSystem},
      {dir.Path("plain/deploy.cfg"), kSystem},
      {"", kSystem},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.want, job::ChooseDeploymentPath(c.beside, kSystem)) << c.beside;
  }
}

}  // namespace

}  // namespace job
