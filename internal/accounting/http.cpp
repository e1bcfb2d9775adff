/*
 * Reads typed values out of a request for the handlers: integers that fall back to 0, and the
 * caller's user, token and store scope as the auth accessors find them.
 */
#include "internal/accounting/http.hpp"

#include <charconv>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/auth/scope.hpp"

namespace accounting {

int64_t WholeNumber(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character it cannot use, so the end is compared too: "+12" gives
  // 12, "12a" gives 0.
  if (s.empty() || ec != std::errc() || p != s.data() + s.size()) return 0;
  return v;
}

int64_t PathID(const httpserver::Request& req) { return WholeNumber(req.PathParam("id")); }

std::optional<int64_t> CallerID(const httpserver::Request& req) {
  const auth::User* u = auth::UserFrom(req);
  if (!u) return std::nullopt;
  return u->id;
}

Context ContextFrom(const httpserver::Request& req) {
  Context ctx;
  ctx.user = auth::SharedUserFrom(req);
  ctx.token_id = auth::TokenIDFrom(req);
  ctx.scope = auth::StoreScopeFrom(req);
  return ctx;
}

}  // namespace accounting
