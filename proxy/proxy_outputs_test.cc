#include "proxy/proxy_outputs.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "job/template_render.h"
#include "os/files/safe_file.h"
#include "testing/scratch_dir.h"

namespace proxy {

namespace {

constexpr char kPlaceholder[] = "${recordliststr}";

class ProxyOutputsTest : public ::testing::Test {
 protected:
  ProxyOutputsTest() {
    dir_.Write("squid.conf", "old squid.conf");
    dir_.Write("domain.list", "old domain.list");
  }

  testutil::TempDir dir_;
};

// Record lines of `count` rows, each `width` bytes long.
std::string Records(size_t count, size_t width) {
  std::string line = "cache_peer_domain 10.0.0.5 " + std::string(width - 29, 'd') + "\r\n";
  std::string all;
  for (size_t i = 0; i < count; ++i) all += line;
  return all;
}

TEST(SplitAtPlaceholderTest, Cases) {
  struct Case {
    const char* text;
    const char* placeholder;
    std::vector<std::string_view> pieces;
  } cases[] = {
      {"", "${x}", {""}},
      {"no placeholder", "${x}", {"no placeholder"}},
      {"${x}", "${x}", {"", ""}},
      {"a${x}b${x}${x}c", "${x}", {"a", "b", "", "c"}},
      {"${x${x}}", "${x}", {"${x", "}"}},
      {"${X} other case", "${x}", {"${X} other case"}},
      {"empty placeholder", "", {"empty placeholder"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.pieces, job::SplitAtPlaceholder(c.text, c.placeholder)) << c.text;
  }
}

// The streamed outputs are byte for byte what rendering in memory gives, for
// a placeholder met any number of times and record lists far past the
// sink's buffer (so the copies read back what the file holds).
TEST_F(ProxyOutputsTest, StreamedOutputEqualsTheRenderedTemplate) {
  struct Case {
    const char* name;
    std::string template_text;
    std::string records;
  } cases[] = {
      {"once, between text", "head\r\n${recordliststr}tail\n", Records(3, 40)},
      {"no placeholder: records dropped", "just text\n", Records(3, 40)},
      {"three times, large", "a${recordliststr}b${recordliststr}${recordliststr}c",
       Records(5000, 60)},
      {"only the placeholder, twice, no rows", "${recordliststr}${recordliststr}", ""},
      {"empty template", "", Records(2, 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
    ASSERT_EQ(ProxyOutputs::kOk, outputs.Begin(c.template_text, kPlaceholder));
    // Appended in pieces of every size, as the line writer does.
    for (size_t at = 0, step = 1; at < c.records.size(); at += step, step = step % 97 + 1) {
      outputs.records().Append(std::string_view(c.records).substr(at, step));
      outputs.domains().Append("d.test\r\n");
    }
    ASSERT_EQ(ProxyOutputs::kOk, outputs.Commit()) << outputs.error();
    EXPECT_EQ(job::ApplyReplacements(c.template_text, {{kPlaceholder, c.records}}),
              dir_.Read("squid.conf"));
    EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());
  }
}

#ifndef _WIN32  // the writes are counted through the POSIX write call
TEST_F(ProxyOutputsTest, AppendsReachTheFileABufferAtATime) {
  static int writes;
  writes = 0;
  base::FileOps counting = base::RealFileOps();
  counting.write = [](int fd, const void* buf, size_t count) {
    ++writes;
    return base::RealFileOps().write(fd, buf, count);
  };
  base::ScopedFileOpsForTesting ops(counting);
  ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
  ASSERT_EQ(ProxyOutputs::kOk, outputs.Begin("${recordliststr}", kPlaceholder));
  const std::string line = "cache_peer_domain 10.0.0.5 site.example\r\n";
  for (int i = 0; i < 20000; ++i) outputs.records().Append(line);
  ASSERT_EQ(ProxyOutputs::kOk, outputs.Commit());
  // 800 kB of lines: about a dozen buffers, not twenty thousand writes.
  EXPECT_LE(writes, 20);
  EXPECT_EQ(20000 * line.size(), dir_.Read("squid.conf").size());
}
#endif

TEST_F(ProxyOutputsTest, NothingReplacedWithoutCommit) {
  {
    ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
    ASSERT_EQ(ProxyOutputs::kOk, outputs.Begin("${recordliststr}", kPlaceholder));
    outputs.records().Append(Records(3000, 50));
    outputs.domains().Append("a.test\r\n");
  }
  EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
  EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
  EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());
}

#ifndef _WIN32  // the write failure is injected through the POSIX write call
TEST_F(ProxyOutputsTest, WriteFailureKeepsBothOldOutputs) {
  base::FileOps full_disk = base::RealFileOps();
  full_disk.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
  base::ScopedFileOpsForTesting ops(full_disk);
  ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
  ASSERT_EQ(ProxyOutputs::kOk, outputs.Begin("x${recordliststr}y", kPlaceholder));
  outputs.records().Append(Records(3000, 50));
  EXPECT_EQ(ProxyOutputs::kConfigFailed, outputs.Commit());
  EXPECT_NE(std::string::npos, outputs.error().find("No space left")) << outputs.error();
  EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
  EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
  EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());
}
#endif

// The file identity of an output, to show it was not replaced (Windows
// gives no inode through stat: there the bytes alone are compared).
struct FileId {
  dev_t dev;
  ino_t ino;
  bool operator==(const FileId& o) const { return dev == o.dev && ino == o.ino; }
};
FileId IdOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
#ifdef _WIN32
  return {0, 0};
#else
  return {info.st_dev, info.st_ino};
#endif
}
#ifdef _WIN32
constexpr bool kHasInodes = false;
#else
constexpr bool kHasInodes = true;
#endif

// Writes one run's outputs: `records` into squid.conf, each of `domains` a
// line of domain.list.
ProxyOutputs::Result RunOnce(const testutil::TempDir& dir, const std::string& records,
                             const std::vector<std::string>& domains,
                             const ProxyOutputs::CommitPlan& plan,
                             ProxyOutputs* outputs = nullptr) {
  ProxyOutputs own(dir.Path("squid.conf"), dir.Path("domain.list"));
  if (outputs == nullptr) outputs = &own;
  EXPECT_EQ(ProxyOutputs::kOk, outputs->Begin("[${recordliststr}]", kPlaceholder));
  outputs->records().Append(records);
  for (const std::string& d : domains) outputs->domains().Append(d + "\r\n");
  return outputs->Commit(plan);
}

// Only a change is put in place: the same bytes again replace nothing and
// skip the check; a change in one output replaces that one alone.
TEST_F(ProxyOutputsTest, OnlyChangedOutputsAreReplaced) {
  int checks = 0;
  ProxyOutputs::CommitPlan plan;
  plan.check = [&](const base::StagedFile&) { return ++checks, true; };
  ASSERT_EQ(ProxyOutputs::kOk, RunOnce(dir_, "r1", {"a.test", "b.test"}, plan));
  EXPECT_EQ(1, checks);
  const FileId conf = IdOf(dir_.Path("squid.conf"));
  const FileId list = IdOf(dir_.Path("domain.list"));

  ASSERT_EQ(ProxyOutputs::kUnchanged, RunOnce(dir_, "r1", {"a.test", "b.test"}, plan));
  EXPECT_EQ(1, checks) << "no check when nothing changed";
  EXPECT_TRUE(conf == IdOf(dir_.Path("squid.conf")));
  EXPECT_TRUE(list == IdOf(dir_.Path("domain.list")));

  ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
  ASSERT_EQ(ProxyOutputs::kOk, RunOnce(dir_, "r1", {"a.test", "c.test"}, plan, &outputs));
  EXPECT_EQ(2, checks);
  EXPECT_FALSE(outputs.config_changed());
  EXPECT_TRUE(outputs.domain_list_changed());
  EXPECT_TRUE(conf == IdOf(dir_.Path("squid.conf")));
  if (kHasInodes) {
    EXPECT_FALSE(list == IdOf(dir_.Path("domain.list")));
  }
  EXPECT_EQ("a.test\r\nc.test\r\n", dir_.Read("domain.list"));
  EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());
}

TEST_F(ProxyOutputsTest, ShrinkGuardKeepsBothOldOutputs) {
  ProxyOutputs::CommitPlan plan;
  plan.max_shrink_percent = 50;
  bool checked = false;
  plan.check = [&](const base::StagedFile&) { return checked = true; };
  dir_.Write("domain.list", "a.test\r\nb.test\r\n\r\nc.test\r\n");
  ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
  EXPECT_EQ(ProxyOutputs::kShrinkRefused, RunOnce(dir_, "r", {"a.test", ""}, plan, &outputs));
  EXPECT_EQ(3u, outputs.current_names());
  EXPECT_EQ(2u, outputs.gone_names());
  EXPECT_EQ(dir_.Path("domain.list"), outputs.guarded_output());
  EXPECT_FALSE(checked) << "the guard refuses before the check runs";
  EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
  EXPECT_EQ("a.test\r\nb.test\r\n\r\nc.test\r\n", dir_.Read("domain.list"));
  EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());

  // As many names, but others: every current name would go.
  EXPECT_EQ(ProxyOutputs::kShrinkRefused,
            RunOnce(dir_, "r", {"x.test", "y.test", "z.test", "w.test"}, plan));
  EXPECT_EQ("a.test\r\nb.test\r\n\r\nc.test\r\n", dir_.Read("domain.list"));

  // Two of three names kept is within 50, in another case too; so is
  // anything at 100.
  EXPECT_EQ(ProxyOutputs::kOk, RunOnce(dir_, "r", {"A.TEST", "b.test", "new.test"}, plan));
  plan.max_shrink_percent = 100;
  EXPECT_EQ(ProxyOutputs::kOk, RunOnce(dir_, "r", {}, plan));
  EXPECT_EQ("", dir_.Read("domain.list"));
}

// A dry run gives the result the real commit would, keeps both old outputs
// and leaves the staged files readable until the object goes.
TEST_F(ProxyOutputsTest, DryRunRenamesNothing) {
  ProxyOutputs::CommitPlan plan;
  plan.dry_run = true;
  {
    ProxyOutputs outputs(dir_.Path("squid.conf"), dir_.Path("domain.list"));
    ASSERT_EQ(ProxyOutputs::kOk, RunOnce(dir_, "r", {"a.test"}, plan, &outputs));
    EXPECT_TRUE(outputs.config_changed());
    EXPECT_EQ("[r]", testutil::ReadFile(outputs.staged_config().staged_path()));
    EXPECT_EQ("a.test\r\n", testutil::ReadFile(outputs.staged_domain_list().staged_path()));
    EXPECT_EQ("old squid.conf", dir_.Read("squid.conf"));
    EXPECT_EQ("old domain.list", dir_.Read("domain.list"));
  }
  EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());
  plan.check = [](const base::StagedFile&) { return false; };
  EXPECT_EQ(ProxyOutputs::kCheckRefused, RunOnce(dir_, "r", {"a.test"}, plan));
  EXPECT_EQ(std::vector<std::string>({"domain.list", "squid.conf"}), dir_.Names());
}

TEST_F(ProxyOutputsTest, OutputsThatCannotBeStaged) {
  // squid.conf a folder: nothing can be written, and nothing is.
  {
    testutil::TempDir dir;
    ASSERT_EQ(0, mkdir(dir.Path("squid.conf").c_str(), 0755));
    dir.Write("domain.list", "old");
    ProxyOutputs outputs(dir.Path("squid.conf"), dir.Path("domain.list"));
    EXPECT_EQ(ProxyOutputs::kConfigFailed, outputs.Begin("${recordliststr}", kPlaceholder));
    EXPECT_EQ("old", dir.Read("domain.list"));
  }
  // domain.list a folder: squid.conf is still replaced, then the failure told.
  {
    testutil::TempDir dir;
    ASSERT_EQ(0, mkdir(dir.Path("domain.list").c_str(), 0755));
    ProxyOutputs outputs(dir.Path("squid.conf"), dir.Path("domain.list"));
    ASSERT_EQ(ProxyOutputs::kOk, outputs.Begin("[${recordliststr}]", kPlaceholder));
    outputs.records().Append("r");
    outputs.domains().Append("d");
    EXPECT_EQ(ProxyOutputs::kDomainListFailed, outputs.Commit());
    EXPECT_EQ("[r]", dir.Read("squid.conf"));
  }
}

}  // namespace

}  // namespace proxy
