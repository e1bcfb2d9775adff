// The request-side rules of the detailed reports that need no database: the
// shared filter.
#include <gtest/gtest.h>

#include <limits>

#include "internal/reports/detailed/handler.hpp"
#include "tests/support/routecall.hpp"

namespace reports {
namespace {

// Paging input that is unreadable or below 1 falls back to page 1 and size 15, while a size above
// 100 is cut to 100.
TEST(Reports, FilterParsing) {
  struct Case {
    const char* query;
    int64_t page, per_page;
    std::string search, from, to;
  };
  // A page number too large for int64 becomes the largest int64 instead of falling back to 1. In
  // the last case the encoded spaces and tab around the values are trimmed after decoding, while
  // the percent sign inside the search text stays.
  const Case cases[] = {
      {"", 1, 15, "", "", ""},
      {"per_page=0", 1, 15, "", "", ""},
      {"per_page=-5", 1, 15, "", "", ""},
      {"per_page=abc", 1, 15, "", "", ""},
      {"per_page=101", 1, 100, "", "", ""},
      {"per_page=1000", 1, 100, "", "", ""},
      {"page=0&per_page=7", 1, 7, "", "", ""},
      {"page=x", 1, 15, "", "", ""},
      {"page=99999999999999999999", std::numeric_limits<int64_t>::max(), 15, "", "", ""},
      {"search=%20a%25b%20&date_from=%202024-01-01&date_to=2024-01-31%09", 1, 15, "a%b",
       "2024-01-01", "2024-01-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto req = routecall::NewRequest("GET", std::string("/r?") + c.query, "");
    const ListParams p = ParseFilter(req);
    EXPECT_EQ(p.page, c.page);
    EXPECT_EQ(p.per_page, c.per_page);
    EXPECT_EQ(p.search, c.search);
    EXPECT_EQ(p.date_from, c.from);
    EXPECT_EQ(p.date_to, c.to);
  }
}

}  // namespace
}  // namespace reports
