/*
 * Checks the text rules that let a hosts path and a user's template stand beside generated proxy
 * configuration lines. Two tests run tables of inputs through one function each, with an empty
 * string or a zero line meaning that nothing is wrong. The third compares joined paths directly.
 * The tests share no state, so they can run in any order.
 */
#include "proxy/hosts_form.h"

#include <gtest/gtest.h>

#include <string>

#include "os/system/system_paths.h"

namespace proxy {

namespace {

TEST(HostsFormTest, APathTheHostsFileLineCanHold) {
  // An absolute path needs a drive on Windows, so the expected texts are built on a root chosen by
  // the platform's separator.
  const std::string root = base::kPathSeparator == '/' ? "/" : "C:\\";
  struct Case {
    std::string path;
    // Empty when the path is accepted. Where several faults meet, one is expected: the path with a
    // newline and a later blank gives "holds a control byte".
    std::string problem;
  } cases[] = {
      {root + "srv/proxy/domain.hosts", ""},
      {root + "srv/pr\xC3\xB6xy/domain.hosts", ""},
      {"proxy/domain.hosts", "is not an absolute path"},
      {root + "srv/my proxy/domain.hosts", "holds a blank"},
      {root + "srv/my\tproxy/domain.hosts", "holds a control byte"},
      {root + "srv/a\nhosts_file /etc/hosts", "holds a control byte"},
      {root + "srv/\"x\"/domain.hosts", "holds a quote"},
      {root + "srv/it's/domain.hosts", "holds a quote"},
      {root + "srv/#1/domain.hosts", "holds '#'"},
      {root + "srv/${service_name}/domain.hosts", "holds '$'"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.problem, HostsFilePathProblem(c.path)) << c.path;
}

TEST(HostsFormTest, RelativePathsAreMadeAbsolute) {
  const std::string root = base::kPathSeparator == '/' ? "/" : "C:\\";
  const std::string sep(1, base::kPathSeparator);
  EXPECT_EQ(root + "srv" + sep + "domain.hosts", AbsolutePathOf("./domain.hosts", root + "srv"));
  // Only the joint takes the platform's separator; the '/' already inside the relative path stays.
  EXPECT_EQ(root + "srv" + sep + "conf/domain.hosts",
            AbsolutePathOf("conf/domain.hosts", root + "srv"));
  // A path that is already absolute ignores the base directory.
  EXPECT_EQ(root + "etc/squid/domain.hosts",
            AbsolutePathOf(root + "etc/squid/domain.hosts", root + "srv"));
}

TEST(HostsFormTest, TemplateLinesThatWouldFightTheRecordLines) {
  struct Case {
    const char* text;
    size_t line;
    const char* directive;
  } cases[] = {
      {"http_port 80 accel\r\n${recordliststr}\r\n", 0, ""},
      {"# hosts_file /etc/hosts\nnever_direct allow all\n  never_direct   allow all\r\n", 0, ""},
      {"acl hosts_file_acl src all\nhosts_filex y\n", 0, ""},
      {"http_port 80\n\n  hosts_file /etc/hosts\n", 3, "hosts_file"},
      {"hosts_file\n", 1, "hosts_file"},
      {"a b\r\n\talways_direct allow all\r\n", 2, "always_direct"},
      {"never_direct deny local\n", 1, "never_direct"},
      {"never_direct allow all !x\n", 1, "never_direct"},
      // Lines as the proxy joins them: a backslash at the end goes on with
      // the next line that is neither empty nor a comment.
      {"http_port 80\nhosts_\\\n# the file\n\n  file /etc/hosts\n", 2, "hosts_file"},
      {"always_\\\r\ndirect allow all\r\n", 1, "always_direct"},
      {"never_direct allow \\\n  all\r\n", 0, ""},
      {"never_direct allow all \\\n  !x\n", 1, "never_direct"},
      {"acl names dstdomain a.test \\\n  always_direct allow all\n", 0, ""},
      {"\\\nalways_direct allow all", 2, "always_direct"},
      {"a b\nhosts_file \\", 2, "hosts_file"},
      // The proxy's blanks, and a line cut at its first CR.
      {"\f\vhosts_file /etc/hosts\n", 1, "hosts_file"},
      {"http_port 80\rhosts_file /etc/hosts\n", 0, ""},
  };
  for (const Case& c : cases) {
    const TemplateConflict conflict = FindTemplateConflict(c.text);
    EXPECT_EQ(c.line, conflict.line) << c.text;
    EXPECT_EQ(c.directive, conflict.directive) << c.text;
  }
}

}  // namespace

}  // namespace proxy
