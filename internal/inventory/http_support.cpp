#include "internal/inventory/http_support.hpp"

#include <charconv>
#include <limits>

namespace inventory {

int64_t ParseIntText(std::string_view s, IntText rules) {
  if (rules.allow_plus && !s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || p != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range && rules.saturate) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

std::vector<httpserver::Middleware> Present(std::initializer_list<httpserver::Middleware> mws) {
  std::vector<httpserver::Middleware> out;
  for (const auto& m : mws) {
    if (m) out.push_back(m);
  }
  return out;
}

}  // namespace inventory
