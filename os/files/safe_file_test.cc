#include "os/files/safe_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "os/files/scratch_file.h"
#include "os/files/staged_name.h"
#include "os/process/run_command.h"
#include "os/process/run_lock.h"
#include "testing/scratch_dir.h"

namespace base {
namespace {

// The unprivileged user that permission checks run as when the tests run as
// root (root may write any file).
constexpr uid_t kNobody = 65534;

class SafeFileTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = tmp_.path(); }

  std::string Path(const std::string& name) const { return tmp_.Path(name); }

  static void Put(const std::string& path, const std::string& bytes) {
    testutil::WriteFile(path, bytes);
  }
  static std::string Read(const std::string& path) { return testutil::ReadFile(path); }
  static mode_t Mode(const std::string& path) {
    struct stat info;
    EXPECT_EQ(stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
  }

  // Names in the scratch folder, to show that no temporary file is left.
  std::set<std::string> Names() const {
    std::set<std::string> names;
    DIR* d = opendir(dir_.c_str());
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    closedir(d);
    return names;
  }

  // Runs `body` in a child process (for process-wide settings such as a
  // file-size limit or another user id) and gives its exit status.
  static int InChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  static int AsNobody(const std::function<int()>& body) {
    return InChild([&] {
      if (geteuid() == 0 && (setgid(kNobody) != 0 || setuid(kNobody) != 0)) return 99;
      return body();
    });
  }

  testutil::TempDir tmp_;
  std::string dir_;
};

TEST_F(SafeFileTest, CreatesAndReplacesWithExactBytes) {
  std::string error;
  const std::string out = Path("out.conf");
  const std::string text("line 1\r\nline 2\n\0binary\xff", 23);
  ASSERT_TRUE(ReplaceFile(out, text, &error)) << error;
  EXPECT_EQ(Read(out), text);
  mode_t mask = umask(0);
  umask(mask);
  EXPECT_EQ(Mode(out), 0666 & ~mask);

  Put(out, std::string(100000, 'x'));
  ASSERT_TRUE(ReplaceFile(out, "short", &error)) << error;
  EXPECT_EQ(Read(out), "short");
  ASSERT_TRUE(ReplaceFile(out, "", &error)) << error;
  EXPECT_EQ(Read(out), "");
  EXPECT_EQ(Names(), std::set<std::string>{"out.conf"});
}

TEST_F(SafeFileTest, KeepsModeAndOwner) {
  // The set-id and sticky bits too, which a change of owner clears when it
  // comes after the mode.
  for (mode_t mode : {0640, 02640, 04750, 01644}) {
    SCOPED_TRACE(mode);
    const std::string out = Path("out.conf");
    Put(out, "old");
    ASSERT_EQ(chmod(out.c_str(), mode), 0);
    ASSERT_EQ(Mode(out), mode);
    bool as_root = geteuid() == 0;
    if (as_root) {
      ASSERT_EQ(chown(out.c_str(), kNobody, kNobody), 0);
      ASSERT_EQ(chmod(out.c_str(), mode), 0);
    }
    std::string error;
    ASSERT_TRUE(ReplaceFile(out, "new", &error)) << error;
    EXPECT_EQ(Read(out), "new");
    EXPECT_EQ(Mode(out), mode);
    if (as_root) {
      struct stat info;
      ASSERT_EQ(stat(out.c_str(), &info), 0);
      EXPECT_EQ(info.st_uid, kNobody);
      EXPECT_EQ(info.st_gid, kNobody);
    }
  }
}

TEST_F(SafeFileTest, SymbolicLinkStaysALink) {
  ASSERT_EQ(mkdir(Path("real").c_str(), 0755), 0);
  Put(Path("real/squid.conf"), "old");
  ASSERT_EQ(symlink("real/squid.conf", Path("squid.conf").c_str()), 0);
  std::string error;
  ASSERT_TRUE(ReplaceFile(Path("squid.conf"), "new", &error)) << error;
  struct stat info;
  ASSERT_EQ(lstat(Path("squid.conf").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(Read(Path("real/squid.conf")), "new");
  EXPECT_EQ(Names(), (std::set<std::string>{"real", "squid.conf"}));

  // A link to a missing file creates that file.
  ASSERT_EQ(symlink("real/new.conf", Path("dangling").c_str()), 0);
  ASSERT_TRUE(ReplaceFile(Path("dangling"), "made", &error)) << error;
  EXPECT_EQ(Read(Path("real/new.conf")), "made");
}

TEST_F(SafeFileTest, RefusedOutputs) {
  std::string error;
  ASSERT_EQ(mkdir(Path("folder").c_str(), 0755), 0);
  EXPECT_FALSE(ReplaceFile(Path("folder"), "x", &error));
  EXPECT_NE(error.find("folder"), std::string::npos) << error;
  EXPECT_FALSE(ReplaceFile(Path("missing/out.conf"), "x", &error));

  // An output the process may not write fails even though its folder
  // would take the rename.
  ASSERT_EQ(chmod(dir_.c_str(), 0777), 0);
  Put(Path("ro.conf"), "old");
  ASSERT_EQ(chmod(Path("ro.conf").c_str(), 0444), 0);
  const std::string ro = Path("ro.conf");
  EXPECT_EQ(AsNobody([&] {
              std::string e;
              return ReplaceFile(ro, "new", &e) ? 1 : 0;
            }),
            0);
  EXPECT_EQ(Read(ro), "old");
  EXPECT_EQ(Names(), (std::set<std::string>{"folder", "ro.conf"}));
}

// Write failures of every kind leave the old output as it was and no
// temporary file behind.
TEST_F(SafeFileTest, FailedWriteKeepsOldOutput) {
  struct Case {
    const char* name;
    FileOps ops;
  } cases[] = {
      {"write fails part-way",
       {[](int fd, const void* buf, size_t n) -> ssize_t {
          if (n > 4) return ::write(fd, buf, 4);  // a short write first
          errno = ENOSPC;
          return -1;
        },
        ::fsync, ::rename}},
      {"write makes no progress",
       {[](int, const void*, size_t) -> ssize_t { return 0; }, ::fsync, ::rename}},
      {"sync fails", {::write, [](int) { return errno = EIO, -1; }, ::rename}},
      {"rename fails",
       {::write, ::fsync, [](const char*, const char*) { return errno = EACCES, -1; }}},
  };
  const std::string out = Path("out.conf");
  for (const Case& c : cases) {
    Put(out, "old bytes\r\n");
    std::string error;
    {
      ScopedFileOpsForTesting ops(c.ops);
      EXPECT_FALSE(ReplaceFile(out, "new bytes that are longer\r\n", &error)) << c.name;
    }
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(Read(out), "old bytes\r\n") << c.name;
    EXPECT_EQ(Names(), std::set<std::string>{"out.conf"}) << c.name;
  }
}

// The new name is durable only once the folder is synced: a folder sync that
// fails fails the replacement, though the new bytes are in place by then. A
// file system that cannot sync folders at all (EINVAL) is no failure.
TEST_F(SafeFileTest, FolderSyncAfterTheRename) {
  static int folder_errno;
  static int folder_syncs;
  const FileOps failing_folder_sync{::write,
                                    [](int fd) {
                                      struct stat info;
                                      if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
                                        ++folder_syncs;
                                        errno = folder_errno;
                                        return -1;
                                      }
                                      return ::fsync(fd);
                                    },
                                    ::rename};
  struct Case {
    int folder_errno;
    bool ok;
  } cases[] = {{EIO, false}, {EINVAL, true}};
  const std::string out = Path("out.conf");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder_errno);
    Put(out, "old");
    folder_errno = c.folder_errno;
    folder_syncs = 0;
    std::string error;
    {
      ScopedFileOpsForTesting ops(failing_folder_sync);
      EXPECT_EQ(c.ok, ReplaceFile(out, "new", &error)) << error;
    }
    EXPECT_EQ(1, folder_syncs);
    EXPECT_EQ(Read(out), "new");
    EXPECT_EQ(c.ok ? "" : "cannot sync " + dir_ + ": " + std::strerror(EIO), error);
    EXPECT_EQ(Names(), std::set<std::string>{"out.conf"});
  }
}

TEST_F(SafeFileTest, FileSizeLimit) {
  const std::string out = Path("out.conf");
  Put(out, "old");
  int status = InChild([&] {
    struct rlimit limit = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    std::string error;
    if (ReplaceFile(out, std::string(4096, 'n'), &error)) return 1;
    // The signal setting is the caller's again afterwards.
    struct sigaction now;
    sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler == SIG_DFL ? 0 : 2;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Read(out), "old");
  EXPECT_EQ(Names(), std::set<std::string>{"out.conf"});
}

// Two outputs written side by side under a file-size limit: a write past it
// fails as an error while the other file is still open or after it is done,
// however the writes of the two interleave, and the caller's signal setting
// is back once both are done, whether finished or abandoned.
TEST_F(SafeFileTest, FileSizeLimitWithTwoFilesOpen) {
  const std::string first = Path("first.conf");
  const std::string second = Path("second.conf");
  int status = InChild([&] {
    struct rlimit limit = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 99;
    std::string error;
    StagedFile a, b;
    if (!a.Open(first, &error) || !b.Open(second, &error)) return 98;
    if (!a.Write("small") || !b.Write("small")) return 1;
    if (!a.Finish(&error)) return 2;
    // The first is done; the second still writes with the signal ignored.
    if (b.Write(std::string(4096, 'n')) || b.Finish(&error)) return 3;
    struct sigaction now;
    sigaction(SIGXFSZ, nullptr, &now);
    if (now.sa_handler != SIG_DFL) return 4;
    // Again, the second abandoned while the first fails past the limit.
    StagedFile c, d;
    if (!c.Open(first, &error) || !d.Open(second, &error)) return 97;
    if (!d.Write("small")) return 5;
    d.Abort();
    if (c.Write(std::string(4096, 'n')) || c.Finish(&error)) return 6;
    sigaction(SIGXFSZ, nullptr, &now);
    return now.sa_handler == SIG_DFL ? 0 : 7;
  });
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Names(), std::set<std::string>{});
}

// A file bind-mounted on its own cannot be renamed over; the bytes then go
// in place (only under the run lock), and a failed in-place write puts the
// old bytes back.
TEST_F(SafeFileTest, InPlaceFallbackWhenRenameCannotWork) {
  const std::string out = Path("out.conf");
  Put(out, "old bytes, longer than the new ones");
  ASSERT_EQ(chmod(out.c_str(), 0640), 0);
  auto busy = [](const char*, const char*) { return errno = EBUSY, -1; };
  std::string error;
  {
    ScopedFileOpsForTesting ops({::write, ::fsync, busy});
    EXPECT_FALSE(ReplaceFile(out, "new", &error)) << "no run lock held";
  }
  EXPECT_EQ(Read(out), "old bytes, longer than the new ones");
  EXPECT_EQ(Names(), std::set<std::string>{"out.conf"});

  // The lock file is made in another folder, so the listings below stay
  // those of the outputs.
  testutil::TempDir lock_dir;
  RunLock lock;
  ASSERT_EQ(lock.Acquire(lock_dir.path(), 0, &error), LockStatus::kLocked) << error;
  {
    ScopedFileOpsForTesting ops({::write, ::fsync, busy});
    ASSERT_TRUE(ReplaceFile(out, "new", &error)) << error;
  }
  EXPECT_EQ(Read(out), "new");
  EXPECT_EQ(Mode(out), 0640u);
  EXPECT_EQ(Names(), std::set<std::string>{"out.conf"});

  // The temporary file is written first (fine), then the in-place write
  // fails after a few bytes.
  static int writes;
  writes = 0;
  auto second_file_fails = [](int fd, const void* buf, size_t n) -> ssize_t {
    if (++writes == 1) return ::write(fd, buf, n);
    if (writes == 2) return ::write(fd, buf, n < 2 ? n : 2);
    if (writes == 3) return errno = ENOSPC, -1;
    return ::write(fd, buf, n);
  };
  {
    ScopedFileOpsForTesting ops({second_file_fails, ::fsync, busy});
    EXPECT_FALSE(ReplaceFile(out, "other text", &error));
  }
  EXPECT_EQ(Read(out), "new");
  EXPECT_EQ(Names(), std::set<std::string>{"out.conf"});
}

TEST_F(SafeFileTest, FolderThatTakesNoNewFile) {
  // The folder is not writable, the output is: it is written in place.
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
  const std::string out = Path("locked/out.conf");
  Put(out, "old");
  ASSERT_EQ(chmod(out.c_str(), 0666), 0);
  const std::string locked = Path("locked");
  EXPECT_EQ(AsNobody([&] {
              std::string e;
              if (ReplaceFile(out, "new", &e)) return 2;  // in place needs the lock
              RunLock lock;
              if (lock.Acquire(locked, 0, &e) != LockStatus::kLocked) return 3;
              return ReplaceFile(out, "new", &e) ? 0 : 1;
            }),
            0);
  EXPECT_EQ(Read(out), "new");
  // The folder itself was locked: no lock file could be made there.
  EXPECT_NE(access(Path("locked/.hostcfg.lock").c_str(), F_OK), 0);
  // A new output cannot be made there.
  const std::string fresh = Path("locked/fresh.conf");
  EXPECT_EQ(AsNobody([&] {
              std::string e;
              return ReplaceFile(fresh, "new", &e) ? 1 : 0;
            }),
            0);
  EXPECT_NE(access(fresh.c_str(), F_OK), 0);
}

TEST_F(SafeFileTest, StagedFileWritesPiecesAndCopiesAndCommitsTwoOutputsTogether) {
  const std::string first = Path("squid.conf");
  const std::string second = Path("domain.list");
  Put(first, "old first");
  Put(second, "old second");
  std::string error;
  StagedFile a;
  StagedFile b;
  ASSERT_TRUE(a.Open(first, &error)) << error;
  ASSERT_TRUE(b.Open(second, &error)) << error;
  EXPECT_TRUE(a.Write("head["));
  const uint64_t start = a.size();
  EXPECT_TRUE(a.Write("records"));
  const uint64_t length = a.size() - start;
  EXPECT_TRUE(a.Write("]middle["));
  EXPECT_TRUE(a.WriteCopy(start, length));
  EXPECT_TRUE(a.Write("]"));
  EXPECT_TRUE(b.Write("x\r\n"));
  ASSERT_TRUE(a.Finish(&error)) << error;
  ASSERT_TRUE(b.Finish(&error)) << error;
  // Both are written and synced; neither is in place yet.
  EXPECT_EQ(Read(first), "old first");
  EXPECT_EQ(Read(second), "old second");
  ASSERT_TRUE(a.Commit(&error)) << error;
  ASSERT_TRUE(b.Commit(&error)) << error;
  EXPECT_EQ(Read(first), "head[records]middle[records]");
  EXPECT_EQ(Read(second), "x\r\n");
  EXPECT_EQ(Names(), (std::set<std::string>{"squid.conf", "domain.list"}));
}

// The staged bytes are compared with the old output as they are written:
// unchanged only when every byte matches and the old file ends there too,
// across the comparison's read chunks and through copies within the file.
TEST_F(SafeFileTest, UnchangedOnlyWhenTheOutputAlreadyHoldsTheStagedBytes) {
  std::string big(200000, 'x');
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + (i * 7919) % 26);
  std::string big_changed = big;
  big_changed[150000] ^= 1;
  struct Piece {
    std::string bytes;
    bool copy_of_first = false;  // a copy of the first piece instead
  };
  struct Case {
    const char* name;
    const char* old;  // nullptr: no output yet
    std::vector<Piece> pieces;
    bool unchanged;
  } cases[] = {
      {"same bytes", "abc\r\n", {{"abc\r\n"}}, true},
      {"same bytes in pieces", "abc\r\n", {{"a"}, {"bc"}, {"\r\n"}}, true},
      {"a copy within", "recrec", {{"rec"}, {"", true}}, true},
      {"both empty", "", {}, true},
      {"last byte", "abc", {{"abd"}}, false},
      {"new is shorter", "abc", {{"ab"}}, false},
      {"new is longer", "abc", {{"abcd"}}, false},
      {"empty over bytes", "abc", {}, false},
      {"no output yet", nullptr, {{"abc"}}, false},
      {"large, same", big.c_str(), {{big.substr(0, 70000)}, {big.substr(70000)}}, true},
      {"large, one bit", big.c_str(), {{big_changed}}, false},
  };
  for (const Case& c : cases) {
    const std::string out = Path("squid.conf");
    unlink(out.c_str());
    if (c.old != nullptr) Put(out, c.old);
    std::string error;
    StagedFile staged;
    ASSERT_TRUE(staged.Open(out, &error)) << c.name << ": " << error;
    EXPECT_FALSE(staged.unchanged()) << c.name << ": not before Finish";
    for (const Piece& piece : c.pieces) {
      if (piece.copy_of_first) {
        staged.WriteCopy(0, c.pieces[0].bytes.size());
      } else {
        staged.Write(piece.bytes);
      }
    }
    ASSERT_TRUE(staged.Finish(&error)) << c.name << ": " << error;
    EXPECT_EQ(staged.unchanged(), c.unchanged) << c.name;
  }
}

// The same bytes under the output's name, but in a file put there after
// Open: not the file that was compared, so not unchanged.
TEST_F(SafeFileTest, OutputReplacedMeanwhileIsNotUnchanged) {
  const std::string out = Path("squid.conf");
  Put(out, "same");
  std::string error;
  StagedFile staged;
  ASSERT_TRUE(staged.Open(out, &error)) << error;
  staged.Write("same");
  Put(Path("other"), "same");
  ASSERT_EQ(rename(Path("other").c_str(), out.c_str()), 0);
  ASSERT_TRUE(staged.Finish(&error)) << error;
  EXPECT_FALSE(staged.unchanged());
}

// A copy of what the output holds is not synced at Finish (the caller
// drops it); committed all the same, it is synced before the rename.
TEST_F(SafeFileTest, UnchangedOutputIsSyncedOnlyWhenCommitted) {
  static int fsyncs;
  auto counting_fsync = [](int fd) {
    ++fsyncs;
    return ::fsync(fd);
  };
  ScopedFileOpsForTesting ops({::write, counting_fsync, ::rename});
  const std::string out = Path("squid.conf");
  Put(out, "same");
  std::string error;
  StagedFile staged;
  ASSERT_TRUE(staged.Open(out, &error)) << error;
  staged.Write("same");
  fsyncs = 0;
  ASSERT_TRUE(staged.Finish(&error)) << error;
  EXPECT_TRUE(staged.unchanged());
  EXPECT_EQ(fsyncs, 0);
  ASSERT_TRUE(staged.Commit(&error)) << error;
  EXPECT_EQ(fsyncs, 2) << "the file, then the folder";
  EXPECT_EQ(Read(out), "same");
  EXPECT_EQ(Names(), std::set<std::string>{"squid.conf"});
}

// Two outputs renamed with the folder sync left to the caller, then one
// sync: three fsyncs (two files, one folder) where committing each alone
// makes four. A reported commit is as durable either way: both files were
// synced before either rename, and the one folder sync makes both names.
TEST_F(SafeFileTest, TwoOutputsShareOneFolderSync) {
  static int fsyncs;
  auto counting_fsync = [](int fd) {
    ++fsyncs;
    return ::fsync(fd);
  };
  ScopedFileOpsForTesting ops({::write, counting_fsync, ::rename});
  for (bool deferred : {false, true}) {
    fsyncs = 0;
    std::string error;
    StagedFile a, b;
    ASSERT_TRUE(a.Open(Path("squid.conf"), &error)) << error;
    ASSERT_TRUE(b.Open(Path("domain.list"), &error)) << error;
    a.Write("conf");
    b.Write("list");
    ASSERT_TRUE(a.Finish(&error) && b.Finish(&error)) << error;
    const auto sync = deferred ? StagedFile::FolderSync::kByCaller : StagedFile::FolderSync::kNow;
    ASSERT_TRUE(a.Commit(&error, sync)) << error;
    ASSERT_TRUE(b.Commit(&error, sync)) << error;
    if (deferred) {
      ASSERT_TRUE(StagedFile::SyncFolderOf(a.target(), &error)) << error;
    }
    EXPECT_EQ(fsyncs, deferred ? 3 : 4);
    EXPECT_EQ(Read(Path("squid.conf")), "conf");
    EXPECT_EQ(Read(Path("domain.list")), "list");
  }
}

TEST_F(SafeFileTest, StagedFileDroppedBeforeCommitLeavesNothing) {
  const std::string out = Path("squid.conf");
  Put(out, "old");
  std::string error;
  {
    StagedFile staged;
    ASSERT_TRUE(staged.Open(out, &error)) << error;
    staged.Write("new");
    ASSERT_TRUE(staged.Finish(&error)) << error;
  }
  EXPECT_EQ(Read(out), "old");
  EXPECT_EQ(Names(), (std::set<std::string>{"squid.conf"}));

  StagedFile staged;
  ASSERT_TRUE(staged.Open(out, &error)) << error;
  EXPECT_FALSE(staged.WriteCopy(0, 1)) << "nothing written yet";
  EXPECT_FALSE(staged.Finish(&error));
  EXPECT_NE(error, "");
  EXPECT_EQ(Read(out), "old");
  EXPECT_EQ(Names(), (std::set<std::string>{"squid.conf"}));
}

// In a sticky folder anyone may write to, a link is followed only when its
// owner is this process's user or the folder's owner.
TEST_F(SafeFileTest, LinksInSharedFolders) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  ASSERT_EQ(mkdir(Path("shared").c_str(), 01777), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);
  Put(Path("victim"), "precious");
  const std::string planted = Path("shared/squid.conf");
  ASSERT_EQ(symlink(Path("victim").c_str(), planted.c_str()), 0);
  ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);

  StagedFile staged;
  FileError error;
  EXPECT_FALSE(staged.Open(planted, &error));
  EXPECT_EQ(error.kind, FileError::Kind::kUntrustedLink);
  EXPECT_NE(error.text.find("65534"), std::string::npos) << error.text;
  std::string text;
  EXPECT_FALSE(ReplaceFile(planted, "taken over", &text));
  EXPECT_EQ(Read(Path("victim")), "precious");

  // The same link is followed when it is the process's own, or when the
  // folder is not shared.
  ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
  EXPECT_TRUE(ReplaceFile(planted, "own link", &text)) << text;
  EXPECT_EQ(Read(Path("victim")), "own link");

  // The folder's owner, when that is another user than this process's: that
  // owner's link is followed, and a third user's still is not.
  constexpr uid_t kFolderOwner = 4242;
  ASSERT_EQ(chown(Path("shared").c_str(), kFolderOwner, kFolderOwner), 0);
  ASSERT_EQ(chmod(Path("shared").c_str(), 01777), 0);  // chown may clear bits
  ASSERT_EQ(lchown(planted.c_str(), kFolderOwner, kFolderOwner), 0);
  EXPECT_TRUE(ReplaceFile(planted, "owner's link", &text)) << text;
  EXPECT_EQ(Read(Path("victim")), "owner's link");
  ASSERT_EQ(lchown(planted.c_str(), 0, 0), 0);
  EXPECT_TRUE(ReplaceFile(planted, "own link again", &text)) << text;
  ASSERT_EQ(lchown(planted.c_str(), kNobody, kNobody), 0);
  EXPECT_FALSE(ReplaceFile(planted, "taken over", &text));
  EXPECT_EQ(Read(Path("victim")), "own link again");

  ASSERT_EQ(chmod(Path("shared").c_str(), 0777), 0);
  EXPECT_TRUE(ReplaceFile(planted, "not shared", &text)) << text;
  EXPECT_EQ(Read(Path("victim")), "not shared");
}

// The sweep takes only what carries the tool's staged name: an operator's
// backups, dated copies and editor files beside the output stay, however
// old, and so do the names an older version staged under, which cannot be
// told from them.
TEST_F(SafeFileTest, RemovesOnlyItsOwnStaleTemporaries) {
  Put(Path("squid.conf"), "old");
  const std::set<std::string> kept = {
      "squid.conf",
      ".squid.conf.backup",
      ".squid.conf.swp",
      ".domain.list.201231",
      ".squid.conf.Ab12Cd",
      ".squid.conf.abcdefg",
      "squid.conf.Ab12Cd",
      ".hostcfg-squid.conf.abcdefghijk",
      ".hostcfg-squid.conf.abcdefghijkl.swp",
      ".hostcfg-domain.list.abcdefghijkl",
      ".hostcfg-squid.conf.linklinklink",
      ".hostcfg-squid.conf.folderfolder",
  };
  const struct timespec days_ago[2] = {{time(nullptr) - 3 * 24 * 3600, 0},
                                       {time(nullptr) - 3 * 24 * 3600, 0}};
  for (const std::string& name : kept) {
    if (name == "squid.conf" || name.find("link") != std::string::npos ||
        name.find("folder") != std::string::npos) {
      continue;
    }
    Put(Path(name), "x");
    ASSERT_EQ(utimensat(AT_FDCWD, Path(name).c_str(), days_ago, 0), 0);
  }
  ASSERT_EQ(symlink("squid.conf", Path(".hostcfg-squid.conf.linklinklink").c_str()), 0);
  ASSERT_EQ(mkdir(Path(".hostcfg-squid.conf.folderfolder").c_str(), 0755), 0);
  Put(Path(".hostcfg-squid.conf.k3vz0q8m2d7a"), "left by a killed run");
  Put(Path(".hostcfg-squid.conf.000000000000"), "and another");
  EXPECT_EQ(RemoveStaleTemporaries(Path("squid.conf")), 2);
  EXPECT_EQ(Names(), kept);
  EXPECT_EQ(Read(Path("squid.conf")), "old");
}

// What the tool stages carries its own name, and the check's copy too.
TEST_F(SafeFileTest, StagedFilesCarryTheStagedName) {
  const std::string out = Path("squid.conf");
  std::string error;
  StagedFile staged;
  ASSERT_TRUE(staged.Open(out, &error)) << error;
  ScratchFile copy;
  ASSERT_TRUE(copy.Create(out, &error)) << error;
  for (const std::string& path : {staged.staged_path(), copy.path()}) {
    ASSERT_EQ(dir_ + "/", path.substr(0, dir_.size() + 1));
    EXPECT_TRUE(IsStagedNameOf(path.substr(dir_.size() + 1), "squid.conf", false)) << path;
  }
  EXPECT_NE(staged.staged_path(), copy.path());
}

// A run that lost the folder's lock may still be writing: the sweep of the
// next run leaves what a live run staged (this one, another process, a
// finished file waiting for its rename, the check's copy) and takes what
// nobody holds.
TEST_F(SafeFileTest, TheSweepLeavesWhatALiveRunStaged) {
  const std::string out = Path("squid.conf");
  Put(out, "old");
  std::string error;
  StagedFile writing, finished;
  ASSERT_TRUE(writing.Open(out, &error)) << error;
  writing.Write("being written");
  ASSERT_TRUE(finished.Open(out, &error)) << error;
  finished.Write("waiting for the check");
  ASSERT_TRUE(finished.Finish(&error)) << error;
  ScratchFile copy;
  ASSERT_TRUE(copy.Create(out, &error)) << error;
  EXPECT_EQ(dir_, copy.path().substr(0, dir_.size())) << "beside the output";
  Put(Path(".hostcfg-squid.conf.dead01dead01"), "left by a killed run");
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  std::fflush(nullptr);
  pid_t other = fork();
  if (other == 0) {  // another live run, staging the same output
    StagedFile staged;
    std::string e;
    if (!staged.Open(out, &e)) _exit(1);
    char c = 'x';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const size_t before = Names().size();

  EXPECT_EQ(1, RemoveStaleTemporaries(out));
  EXPECT_EQ(before - 1, Names().size());
  EXPECT_EQ(0u, Names().count(".hostcfg-squid.conf.dead01dead01"));
  EXPECT_EQ(0, access(writing.staged_path().c_str(), F_OK));
  EXPECT_EQ(0, access(finished.staged_path().c_str(), F_OK));
  EXPECT_EQ(0, access(copy.path().c_str(), F_OK));
  ASSERT_TRUE(finished.Commit(&error)) << error;
  EXPECT_EQ("waiting for the check", Read(out));

  ASSERT_EQ(write(done[1], &c, 1), 1);
  int status = 0;
  waitpid(other, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
  // The other run ended without its clean-up, as a killed run does: what it
  // left is nobody's now.
  EXPECT_EQ(1, RemoveStaleTemporaries(out));
  writing.Abort();
  EXPECT_EQ(0, RemoveStaleTemporaries(out));
}

// Where the output's folder takes no new file, the check's copy is a file in
// memory that another program can read by its name; nothing is left.
TEST_F(SafeFileTest, ACopyWhereTheFolderTakesNoNewFileLivesInMemory) {
  ASSERT_EQ(chmod(dir_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(Path("locked").c_str(), 0755), 0);
  const std::string out = Path("locked/squid.conf");
  Put(out, "old");
  EXPECT_EQ(AsNobody([&] {
              std::string e;
              ScratchFile copy;
              if (!copy.Create(out, &e) || !copy.Write("copied bytes") || !copy.Finish(&e)) {
                return 1;
              }
              if (copy.path().compare(0, 8, "/dev/fd/") != 0) return 2;
              CommandResult result;
              RunCommand({"/bin/cat", copy.path()}, 60, &result);
              return result.outcome == CommandResult::kExited && result.status == 0 &&
                             result.output == "copied bytes"
                         ? 0
                         : 3;
            }),
            0);
  EXPECT_EQ(Read(out), "old");
}

// SIGTERM, SIGINT and SIGHUP while a temporary file exists remove it, and
// the process still ends by the signal.
TEST_F(SafeFileTest, TerminationSignalRemovesTheTemporaryFile) {
  const std::string out = Path("squid.conf");
  Put(out, "old");
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
    int status = InChild([&] {
      StagedFile first;
      StagedFile second;
      std::string error;
      if (!first.Open(out, &error) || !second.Open(Path("domain.list"), &error)) return 1;
      first.Write("partial");
      raise(signal_number);
      return 2;
    });
    EXPECT_EQ(status, 128 + signal_number);
    EXPECT_EQ(Read(out), "old");
    EXPECT_EQ(Names(), std::set<std::string>{"squid.conf"}) << signal_number;
  }
}

}  // namespace
}  // namespace base
