// A row's id ranks as the number it is, whatever form the client hands it
// in: an integer, a real's text ("12.50000000", "1.0e+20"), or nothing that
// reads as a number, which ranks after every number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "app/messages.h"
#include "job/deployment.h"
#include "proxy/peer_records.h"
#include "proxy/proxy_generator.h"
#include "testing/scratch_dir.h"
#include "testing/scripted_client.h"

namespace proxy {
namespace {

TEST(BindingIdTest, TextsThatAreNumbers) {
  struct Case {
    const char* text;
    const char* same_as;  // a text of the same value, or null
  } cases[] = {
      {"12.00000000", "12"},
      {"12.", "12"},
      {"+12", "12"},
      {"1e3", "1000"},
      {"1.0e+20", "100000000000000000000"},
      {"1E20", "100000000000000000000.00000000"},
      {".5", "0.50000000"},
      {"-0.5", "-.5"},
      {"-0", "0"},
      {"9223372036854775807", "9223372036854775807.0"},
      {"-9223372036854775808", "-9.223372036854775808e18"},
      // Digits past the eighth of the fraction round.
      {"0.123456785", "0.12345679"},
      {"0.123456784999", "0.12345678"},
      {"5e-9", "0.00000001"},
      {"4e-9", "0"},
      {"1e-99999999999", "0"},
      // Beyond about 1.7e30 every value is the largest there is.
      {"1e300", "inf"},
      {"1e99999999999", "Infinity"},
      {"-1e300", "-Inf"},
  };
  for (const Case& c : cases) {
    const BindingId id = ParseBindingId(c.text);
    const BindingId same = ParseBindingId(c.same_as);
    ASSERT_EQ(BindingId::State::kNumber, id.state) << c.text;
    ASSERT_EQ(BindingId::State::kNumber, same.state) << c.same_as;
    EXPECT_TRUE(id.value == same.value) << c.text << " against " << c.same_as;
  }
  for (const char* text : {"", "-", ".", " 1", "1 ", "1e", "1e+", "e5", "0x10", "NaN", "TRUE",
                           "1.2.3", "--1", "12,5"}) {
    EXPECT_EQ(BindingId::State::kNotANumber, ParseBindingId(text).state) << text;
  }
}

TEST(BindingIdTest, RanksAsTheNumberItIs) {
  // Each id ranks before the next; the text forms are those the clients
  // give (an integer's digits, a real's eight fraction digits, SQLite's text
  // of a large real).
  const char* ascending[] = {"-Inf",
                             "-1e20",
                             "-9223372036854775808",
                             "-9223372036854775807",
                             "-0.50000000",
                             "0",
                             "0.00000001",
                             "12",
                             "12.50000000",
                             "12.90000000",
                             "13",
                             "9223372036854775806",
                             "9223372036854775807",
                             "9223372036854775808.00000000",
                             "1.0e+20",
                             "1.0e+21",
                             "Inf"};
  const size_t count = sizeof ascending / sizeof ascending[0];
  for (size_t i = 0; i < count; ++i) {
    for (size_t j = 0; j < count; ++j) {
      EXPECT_EQ(i < j, RanksBefore(ParseBindingId(ascending[i]), ParseBindingId(ascending[j])))
          << ascending[i] << " against " << ascending[j];
    }
  }
  BindingId integer;
  integer.state = BindingId::State::kNumber;
  integer.value = IdValue::OfInteger(INT64_MIN);
  EXPECT_TRUE(integer.value == ParseBindingId("-9223372036854775808").value);
  // No number at all ranks after every number, and ties with itself.
  const BindingId none = ParseBindingId("NaN");
  EXPECT_TRUE(RanksBefore(ParseBindingId("Inf"), none));
  EXPECT_FALSE(RanksBefore(none, ParseBindingId("-Inf")));
  EXPECT_FALSE(RanksBefore(none, none));
}

// An id that the client cannot read is no number: its row loses a name to
// any row with an id, whatever that id is, and never ranks as 0.
TEST(BindingIdTest, AnUnreadableIdRanksAfterEveryNumber) {
  testutil::ScratchDirectory dir;
  dir.Write("squid.conf.template", "${recordliststr}");
  scripted::ScriptedClient client;
  client.script().default_table =
      scripted::ScriptedTable::Texts({"vpsBindID", "vpsBindPrivateIP", "vpsBindDomain"},
                                     {{"1", "10.0.0.5", "a.test"}, {"7", "10.0.0.7", "a.test"}});
  client.script().field_fail_row = 0;
  client.script().field_fail_name = "vpsBindID";
  job::Deployment deployment;
  deployment.proxy_syntax = job::ProxySyntax::kCachePeerAccess;
  job::SetDeployment(deployment);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  app::PrintingNotes notes;
  const job::Outcome outcome = GenerateProxyConfig(2, "h", "", notes);
  app::PrintOutcome(outcome);
  testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  job::SetDeployment(job::Deployment());
  ASSERT_TRUE(outcome.written()) << err;
  EXPECT_EQ(
      "Skipped Row: vpsBindDomain is already bound to peer 10.0.0.7: \"a.test\" (vpsBindID "
      "unreadable)\n",
      err);
  // The keeper's peer alone gets a block.
  const std::string records = dir.Read("squid.conf");
  EXPECT_NE(std::string::npos, records.find("name=hc_10_0_0_7")) << records;
  EXPECT_EQ(std::string::npos, records.find("name=hc_10_0_0_5")) << records;
}

}  // namespace
}  // namespace proxy
