#pragma once
// HTTP side the administration features share: path, query and page reading,
// the acting user, and the group the features' routes mount in. Handler
// bodies run under the shared guard (httpresponse::Guarded); the values of
// errors.hpp carry their answers.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "internal/system/types.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/paging/paging.hpp"

namespace sysadmin {

// The path parameter as a signed 64-bit decimal: malformed text reads 0, a
// number out of range the nearest limit; neither finds a row.
int64_t PathID(const httpserver::Request& req, std::string_view name = "id");
// The store ids of the request's scope; nullopt when unscoped.
std::optional<std::vector<int64_t>> TenantStores(const httpserver::Request& req);
// The acting user, scope and logger of a request.
Actor ActorFrom(const httpserver::Request& req);

// Page sizes: 1 to 100; above that the bound, below 1 the list's default.
inline constexpr int64_t kMaxPerPage = 100;
inline constexpr int64_t kUsersPerPage = 15;
inline constexpr int64_t kLogsPerPage = 1;

// The query parameter as a decimal; missing, malformed or out of range reads 0.
int64_t QueryInt(const httpserver::Request& req, std::string_view name);
// page and per_page of the query, with the list's default page size.
paging::Page Pages(const httpserver::Request& req, int64_t default_per_page);
// 204 without a body.
void NoContent(httpserver::Response& res);

// Registers one feature's routes, each behind its guard, on the group.
using RouteRegistrar = std::function<void(httpserver::Group&)>;

// Route handlers over a copy of a feature handler: routes(&Handler::Method).
template <typename FeatureHandler>
auto MethodRoutes(const FeatureHandler& handler) {
  using Method = void (FeatureHandler::*)(httpserver::Request&, httpserver::Response&) const;
  return [handler](Method m) {
    return [handler, m](httpserver::Request& req, httpserver::Response& res) {
      (handler.*m)(req, res);
    };
  };
}

// The registrar of a feature handler (a copy; handlers share their service).
template <typename FeatureHandler>
RouteRegistrar RoutesOf(FeatureHandler handler) {
  return [handler = std::move(handler)](httpserver::Group& g) { handler.RegisterRoutes(g); };
}

// The administration route group inside /api/v1: no prefix of its own, the
// authentication (with store scope) and the activity log around every route,
// then the features' routes in the order given.
void MountAdministration(httpserver::Group& api, const std::vector<RouteRegistrar>& features,
                         httpserver::Middleware authenticated, httpserver::Middleware activity_log);

}  // namespace sysadmin
