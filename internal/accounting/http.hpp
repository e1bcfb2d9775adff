#pragma once
// What the handlers of accounting share: how a failure no value answers is
// answered, the path id, the caller and its context, lenient numbers of the
// query string, and the guard chain of the routes that claim an idempotency key.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/accounting/model.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

// The handlers answer failures through the shared mapping: the accounting
// values by their declared answers (errors.hpp), anything else as the server's
// own failure (500 "Something went wrong", logged as "internal_error"; a
// value the database refused the shared 400). No body carries details.
inline constexpr auto kUnanswered = httpresponse::Unanswered::kServerFault;

// A whole number, else 0.
int64_t WholeNumber(std::string_view s);
// The path id as a signed 64-bit integer; 0 (no row) when it does not parse.
int64_t PathID(const httpserver::Request& req);
// The signed-in user's id, or none.
std::optional<int64_t> CallerID(const httpserver::Request& req);
// The signed-in user, its token and the store scope of the request.
Context ContextFrom(const httpserver::Request& req);

// The middleware of a write route behind `permission`: the idempotency guard
// (when there is one) claims the key before the permission check, so a
// refusal replays too.
using GuardChain = std::function<std::vector<httpserver::Middleware>(std::string permission)>;

}  // namespace accounting
