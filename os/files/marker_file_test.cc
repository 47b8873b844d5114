// Markers on both platforms: made new or left as found, never written
// through what is already there, and removed by name.
#include "os/files/marker_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testing/scratch_dir.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace base {
namespace {

// Walks one marker through its life: absent, made, made again, removed. The second CreateMarker
// gives true although the text stays "first\n": true means the marker is present, not that this
// call wrote it.
TEST(MarkerFileTest, MadeNewRemovedByName) {
  testutil::TempDir dir;
  const std::string marker = dir.Path(".pending");
  std::string error;
  EXPECT_FALSE(MarkerExists(marker));
  EXPECT_TRUE(RemoveMarker(marker, &error)) << "none there is no failure: " << error;

  ASSERT_TRUE(CreateMarker(marker, "first\n", &error)) << error;
  EXPECT_TRUE(MarkerExists(marker));
  EXPECT_EQ("first\n", dir.Read(".pending"));
  // One that is there already stays as it is.
  ASSERT_TRUE(CreateMarker(marker, "second\n", &error)) << error;
  EXPECT_EQ("first\n", dir.Read(".pending"));

  ASSERT_TRUE(RemoveMarker(marker, &error)) << error;
  EXPECT_FALSE(MarkerExists(marker));
  EXPECT_FALSE(dir.Exists(".pending"));
}

// The parent folder does not exist, so the create fails for a reason other than already there, and
// the message must hold the full path.
TEST(MarkerFileTest, FailuresNameThePath) {
  testutil::TempDir dir;
  const std::string marker = dir.Path("no-such-folder") + testutil::TempDir::kSeparator + "m";
  std::string error;
  EXPECT_FALSE(CreateMarker(marker, "x", &error));
  EXPECT_NE(std::string::npos, error.find(marker)) << error;
  EXPECT_FALSE(MarkerExists(marker));
}

// The name is taken in turn by nothing, a regular file and a folder; the file has to go before
// create_directory can use the name.
TEST(MarkerFileTest, AFolderOfTheNameIsAMarkerOfAnotherKind) {
  testutil::TempDir dir;
  const std::string marker = dir.Path(".pending");
  EXPECT_EQ(MarkerKind::kNone, InspectMarker(marker));
  dir.Write(".pending", "x");
  EXPECT_EQ(MarkerKind::kFile, InspectMarker(marker));
  std::string error, what;
  ASSERT_TRUE(RemoveMarker(marker, &error)) << error;
  std::filesystem::create_directory(marker);
  EXPECT_EQ(MarkerKind::kOther, InspectMarker(marker, &what));
  EXPECT_EQ("a directory", what);
}

#ifndef _WIN32
// The link starts out dangling, so a create that followed it would make `target`; that file's
// absence shows the link was left alone.
TEST(MarkerFileTest, ALinkOfTheNameIsNeitherFollowedNorWrittenThrough) {
  testutil::TempDir dir;
  const std::string marker = dir.Path(".pending");
  const std::string target = dir.Path("target");
  ASSERT_EQ(0, symlink(target.c_str(), marker.c_str()));
  std::string error;
  EXPECT_TRUE(MarkerExists(marker)) << "a dangling link counts";
  ASSERT_TRUE(CreateMarker(marker, "x", &error)) << error;
  EXPECT_FALSE(dir.Exists("target"));
  // Now the link has a real target, which a removal that followed the link would delete.
  dir.Write("target", "kept");
  ASSERT_TRUE(RemoveMarker(marker, &error)) << error;
  EXPECT_FALSE(dir.Exists(".pending"));
  EXPECT_EQ("kept", dir.Read("target"));
}
#endif

}  // namespace
}  // namespace base
