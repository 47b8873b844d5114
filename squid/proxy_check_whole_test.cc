// The copy of the whole configuration the check hands the proxy: which
// files it reads in place of the outputs, in which order, and what it leaves
// alone. Real files in a scratch folder.
#include "squid/proxy_check_whole.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "testing/scratch_dir.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace proxy {
namespace {

#ifndef _WIN32
class WholeConfigCopyTest : public ::testing::Test {
 protected:
  WholeConfigCopyTest()
      : conf_d_(dir_.Path("conf.d")),
        output_(conf_d_ + "/squid.conf"),
        list_(conf_d_ + "/domain.list"),
        list_matcher_(list_, list_) {
    mkdir(conf_d_.c_str(), 0755);
  }

  // Makes the copy of `main` with "STAGED" and "STAGED-LIST" standing in for
  // the outputs, and gives the text of the copy of `main`.
  std::string Copy(const std::string& main_text, std::string* why = nullptr) {
    testutil::WriteFile(dir_.Path("main.conf"), main_text);
    copy_ = std::make_unique<WholeConfigCopy>(output_, output_, "STAGED", &list_matcher_,
                                              "STAGED-LIST");
    std::string error;
    if (!copy_->Make(dir_.Path("main.conf"), &error)) {
      if (why != nullptr) *why = error;
      return "<refused>";
    }
    return testutil::ReadFile(copy_->path());
  }

  testutil::TempDir dir_;
  const std::string conf_d_, output_, list_;
  OutputNameMatcher list_matcher_;
  std::unique_ptr<WholeConfigCopy> copy_;
};

TEST_F(WholeConfigCopyTest, APatternTakesTheStagedFileInByteOrderOnAFirstRunToo) {
  testutil::WriteFile(conf_d_ + "/a.conf", "acl a src all\n");
  testutil::WriteFile(conf_d_ + "/Z.conf", "acl z src all\n");
  testutil::WriteFile(conf_d_ + "/zz.conf", "acl zz src all\n");
  testutil::WriteFile(conf_d_ + "/squid.conf.template", "${recordliststr}\n");
  // No squid.conf yet: the pattern takes the staged one where it would be.
  const std::string want = "http_port 3128\ninclude " + conf_d_ + "/Z.conf " + conf_d_ +
                           "/a.conf STAGED " + conf_d_ + "/zz.conf\nhttp_access deny all\n";
  EXPECT_EQ(want, Copy("http_port 3128\ninclude " + conf_d_ + "/*.conf\nhttp_access deny all\n"));
  // And once it is there, the same.
  testutil::WriteFile(output_, "old\n");
  EXPECT_EQ(want, Copy("http_port 3128\ninclude " + conf_d_ + "/*.conf\nhttp_access deny all\n"));
}

TEST_F(WholeConfigCopyTest, OnlyFilesThatReachAnOutputAreCopied) {
  const std::string other = dir_.Path("other.conf");
  const std::string nested = dir_.Path("nested.conf");
  testutil::WriteFile(other, "acl o src all\n");
  testutil::WriteFile(nested, "include " + output_ + "\nacl served dstdomain \"" + list_ + "\"\n");
  const std::string text =
      Copy("include " + other + "\n# include " + output_ + "\ninclude " + nested + "\n");
  ASSERT_EQ(1u, copy_->names().size() - 1) << text;  // nested.conf, and the main file
  const std::string nested_copy = copy_->names()[0].first;
  EXPECT_EQ(nested, copy_->names()[0].second);
  EXPECT_EQ("include " + other + "\n# include " + output_ + "\ninclude " + nested_copy + "\n",
            text);
  EXPECT_EQ("include STAGED\nacl served dstdomain \"STAGED-LIST\"\n",
            testutil::ReadFile(nested_copy));
  EXPECT_EQ(list_, copy_->list_as_written());
  // The copies lie beside the outputs, with a name no include of the folder
  // reads (a leading dot).
  EXPECT_EQ(conf_d_ + "/.", nested_copy.substr(0, conf_d_.size() + 2));
}

TEST_F(WholeConfigCopyTest, AnOutputThatIsALinkIsReachedByEitherName) {
  const std::string target = dir_.Path("hostcfg-peers.conf");
  testutil::WriteFile(target, "old\n");
  ASSERT_EQ(0, symlink(target.c_str(), output_.c_str()));
  for (const std::string& include : {conf_d_ + "/*.conf", target}) {
    testutil::WriteFile(dir_.Path("main.conf"), "include " + include + "\n");
    std::string why;
    WholeConfigCopy copy(output_, target, "STAGED", nullptr, "");
    ASSERT_TRUE(copy.Make(dir_.Path("main.conf"), &why)) << include << ": " << why;
    EXPECT_EQ("include STAGED\n", testutil::ReadFile(copy.path())) << include;
  }
}

TEST_F(WholeConfigCopyTest, AConfigurationThatNeverLoadsTheOutputIsRefused) {
  std::string why;
  testutil::WriteFile(conf_d_ + "/a.conf", "acl a src all\n");
  EXPECT_EQ("<refused>", Copy("include " + conf_d_ + "/a*.conf\n", &why));
  EXPECT_NE(std::string::npos, why.find("does not include squid.conf")) << why;
  EXPECT_EQ("<refused>", Copy("include " + dir_.Path("missing.conf") + "\n", &why));
}
#endif

}  // namespace
}  // namespace proxy
