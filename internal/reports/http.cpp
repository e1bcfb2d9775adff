/*
 * Takes the store ids from the request's auth scope, passing them on unchanged.
 */
#include "internal/reports/http.hpp"

#include "internal/auth/scope.hpp"

namespace reports {

std::optional<std::vector<int64_t>> StoreIDsFromContext(const httpserver::Request& req) {
  return auth::StoreScopeFrom(req).StoreIDs();
}

}  // namespace reports
