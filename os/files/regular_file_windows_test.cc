// Reading regular files on Windows: only files on disk are read.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "os/files/regular_file.h"
#include "testing/scratch_dir.h"

namespace base {
namespace {

// The folder is refused by its attributes before any open, NUL only after it, because its handle
// is not of the disk type.
TEST(ReadRegularFileWindowsTest, ReadsOnlyFilesOnDisk) {
  testutil::TempDir dir;
  const std::string bytes("a\r\nb\0c\xff", 7);
  dir.Write("plain", bytes);
  ASSERT_TRUE(CreateDirectoryA(dir.Path("folder").c_str(), nullptr));
  struct Case {
    std::string path;
    ReadStatus status;
  } cases[] = {
      {dir.Path("plain"), ReadStatus::kOk},
      {dir.Path("missing"), ReadStatus::kCannotOpen},
      {dir.Path("folder"), ReadStatus::kNotRegular},
      {"NUL", ReadStatus::kNotRegular},
  };
  for (const Case& c : cases) {
    // Non-empty at first, so that a refusal must clear it to pass.
    std::string read = "stale";
    EXPECT_EQ(c.status, ReadRegularFile(c.path, &read)) << c.path;
    EXPECT_EQ(c.status == ReadStatus::kOk ? bytes : "", read) << c.path;
  }
  std::string read;
  // The file holds 7 bytes, so a bound of 6 is one short and the size check refuses it before any
  // read.
  EXPECT_EQ(ReadStatus::kTooLarge, ReadRegularFile(dir.Path("plain"), &read, 6));
}

}  // namespace
}  // namespace base
