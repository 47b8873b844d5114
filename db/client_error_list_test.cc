/*
 * Checks that both forms of Add append to one list in order, and that Get refuses an index outside
 * it, before and after Clear.
 */
#include "db/client_error_list.h"

#include <gtest/gtest.h>

namespace db {
namespace {

TEST(ClientErrorListTest, EntriesInOrderUntilCleared) {
  ClientErrorList list;
  list.Add("Login failed", "28000", u"FreeTDS", 18456);
  ClientError own;
  own.description = u"\u4E2D";
  list.Add(own);

  // Starts at a value no list can have, so the check proves that GetCount wrote it.
  int32_t count = -1;
  EXPECT_EQ(kOk, list.GetCount(&count));
  EXPECT_EQ(2, count);
  ClientError entry;
  ASSERT_EQ(kOk, list.Get(0, &entry));
  EXPECT_EQ(u"Login failed", entry.description);
  EXPECT_EQ(u"28000", entry.sql_state);
  EXPECT_EQ(u"FreeTDS", entry.source);
  EXPECT_EQ(18456, entry.native_error);
  ASSERT_EQ(kOk, list.Get(1, &entry));
  EXPECT_EQ(u"\u4E2D", entry.description);
  EXPECT_EQ(kInvalidArg, list.Get(2, &entry));
  EXPECT_EQ(kInvalidArg, list.Get(-1, &entry));

  list.Clear();
  EXPECT_EQ(kOk, list.GetCount(&count));
  EXPECT_EQ(0, count);
  EXPECT_EQ(kInvalidArg, list.Get(0, &entry));
}

}  // namespace
}  // namespace db
