#include "app/messages.h"

#include <gtest/gtest.h>

#include <cstdint>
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

// How a skipped row's id is shown: a number as it reads, any other text
// quoted and escaped like a value, so that the line stays one line and the
// end of the id is plain.
TEST(MessagesTest, RowIdForms) {
  auto shown = [](job::RowId::State state, int64_t number, std::string text) {
    job::RowId id;
    id.state = state;
    id.number = number;
    id.text = std::move(text);
    std::string out;
    AppendRowId(id, &out);
    return out;
  };
  using State = job::RowId::State;
  const struct {
    std::string want;
    std::string got;
  } cases[] = {
      {"", shown(State::kNoColumn, 0, "")},
      {"42", shown(State::kNumber, 42, "")},
      {"-9223372036854775808", shown(State::kNumber, INT64_MIN, "")},
      {"12.00000000", shown(State::kText, 0, "12.00000000")},
      {"-0.5", shown(State::kText, 0, "-0.5")},
      {"1e+20", shown(State::kText, 0, "1e+20")},
      {"\"t-7\"", shown(State::kText, 0, "t-7")},
      {"\"1e\"", shown(State::kText, 0, "1e")},
      {"\".\"", shown(State::kText, 0, ".")},
      {"\"4) (vpsBindID 5\"", shown(State::kText, 0, "4) (vpsBindID 5")},
      {"\"a\\x0Ab\"", shown(State::kText, 0, "a\nb")},
      {"\"" + std::string(256, '7') + "\"... (300 bytes)",
       shown(State::kText, 0, std::string(300, '7'))},
      {"NULL", shown(State::kNull, 0, "")},
      {"unreadable", shown(State::kUnreadable, 0, "")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.want, c.got);
}

TEST(MessagesTest, SkippedRowEndsWithItsId) {
  job::Note note(job::Note::Kind::kSkippedRow, "holds a blank", "vpsBindDomain", "b c.test");
  note.id.state = job::RowId::State::kNumber;
  note.id.number = 42;
  testing::internal::CaptureStderr();
  PrintNote(note);
  note.value.clear();
  note.text = "is empty";
  note.id.state = job::RowId::State::kNull;
  PrintNote(note);
  EXPECT_EQ(
      "Skipped Row: vpsBindDomain holds a blank: \"b c.test\" (vpsBindID 42)\n"
      "Skipped Row: vpsBindDomain is empty (vpsBindID NULL)\n",
      testing::internal::GetCapturedStderr());
}

}  // namespace
}  // namespace app
