/*
 * Checks the message table through the public functions: messages with words of their own must
 * give distinct lines, each way of joining words and detail must read as expected, and skipped
 * rows must reach standard error with their value escaped.
 */
#include "app/messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace app {
namespace {

// A message without its own row would print another message's words. (The
// lines that are their detail alone are all "D" here.)
TEST(MessagesTest, EveryMessageHasItsOwnLine) {
  std::set<std::string> lines;
  for (int m = 0; m < static_cast<int>(Message::kEnd); ++m) {
    const std::string line = MessageText(static_cast<Message>(m), "D");
    if (line == "D") continue;
    // insert reports false for a line already in the set. A message without a row would take the
    // words of the first row and so collide with kFatal.
    EXPECT_TRUE(lines.insert(line).second) << "message " << m << ": " << line;
  }
}

TEST(MessagesTest, DetailForms) {
  EXPECT_EQ("OK_2", MessageText(Message::kWritten2, "ignored"));
  EXPECT_EQ("Cannot Connect Database", MessageText(Message::kCannotConnect, ""));
  EXPECT_EQ("Cannot Connect Database: why", MessageText(Message::kCannotConnect, "why"));
  EXPECT_EQ("Check Failed: ", MessageText(Message::kCheckFailed, ""));
  EXPECT_EQ("Settings Unreadable: ./db.cfg: why; the fallback login is used",
            MessageText(Message::kSettingsUnreadable, "./db.cfg: why"));
  EXPECT_EQ("the whole line", MessageText(Message::kQuery, "the whole line"));
}

TEST(MessagesTest, SkippedRowShowsTheValueEscapedOnlyWhenThereIsOne) {
  testing::internal::CaptureStderr();
  // The line feed is byte 0x0A and must appear as \x0A, which keeps the note on one line.
  PrintNote(
      job::Note(job::Note::Kind::kSkippedRow, "holds a control byte", "vpsBindDomain", "a\nb"));
  PrintNote(job::Note(job::Note::Kind::kSkippedRow, "is empty", "vpsBindDomain"));
  EXPECT_EQ(
      "Skipped Row: vpsBindDomain holds a control byte: \"a\\x0Ab\"\n"
      "Skipped Row: vpsBindDomain is empty\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace app
