/*
 * Passes the handlers' own integer rules on to the paging parser, and builds middleware lists with
 * the unset ones left out and the order kept.
 */
#include "internal/inventory/http_support.hpp"

#include <string_view>

#include "pkg/paging/paging.hpp"

namespace inventory {

int64_t ParseIntText(std::string_view s, IntText rules) {
  return paging::ParseInt(s, {.allow_plus = rules.allow_plus, .saturate = rules.saturate});
}

std::vector<httpserver::Middleware> Present(std::initializer_list<httpserver::Middleware> mws) {
  std::vector<httpserver::Middleware> out;
  for (const auto& m : mws) {
    if (m) out.push_back(m);
  }
  return out;
}

}  // namespace inventory
