/*
 * Checks dbmigrate::Quote against a table of inputs, from plain file names to control characters,
 * invalid UTF-8 and non-printing code points, each with its exact quoted form.
 */
#include "internal/dbmigrate/dbmigrate.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Quote, EscapesLikeErrorTextsShowNames) {
  struct Case {
    // A std::string rather than a char pointer, so the case with an embedded NUL keeps all 5 bytes
    // instead of ending after 3.
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"000010_a.sql", R"("000010_a.sql")"},
      {"", R"("")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r\a\b\f\v", R"("tab\there\nnl\r\a\b\f\v")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x1b\x7f", R"("\x1b\x7f")"},
      {"caf\xc3\xa9 \xe2\x82\xac", "\"caf\xc3\xa9 \xe2\x82\xac\""},  // printable UTF-8 kept
      {"bad\xff\xc3", R"("bad\xff\xc3")"},                            // invalid bytes one by one
      {"\xc2\x85|\xc2\xa0|\xe2\x80\xa8|\xef\xbb\xbf", R"("\u0085|\u00a0|\u2028|\ufeff")"},
      {"\xc0\xaf", R"("\xc0\xaf")"},  // overlong encoding
  };
  for (const Case& c : cases) EXPECT_EQ(dbmigrate::Quote(c.in), c.want) << c.want;
}

}  // namespace
