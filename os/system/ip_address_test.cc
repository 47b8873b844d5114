#include "os/system/ip_address.h"

#include <gtest/gtest.h>

#include <string>

namespace base {
namespace {

TEST(IpAddressTest, LiteralsAndTheirCanonicalText) {
  using Family = IpAddress::Family;
  struct Case {
    std::string text;
    Family family;
    std::string canonical;
  } cases[] = {
      {"127.0.0.1", Family::kV4, "127.0.0.1"},
      {"255.255.255.255", Family::kV4, "255.255.255.255"},
      {"::1", Family::kV6, "::1"},
      {"0:0:0:0:0:0:0:1", Family::kV6, "::1"},
      {"2001:DB8:0:0:1::1", Family::kV6, "2001:db8::1:0:0:1"},
      {"::ffff:192.0.2.1", Family::kV6, "::ffff:192.0.2.1"},
      {"ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.255", Family::kV6,  // the longest form
       "ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff"},
  };
  for (const Case& c : cases) {
    IpAddress address;
    ASSERT_TRUE(ParseIpAddress(c.text, &address)) << c.text;
    EXPECT_EQ(c.family, address.family) << c.text;
    EXPECT_EQ(c.canonical, IpAddressText(address)) << c.text;
  }
  IpAddress v4;
  ASSERT_TRUE(ParseIpAddress("192.0.2.7", &v4));
  EXPECT_EQ(192, v4.bytes[0]);
  EXPECT_EQ(7, v4.bytes[3]);
}

TEST(IpAddressTest, AnythingElseIsRefusedAndLeavesTheAddress) {
  const std::string texts[] = {
      "",
      "1.2.3",
      "256.0.0.1",
      "1.2.3.4 ",
      " ::1",
      "[::1]",
      "fe80::1%eth0",
      "::1::",
      "example.test",
      std::string("1.2.3.4\0", 8),
      std::string("::1\0junk", 8),
      "ffff:ffff:ffff:ffff:ffff:ffff:255.255.255.2555",  // one byte past the longest
  };
  for (const std::string& text : texts) {
    IpAddress address;
    address.bytes[0] = 42;
    EXPECT_FALSE(ParseIpAddress(text, &address)) << testing::PrintToString(text);
    EXPECT_EQ(42, address.bytes[0]);
  }
}

}  // namespace
}  // namespace base
