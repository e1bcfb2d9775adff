#pragma once
// What the purchasing handlers share: the route's id, the signed-in user and
// the package's error answer.
#include <cstdint>
#include <exception>

#include "pkg/httpserver/http.hpp"

namespace purchasing {

// The route's {id} as a signed decimal integer: 0 for text that is not one,
// the nearest limit beyond the 64-bit range (no order has either id).
int64_t PathID(const httpserver::Request& req);

// The signed-in user's id; 0 without one.
int64_t SignedInID(const httpserver::Request& req);

// The package's error answer: not found 404 "Not found"; the business rules
// 409 with their own text; an amount beyond any number as the database answers
// one beyond its column; failures of the server itself 500; anything else
// through the shared safe-error step as 400 VALIDATION_ERROR.
void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err);

}  // namespace purchasing
