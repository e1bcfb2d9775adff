#pragma once
// How report filters travel as statement parameters, and how listed days
// are labelled.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace reports {

// A real YYYY-MM-DD date as its text; anything else (empty, another form, an
// impossible day) as null, which leaves that side of the range open.
std::optional<std::string> DateOrNull(std::string_view text);

// The ILIKE pattern of a search: null when the text is empty; otherwise the
// text between two %, where % and _ stay wildcards and a backslash matches
// itself.
std::optional<std::string> SearchPattern(std::string_view text);

// A bigint[] literal; null when there is no list.
std::optional<std::string> IDsParam(const std::optional<std::vector<int64_t>>& ids);

// "2024-08-05" becomes "05 Aug"; any other text is kept as it is.
std::string ShortDayLabel(std::string_view day);

}  // namespace reports
