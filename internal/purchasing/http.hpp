#pragma once
// What the purchasing handlers share: the route's id, the signed-in user and
// the guard their bodies run under.
#include <cstdint>
#include <functional>

#include "pkg/httpserver/http.hpp"

namespace purchasing {

// The route's {id} as a signed decimal integer: 0 for text that is not one,
// the nearest limit beyond the 64-bit range (no order has either id).
int64_t PathID(const httpserver::Request& req);

// The signed-in user's id; 0 without one.
int64_t SignedInID(const httpserver::Request& req);

// Runs a handler body under the shared mapping (httpresponse::Respond): the
// values of errors.hpp carry their answers, failures of the server itself
// 500, anything else 400 VALIDATION_ERROR through the shared safe-error step.
// An amount beyond any number that no value of ours answers becomes
// ErrAmountOutOfRange first.
void Guarded(const httpserver::Request& req, httpserver::Response& res,
             const std::function<void()>& body);

}  // namespace purchasing
