#include "job/diagnostics.h"

#include <gtest/gtest.h>

#include <string>

namespace job {
namespace {

// A value whose escaped form fits the room prints whole, byte for byte as
// it always did; a longer one shows the whole escapes that fit, never half
// an escape or half a UTF-8 character, and then its full length.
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
      // A three-byte character whose last byte would fall past the room.
      {"a character across the edge", std::string(room - 2, 'a') + "\xE4\xB8\xAD",
       "\"" + std::string(room - 2, 'a') + "\"... (" + std::to_string(room + 1) + " bytes)"},
      {"a character that ends at the edge", std::string(room - 3, 'a') + "\xE4\xB8\xAD" + "z",
       "\"" + std::string(room - 3, 'a') + "\xE4\xB8\xAD\"... (" + std::to_string(room + 1) +
           " bytes)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shown, QuotedValue(c.value)) << c.name;
  }
  EXPECT_EQ("'10.0.0.1'", QuotedValue("10.0.0.1", '\''));
}

}  // namespace
}  // namespace job
