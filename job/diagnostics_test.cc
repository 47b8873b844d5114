#include "job/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

#include "os/system/code_page.h"

namespace job {
namespace {

// A value whose escaped form fits the room prints whole, byte for byte as
// it always did; a longer one shows the whole escapes that fit, never half
// an escape, and then its full length.
TEST(DiagnosticsTest, QuotedValueShowsTheStartOfALongValue) {
  const size_t room = kShownValueBytes;
  const std::string full(room, 'a');
  const struct {
    const char* name;
    std::string value;
    std::string shown;
  } cases[] = {
      {"empty", "", "\"\""},
      {"escapes and high bytes", "a\nb\\c\xE4\xB8\xAD", "\"a\\x0Ab\\\\c\xE4\xB8\xAD\""},
      {"delete", "a\x7F", "\"a\\x7F\""},
      {"exactly the room", full, "\"" + full + "\""},
      {"one byte over", full + "b", "\"" + full + "\"... (" + std::to_string(room + 1) + " bytes)"},
      {"five megabytes", std::string(5 << 20, 'x'),
       "\"" + std::string(room, 'x') + "\"... (5242880 bytes)"},
      // The escape of \n (4 bytes) would pass the room by one: it is left
      // out whole.
      {"an escape across the edge", std::string(room - 3, 'a') + "\nzz",
       "\"" + std::string(room - 3, 'a') + "\"... (" + std::to_string(room) + " bytes)"},
      {"a backslash across the edge", std::string(room - 1, 'a') + "\\",
       "\"" + std::string(room - 1, 'a') + "\"... (" + std::to_string(room) + " bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, QuotedValue(c.value)) << c.name;
  }
  EXPECT_EQ("'10.0.0.1'", QuotedValue("10.0.0.1", '\''));
}

// The cut falls between two characters of the run's code page.
class CodePageCutTest : public ::testing::Test {
 protected:
  void Use(const char* code_page) {
    std::string error;
    ASSERT_TRUE(base::SetCodePage(code_page, &error)) << error;
  }
  void TearDown() override { Use("CP936"); }
};

TEST_F(CodePageCutTest, NeverInsideACharacter) {
  const size_t room = kShownValueBytes;
  auto cut = [](size_t whole, const std::string& shown) {
    return "\"" + shown + "\"... (" + std::to_string(whole) + " bytes)";
  };
  const std::string a(room, 'a');
  struct Case {
    const char* code_page;
    const char* name;
    std::string value;
    std::string shown;
  };
  const std::string e_acute = "\xA8\xA6";  // GBK's e with acute
  std::string e_acutes;
  for (int i = 0; i < 200; ++i) e_acutes += e_acute;
  std::string shown_acutes;
  for (size_t i = 0; i < room / 2; ++i) shown_acutes += e_acute;
  const Case cases[] = {
      // Its trail bytes lie in 0x80-0xBF, where a UTF-8 rule would back off
      // over them and leave a lead byte alone.
      {"CP936", "double-byte characters only", e_acutes, cut(400, shown_acutes)},
      {"CP936", "a double-byte character across the edge", a.substr(1) + e_acute,
       cut(room + 1, a.substr(1))},
      // A GBK trail byte can be ASCII (0x40 here): only a walk from the
      // start knows it is no character of its own.
      {"CP936", "an ASCII trail byte past the edge", a.substr(3) + "\x81\x40\x81\x40",
       cut(room + 1, a.substr(3) + "\x81\x40")},
      {"UTF-8", "a three-byte character across the edge", a.substr(2) + "\xE4\xB8\xAD",
       cut(room + 1, a.substr(2))},
      {"UTF-8", "a character that ends at the edge", a.substr(3) + "\xE4\xB8\xADz",
       cut(room + 1, a.substr(3) + "\xE4\xB8\xAD")},
      // Single bytes are characters of their own.
      {"WINDOWS-1252", "single-byte characters", std::string(room + 1, '\xE9'),
       cut(room + 1, std::string(room, '\xE9'))},
  };
  for (const Case& c : cases) {
    Use(c.code_page);
    EXPECT_EQ(c.shown, QuotedValue(c.value)) << c.code_page << ": " << c.name;
  }
}

}  // namespace
}  // namespace job
