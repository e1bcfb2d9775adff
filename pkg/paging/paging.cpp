/*
 * Reads a page and page size from text and computes the rows to skip. Read passes both texts
 * through ParseInt, whose 0 for unreadable text Normalize turns into page 1 and the default size.
 */
#include "pkg/paging/paging.hpp"

#include <charconv>
#include <limits>

namespace paging {

int64_t ParseInt(std::string_view s, IntText rules) {
  if (rules.allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars moves p past all the digits even when the number is out of range, so "3a" gives 0
  // here while an overlong number goes on to the range check.
  if (s.empty() || p != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range && rules.saturate) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

int64_t Offset(int64_t page, int64_t per_page) {
  if (page <= 1 || per_page <= 0) return 0;
  // Dividing keeps the check itself from overflowing: with per_page 100, page - 1 may be at most
  // 92233720368547758.
  if (page - 1 > std::numeric_limits<int64_t>::max() / per_page) {
    return std::numeric_limits<int64_t>::max();
  }
  return (page - 1) * per_page;
}

Page Normalize(int64_t page, int64_t per_page, const Rules& rules) {
  Page out;
  out.page = page < 1 ? 1 : page;
  if (per_page < 1) {
    out.per_page = rules.default_per_page;
  } else if (per_page > rules.max_per_page) {
    out.per_page = rules.oversize == Oversize::kClamp ? rules.max_per_page : rules.default_per_page;
  } else {
    out.per_page = per_page;
  }
  return out;
}

Page Read(std::string_view page, std::string_view per_page, const Rules& rules, IntText text) {
  return Normalize(ParseInt(page, text), ParseInt(per_page, text), rules);
}

}  // namespace paging
