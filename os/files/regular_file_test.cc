/*
 * Checks the reading of files and the naming of path kinds against real files, folders, FIFOs and
 * links in a scratch folder. The tests lay out the entries, then compare status or kind, errno and
 * bytes with what is expected. The reader tells the type from the opened descriptor and the
 * look-up from the path alone, so both are given a FIFO that has no writer.
 */
#include "os/files/regular_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "testing/scratch_dir.h"

namespace base {
namespace {

TEST(ReadRegularFileTest, ReadsOnlyRegularFiles) {
  testutil::TempDir dir;
  // The length is given because the text holds a NUL: without it the string would end after the b,
  // at 4 bytes.
  const std::string bytes("a\r\nb\0c\xff", 7);
  dir.Write("plain", bytes);
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
  // A FIFO with no writer would block a plain open for ever.
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("/dev/zero", dir.Path("zero").c_str()), 0);

  struct Case {
    std::string path;
    ReadStatus status;
    int err;
  } cases[] = {
      {dir.Path("plain"), ReadStatus::kOk, 0},
      {dir.Path("missing"), ReadStatus::kCannotOpen, ENOENT},
      {dir.Path("folder"), ReadStatus::kNotRegular, EINVAL},
      {dir.Path("fifo"), ReadStatus::kNotRegular, EINVAL},
      {dir.Path("zero"), ReadStatus::kNotRegular, EINVAL},
  };
  for (const Case& c : cases) {
    // Starts non-empty, so a refused path passes only if the call cleared the string.
    std::string out = "stale";
    int err = 0;
    EXPECT_EQ(ReadRegularFile(c.path, &out, UINT64_MAX, &err), c.status) << c.path;
    EXPECT_EQ(err, c.err) << c.path;
    EXPECT_EQ(out, c.status == ReadStatus::kOk ? bytes : "") << c.path;
  }
}

TEST(ReadRegularFileTest, SizeBound) {
  testutil::TempDir dir;
  dir.Write("ten", "0123456789");
  std::string out;
  EXPECT_EQ(ReadRegularFile(dir.Path("ten"), &out, 10), ReadStatus::kOk);
  EXPECT_EQ(out, "0123456789");
  // The bound is inclusive: 10 bytes pass at 10, while at 9 the size is refused before any read
  // and the previous call's bytes are cleared.
  EXPECT_EQ(ReadRegularFile(dir.Path("ten"), &out, 9), ReadStatus::kTooLarge);
  EXPECT_EQ(out, "");
}

TEST(KindOfPathTest, WhatAPathNames) {
  testutil::TempDir dir;
  dir.Write("plain", "x");
  ASSERT_EQ(mkdir(dir.Path("folder").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.Path("fifo").c_str(), 0644), 0);
  ASSERT_EQ(symlink("plain", dir.Path("link").c_str()), 0);
  ASSERT_EQ(symlink("gone", dir.Path("dangling").c_str()), 0);

  struct Case {
    std::string path;
    PathKind kind;
    int err;
  } cases[] = {
      {dir.Path("plain"), PathKind::kRegularFile, 0},
      {dir.Path("link"), PathKind::kRegularFile, 0},  // followed
      {dir.Path("folder"), PathKind::kOther, 0},
      {dir.Path("fifo"), PathKind::kOther, 0},  // and not opened: no writer blocks it
      {"/dev/null", PathKind::kOther, 0},
      {dir.Path("missing"), PathKind::kMissing, ENOENT},
      {dir.Path("dangling"), PathKind::kMissing, ENOENT},
      {dir.Path("plain/deploy.cfg"), PathKind::kMissing, ENOTDIR},
      {"", PathKind::kMissing, ENOENT},
  };
  for (const Case& c : cases) {
    // No case expects -1, so a successful look-up must store the 0 itself.
    int err = -1;
    EXPECT_EQ(c.kind, KindOfPath(c.path, &err)) << c.path;
    EXPECT_EQ(c.err, err) << c.path;
  }
  EXPECT_EQ(PathKind::kRegularFile, KindOfPath(dir.Path("plain")));  // no errno wanted

  // A folder on the way that may not be searched: the system cannot say.
  if (geteuid() != 0) {
    // Root passes permission checks and would find the file, so only other users get EACCES here.
    ASSERT_EQ(mkdir(dir.Path("closed").c_str(), 0755), 0);
    dir.Write("closed/inside", "x");
    ASSERT_EQ(chmod(dir.Path("closed").c_str(), 0), 0);
    int err = 0;
    EXPECT_EQ(PathKind::kUnknown, KindOfPath(dir.Path("closed/inside"), &err));
    EXPECT_EQ(EACCES, err);
    // Search permission is given back so that the file inside can be removed again.
    chmod(dir.Path("closed").c_str(), 0755);
  }
}

}  // namespace
}  // namespace base
