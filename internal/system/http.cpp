/*
 * Turns the raw text of a request into the typed values administration handlers work with, and
 * mounts their routes. QueryInt and PathID both read through ParseInt and differ only in what an
 * out-of-range number becomes. ActorFrom gathers user, store scope and logger from one request.
 */
#include "internal/system/http.hpp"

#include <charconv>
#include <limits>

#include "internal/auth/context.hpp"
#include "internal/auth/scope.hpp"
#include "pkg/httpresponse/described.hpp"
#include "pkg/logger/logger.hpp"
#include "pkg/paging/paging.hpp"

namespace sysadmin {
namespace {

using httpserver::Request;
using httpserver::Response;

// A decimal integer as the query and the path carry it: nullopt when it is not
// one; out of range gives the nearest limit.
std::optional<int64_t> ParseInt(std::string_view s, bool clamp) {
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // std::from_chars accepts a leading minus but not a plus, so a plus is stepped over. The digit
  // check above has already turned away text such as "+-5".
  const char* begin = s.data() + (s[0] == '+' ? 1 : 0);
  int64_t v = 0;
  auto r = std::from_chars(begin, s.data() + s.size(), v);
  if (r.ec == std::errc::result_out_of_range) {
    if (!clamp) return std::nullopt;
    // With clamp, "9223372036854775808" gives 9223372036854775807; without it the same text gives
    // nullopt, which QueryInt turns into 0.
    return s[0] == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
  }
  if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

int64_t QueryInt(const Request& req, std::string_view name) {
  return ParseInt(req.Query(name), false).value_or(0);
}

paging::Page Pages(const Request& req, int64_t default_per_page) {
  return paging::Read(req.Query("page"), req.Query("per_page"),
                      {default_per_page, kMaxPerPage, paging::Oversize::kClamp});
}

void NoContent(Response& res) { res.status = 204; }

int64_t PathID(const Request& req, std::string_view name) {
  return ParseInt(req.PathParam(name), true).value_or(0);
}

std::optional<std::vector<int64_t>> TenantStores(const Request& req) {
  if (!auth::HasStoreScope(req)) return std::nullopt;
  return auth::StoreScopeFrom(req).StoreIDs();
}

Actor ActorFrom(const Request& req) {
  // The actor holds only the address of the logger, so it must not be kept after the request is
  // done.
  return Actor{auth::UserFrom(req), TenantStores(req), &req.Log()};
}

void MountAdministration(httpserver::Group& api, const std::vector<RouteRegistrar>& features,
                         httpserver::Middleware authenticated,
                         httpserver::Middleware activity_log) {
  // Taken by reference, so the registrars add to the group that api holds and not to a copy.
  auto& group = api.Sub("", {std::move(authenticated), std::move(activity_log)});
  for (const auto& add : features) add(group);
}

}  // namespace sysadmin
