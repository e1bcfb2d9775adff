/*
 * Checks the text form of arrays: quoted and escaped strings, a null element kept apart from the
 * string "NULL", bare integers up to the int64 maximum, and {} when empty.
 */
#include "pkg/pgarray/pgarray.hpp"

#include <gtest/gtest.h>

namespace {

TEST(Literal, QuotesEveryElementAndEscapes) {
  pgarray::Literal empty;
  EXPECT_EQ(empty.Text(), "{}");

  pgarray::Literal l;
  l.Add("plain");
  l.Add(std::nullopt);
  l.Add("NULL");
  l.Add("a,b {c} \"d\" \\e");
  l.Add("");
  EXPECT_EQ(l.Text(), R"({"plain",NULL,"NULL","a,b {c} \"d\" \\e",""})");
}

TEST(Bigints, UnquotedInOrder) {
  EXPECT_EQ(pgarray::Bigints({}), "{}");
  const int64_t ids[] = {3, -1, 9223372036854775807};
  EXPECT_EQ(pgarray::Bigints(ids), "{3,-1,9223372036854775807}");
}

}  // namespace
