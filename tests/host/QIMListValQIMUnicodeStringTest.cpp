/*
 * Checks that the string list counts positions from 1 to Size(), throws std::out_of_range outside
 * them, and copies by value. Reads mostly go through a const reference, so both forms of
 * operator[] are exercised.
 */
#include "QIMListValQIMUnicodeString.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

TEST(QIMListValQIMUnicodeStringTest, PositionsCountFromOne) {
  QIMListValQIMUnicodeString list;
  EXPECT_EQ(0, list.Size());
  list.Append("first");
  list.Append("second");
  ASSERT_EQ(2, list.Size());
  const QIMListValQIMUnicodeString& view = list;
  EXPECT_STREQ("first", view[1].ConvertToChar());
  EXPECT_STREQ("second", view[2].ConvertToChar());
  list[2] = "changed";
  EXPECT_STREQ("changed", view[2].ConvertToChar());
}

TEST(QIMListValQIMUnicodeStringTest, PositionOutsideTheListThrows) {
  QIMListValQIMUnicodeString list;
  list.Append("only");
  const QIMListValQIMUnicodeString& view = list;
  // With one element only position 1 exists: 0 and 2 are its direct neighbours, and -1 is a
  // negative position.
  for (int position : {0, 2, -1}) {
    SCOPED_TRACE(position);
    EXPECT_THROW(view[position], std::out_of_range);
    EXPECT_THROW(list[position], std::out_of_range);
  }
}

TEST(QIMListValQIMUnicodeStringTest, CopiesAreIndependent) {
  QIMListValQIMUnicodeString list;
  list.Append("a");
  QIMListValQIMUnicodeString copy(list);
  copy.Append("b");
  // Changing the original after the copy must leave the copy's first element as "a".
  list[1] = "z";
  EXPECT_EQ(1, list.Size());
  ASSERT_EQ(2, copy.Size());
  EXPECT_STREQ("a", copy[1].ConvertToChar());
}

}  // namespace
