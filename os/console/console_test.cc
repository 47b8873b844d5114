#include "os/console/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace base {
namespace {

// Every write the stream makes, as it reaches the file below it.
ssize_t Record(void* cookie, const char* bytes, size_t size) {
  static_cast<std::vector<std::string>*>(cookie)->emplace_back(bytes, size);
  return static_cast<ssize_t>(size);
}

// An unbuffered stream, as standard error is: each line must reach the file
// in one write, the end of line with it, however long the line.
TEST(ConsoleTest, ALineIsOneWrite) {
  std::vector<std::string> writes;
  cookie_io_functions_t io = {nullptr, Record, nullptr, nullptr};
  std::FILE* stream = fopencookie(&writes, "w", io);
  ASSERT_NE(nullptr, stream);
  ASSERT_EQ(0, setvbuf(stream, nullptr, _IONBF, 0));
  const std::string long_line(100000, 'x');
  PrintLine(stream, "Skipped Row: first");
  PrintLine(stream, long_line);
  PrintLine(stream, "");
  std::fclose(stream);
  EXPECT_EQ((std::vector<std::string>{"Skipped Row: first\n", long_line + "\n", "\n"}), writes);
}

}  // namespace
}  // namespace base
