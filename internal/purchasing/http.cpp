/*
 * Reads the ids a purchasing handler needs from its request and runs the handler's body so that
 * thrown errors become answers.
 */
#include "internal/purchasing/http.hpp"

#include "internal/auth/context.hpp"
#include "internal/purchasing/errors.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/httpresponse/guarded.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {

int64_t PathID(const httpserver::Request& req) {
  return paging::ParseInt(req.PathParam("id"), {.allow_plus = true, .saturate = true});
}

int64_t SignedInID(const httpserver::Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

void Guarded(const httpserver::Request& req, httpserver::Response& res,
             const std::function<void()>& body) {
  httpresponse::Guarded(req, res, [&] {
    try {
      body();
    } catch (const errors::Error& e) {
      // An overflow that already carries an answer keeps it; only one without is wrapped, and the
      // bare throw below passes the rest on unchanged.
      if (errors::AnsweredKind(e) == nullptr && errors::Is(e, decimal::ErrOverflow)) {
        throw errors::Wrap("amount", e, &ErrAmountOutOfRange);
      }
      throw;
    }
  });
}

}  // namespace purchasing
