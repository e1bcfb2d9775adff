/*
 * Reads what the sales handlers need out of a request and decides whether a buyer may act on an
 * order. Ids and optional integers share one reader, differing only in how they treat digits
 * beyond the range. The ownership check passes the context built here to the resolver and refuses
 * by throwing, so its caller must turn the exception into an answer.
 */
#include "internal/sales/handler_support.hpp"

#include <charconv>
#include <limits>
#include <utility>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"
#include "internal/sales/errors.hpp"
#include "internal/sales/rules.hpp"

namespace sales {
namespace {

using httpserver::Request;
using httpserver::Response;

// A base-10 signed 64-bit integer with at most one sign. `saturate` reads
// digits beyond the range as the nearest limit; otherwise they are no number.
std::optional<int64_t> ReadInt64(std::string_view s, bool saturate) {
  // from_chars accepts a minus but no plus, so the plus is dropped here; the inner check keeps
  // "+-7" from being read as -7.
  if (!s.empty() && s.front() == '+') {
    s.remove_prefix(1);
    if (!s.empty() && s.front() == '-') return std::nullopt;
  }
  if (s.empty()) return std::nullopt;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars moves p past all the digits even on overflow, so this refuses only leftover text,
  // as in "12abc", and lets overflow reach the next check.
  if (p != s.data() + s.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    if (!saturate) return std::nullopt;
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  if (ec != std::errc()) return std::nullopt;
  return v;
}

}  // namespace

Context ContextFrom(const Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  const auth::StoreScope& scope = auth::StoreScopeFrom(req);
  if (!scope.PlatformWide()) ctx.store_ids = scope.StoreIDs();
  return ctx;
}

int64_t ParseID(std::string_view text) { return ReadInt64(text, true).value_or(0); }

int64_t PathID(const Request& req) { return ParseID(req.PathParam("id")); }

std::optional<int64_t> ParseInt64Ptr(std::string_view text) { return ReadInt64(text, false); }

bool Decode(const Request& req, Response& res,
            const std::function<void(const boost::json::value&)>& read) {
  return httpresponse::DecodeJSON(req, res, read);
}

void AuthorizeBuyerOrder(const CustomerResolver& resolver, const Request& req,
                         int64_t customer_id) {
  const auth::User* user = auth::UserFrom(req);
  if (user == nullptr) return;
  // Staff are held by the service's store scope and role rules instead.
  if (!IsBuyerCaller(user->role, user->application_access)) return;
  if (resolver) {
    const std::optional<int64_t> own = resolver(ContextFrom(req), user->id);
    // A user without a customer falls through to the same refusal as a foreign order.
    if (own && *own == customer_id) return;
  }
  throw errors::New(ErrNotFound);
}

}  // namespace sales
