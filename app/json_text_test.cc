#include "app/json_text.h"

#include <gtest/gtest.h>

#include <string>

#include "os/system/code_page.h"

namespace app {
namespace {

std::string Json(const std::string& text, TextOrigin origin) {
  std::string out;
  AppendJsonString(text, origin, &out);
  return out;
}

class JsonTextTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(base::SetCodePage("CP936", &error)) << error;
  }
};

TEST_F(JsonTextTest, EscapesWhatJsonMust) {
  EXPECT_EQ("\"a\\\"b\\\\c\\u000a\\u0000\\u007f\"",
            Json(std::string("a\"b\\c\n\0\x7F", 8), TextOrigin::kUtf8));
  EXPECT_EQ("\"\"", Json("", TextOrigin::kCodePage));
}

// Every byte string comes out as valid UTF-8: the code page's characters as
// themselves, anything else as \xNN.
TEST_F(JsonTextTest, CarriesAnyBytes) {
  const struct {
    const char* name;
    std::string text;
    TextOrigin origin;
    std::string want;
  } cases[] = {
      {"GBK from the database", "\xC0\xFD.test", TextOrigin::kCodePage, "\xE4\xBE\x8B.test"},
      {"a GBK lead byte alone", "a\xC0", TextOrigin::kCodePage, "a\\xC0"},
      {"UTF-8 from the command line", "\xE4\xBE\x8B", TextOrigin::kUtf8, "\xE4\xBE\x8B"},
      {"a stray byte", "h\xFFz", TextOrigin::kUtf8, "h\\xFFz"},
      {"an overlong form", "\xC0\xAF", TextOrigin::kUtf8, "\\xC0\\xAF"},
      {"a surrogate", "\xED\xA0\x80", TextOrigin::kUtf8, "\\xED\\xA0\\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", TextOrigin::kUtf8, "\\xF4\\x90\\x80\\x80"},
      {"cut short", "\xE4\xBE", TextOrigin::kUtf8, "\\xE4\\xBE"},
      {"four bytes", "\xF0\x9F\x98\x80", TextOrigin::kUtf8, "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, AsUtf8(c.text, c.origin)) << c.name;
}

}  // namespace
}  // namespace app
