#pragma once
// The signed-in user and the id of the token that authenticated the request,
// kept on the request under keys private to this package.
#include <cstdint>
#include <memory>

#include "internal/auth/model.hpp"
#include "pkg/httpserver/http.hpp"

namespace auth {

void ToContext(httpserver::Request& req, std::shared_ptr<const User> user, int64_t token_id);
void ToContext(httpserver::Request& req, User user, int64_t token_id);
// The signed-in user, or nullptr.
const User* UserFrom(const httpserver::Request& req);
// Shares ownership, for work that outlives the request.
std::shared_ptr<const User> SharedUserFrom(const httpserver::Request& req);
// The token id, or 0.
int64_t TokenIDFrom(const httpserver::Request& req);

}  // namespace auth
