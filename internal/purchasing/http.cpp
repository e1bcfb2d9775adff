#include "internal/purchasing/http.hpp"

#include "internal/auth/context.hpp"
#include "internal/purchasing/errors.hpp"
#include "pkg/decimal/decimal.hpp"
#include "pkg/httpresponse/httpresponse.hpp"
#include "pkg/paging/paging.hpp"

namespace purchasing {
namespace {

// Business rules a client can act on: 409 with the error's whole text.
const errors::Kind* const kConflicts[] = {&ErrPaymentExceedsDebt, &ErrNotDraft,    &ErrCannotCancel,
                                          &ErrVoucherUnavailable, &ErrNotApproved, &ErrDebtNotOpen};

}  // namespace

int64_t PathID(const httpserver::Request& req) {
  return paging::ParseInt(req.PathParam("id"), {.allow_plus = true, .saturate = true});
}

int64_t SignedInID(const httpserver::Request& req) {
  const auth::User* u = auth::UserFrom(req);
  return u ? u->id : 0;
}

void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err) {
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  for (const errors::Kind* k : kConflicts) {
    if (!errors::Is(err, *k)) continue;
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation, err.what());
    return;
  }
  // Amounts too large for any column are answered as the column would.
  if (errors::Is(err, decimal::ErrOverflow)) {
    httpresponse::Error(res, 400, req.request_id, httpresponse::kValidationError,
                        "One of the submitted numbers is out of range.");
    return;
  }
  httpresponse::UnmappedError(res, req.request_id, req.Log(), err);
}

}  // namespace purchasing
