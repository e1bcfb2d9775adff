/*
 * Converts filters to optional statement parameters, with nullopt standing for null, and dates to
 * short labels; ParseDate decides in both cases what counts as a date.
 */
#include "internal/reports/params.hpp"

#include <array>

#include "internal/auth/storequeries.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace reports {

std::optional<std::string> DateOrNull(std::string_view text) {
  if (!timeutil::BusinessClock::ParseDate(text)) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> SearchPattern(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::string out = "%";
  for (char c : text) {
    // Backslash is LIKE's default escape character, so it is doubled: a\b becomes %a\\b%.
    if (c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('%');
  return out;
}

std::optional<std::string> IDsParam(const std::optional<std::vector<int64_t>>& ids) {
  if (!ids) return std::nullopt;
  return auth::BigintArrayParam(*ids);
}

std::string ShortDayLabel(std::string_view day) {
  static constexpr std::array<const char*, 12> kMonths = {
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const auto d = timeutil::BusinessClock::ParseDate(day);
  if (!d) return std::string(day);
  // ParseDate accepted the text, so the day sits at offset 8; month 8 reads kMonths[7], "Aug".
  return std::string(day.substr(8, 2)) + " " + kMonths[static_cast<unsigned>(d->month()) - 1];
}

}  // namespace reports
