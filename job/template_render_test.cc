#include "job/template_render.h"

#include <dirent.h>
#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os/files/safe_file.h"
#include "testing/scratch_dir.h"

namespace job {

namespace {

using ::testing::internal::CaptureStderr;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStderr;
using ::testing::internal::GetCapturedStdout;

const std::vector<Replacement> kModeOneOrder = {
    {"${FILTERKEYLIST}", "keys"},      {"${FILTERDOMAINLIST}", "a.example ${FILTERDBIP}"},
    {"${FILTERDBIP}", "10.0.0.8"},     {"${FILTERDBNAME}", "filterdb"},
    {"${FILTERDBUSER}", "filteruser"}, {"${FILTERDBPWD}", "filterpwd"},
};

TEST(ApplyReplacementsTest, Cases) {
  struct Case {
    std::string text;
    std::vector<Replacement> replacements;
    std::string want;
  } cases[] = {
      {"", {{"${A}", "x"}}, ""},
      {"a${A}b${A}c${A}", {{"${A}", "1"}}, "a1b1c1"},
      {"${a} ${A } ${B} ${A}", {{"${A}", "1"}}, "${a} ${A } ${B} 1"},
      {"no placeholder\r\nmixed\nends\r\n", {{"${A}", "x"}}, "no placeholder\r\nmixed\nends\r\n"},
      {"l1\r\n${A}\nl3\r\n", {{"${A}", "v1\r\nv2\n"}}, "l1\r\nv1\r\nv2\n\nl3\r\n"},
      // A value holding its own placeholder is inserted once.
      {"[${A}][${A}]", {{"${A}", "<${A}>"}}, "[<${A}>][<${A}>]"},
      // Occurrences do not overlap.
      {"${A}}${A}", {{"${A}", "x"}}, "x}x"},
      // A later pair acts inside an earlier value.
      {"${FILTERDOMAINLIST}|${FILTERDBIP}", kModeOneOrder, "a.example 10.0.0.8|10.0.0.8"},
      {"${A}", {{"", "x"}}, "${A}"},
      {"${A}", {{"${A}", ""}}, ""},
      {std::string("a\0${A}\0b", 8), {{"${A}", "x"}}, std::string("a\0x\0b", 5)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyReplacements(c.text, c.replacements), c.want) << c.text;
  }
}

class TemplateRenderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = tmp_.path();
    template_ = dir_ + "/squid.conf.template";
    output_ = dir_ + "/squid.conf";
  }

  static void Put(const std::string& path, const std::string& bytes) {
    testutil::WriteFile(path, bytes);
  }
  static std::string Read(const std::string& path) { return testutil::ReadFile(path); }
  static bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  // Renders, keeping why the output could not be written; nothing may be
  // printed.
  RenderResult Render(const std::vector<Replacement>& replacements) {
    CaptureStdout();
    CaptureStderr();
    error_ = base::FileError();
    RenderResult result = RenderTemplateFile(template_, output_, replacements, &error_);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    return result;
  }

  testutil::TempDir tmp_;
  std::string dir_, template_, output_;
  base::FileError error_;
};

TEST_F(TemplateRenderTest, RendersTheWholeTemplate) {
  // Real proxy templates run to hundreds of kilobytes; the placeholder near
  // the end must be found and nothing cut.
  std::string head(300 * 1024, 'h');
  head[100] = '\0';  // a zero byte is an ordinary byte of the template
  Put(template_, head + "${recordliststr}\r\ntail\r\n");
  Put(output_, std::string(400 * 1024, 'o'));  // longer than the new text
  ASSERT_EQ(Render({{"${recordliststr}", "cache_peer 10.0.0.1\r\n"}}), RenderResult::kWritten);
  EXPECT_EQ(Read(output_), head + "cache_peer 10.0.0.1\r\n\r\ntail\r\n");
}

TEST_F(TemplateRenderTest, EmptyTemplateGivesEmptyOutput) {
  Put(template_, "");
  Put(output_, "old");
  ASSERT_EQ(Render({{"${recordliststr}", "x"}}), RenderResult::kWritten);
  EXPECT_EQ(Read(output_), "");
}

TEST_F(TemplateRenderTest, TemplateThatCannotBeRead) {
  // Missing, and a folder (opens, but every read fails).
  for (bool folder : {false, true}) {
    if (folder) {
      ASSERT_EQ(mkdir(template_.c_str(), 0755), 0);
    }
    EXPECT_EQ(Render({{"${recordliststr}", "x"}}), RenderResult::kTemplateUnreadable);
    EXPECT_FALSE(Exists(output_));
  }
  Put(output_, "old");
  EXPECT_EQ(Render({}), RenderResult::kTemplateUnreadable);
  EXPECT_EQ(Read(output_), "old");
}

TEST_F(TemplateRenderTest, OutputThatCannotBeCreated) {
  Put(template_, "${recordliststr}");
  ASSERT_EQ(mkdir(output_.c_str(), 0755), 0);
  EXPECT_EQ(Render({{"${recordliststr}", "x"}}), RenderResult::kOutputNotWritten);
  EXPECT_NE(error_.text, "");
}

#ifndef _WIN32  // the write failure is injected through the POSIX write call
TEST_F(TemplateRenderTest, FailedWriteKeepsOldOutput) {
  Put(template_, "new ${recordliststr}");
  Put(output_, "old output\r\n");
  base::FileOps full_disk = base::RealFileOps();
  full_disk.write = [](int, const void*, size_t) -> ssize_t { return errno = ENOSPC, -1; };
  {
    base::ScopedFileOpsForTesting ops(full_disk);
    EXPECT_EQ(Render({{"${recordliststr}", "records"}}), RenderResult::kOutputNotWritten);
  }
  EXPECT_NE(error_.text, "");
  EXPECT_EQ(Read(output_), "old output\r\n");
}
#endif

// The same text again leaves the output as it was: the same file, not a new
// one with the same bytes. A dry run stages and compares, and replaces
// nothing even when the text changed.
TEST_F(TemplateRenderTest, UnchangedOutputIsNotReplacedAndADryRunReplacesNothing) {
  Put(template_, "keys=${K}\r\n");
  ASSERT_EQ(RenderTemplateFile(template_, output_, {{"${K}", "a@b"}}), RenderResult::kWritten);
  struct stat before {};
  ASSERT_EQ(stat(output_.c_str(), &before), 0);
  EXPECT_EQ(RenderTemplateFile(template_, output_, {{"${K}", "a@b"}}), RenderResult::kUnchanged);
  struct stat after {};
  ASSERT_EQ(stat(output_.c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);

  RenderOptions dry;
  dry.dry_run = true;
  std::string rendered;
  dry.rendered = &rendered;
  EXPECT_EQ(RenderTemplateFile(template_, output_, {{"${K}", "c"}}, nullptr, dry),
            RenderResult::kWritten);
  EXPECT_EQ(rendered, "keys=c\r\n");
  EXPECT_EQ(Read(output_), "keys=a@b\r\n");
  EXPECT_EQ(RenderTemplateFile(template_, output_, {{"${K}", "a@b"}}, nullptr, dry),
            RenderResult::kUnchanged);
  // Only the template and the output: nothing staged is left.
  std::vector<std::string> names;
  DIR* d = opendir(dir_.c_str());
  while (dirent* e = readdir(d)) {
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.push_back(e->d_name);
  }
  closedir(d);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"squid.conf", "squid.conf.template"}));
}

TEST_F(TemplateRenderTest, WriteTextFile) {
  const std::string list = dir_ + "/domain.list";
  EXPECT_EQ(WriteTextFile(list, "a.example\r\nb.example\r\n"), 1);
  EXPECT_EQ(Read(list), "a.example\r\nb.example\r\n");
  EXPECT_EQ(WriteTextFile(list, ""), 1);
  EXPECT_EQ(Read(list), "");
  EXPECT_EQ(WriteTextFile(dir_, "x"), 0);
  EXPECT_EQ(WriteTextFile(dir_ + "/no/such/folder", "x"), 0);
}

}  // namespace

}  // namespace job
