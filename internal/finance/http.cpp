// The error answers, the path id, the date checks and the buyer's customer
// that every finance handler shares.
#include "internal/finance/http.hpp"

#include <array>
#include <charconv>
#include <limits>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "pkg/database/pgerror.hpp"
#include "pkg/httpresponse/httpresponse.hpp"

namespace finance {
namespace {

using httpserver::Request;
using httpserver::Response;

// The values answered 409 with the error's whole text, wrapping included.
const std::array<const errors::Kind*, 10> kBusinessRules = {&ErrOverpayment,
                                                            &ErrPayableTypeNoAdditional,
                                                            &ErrSONotInvoiceable,
                                                            &ErrInvoiceNotUnpaid,
                                                            &ErrInvoiceHasPayment,
                                                            &ErrPeriodHasBlockingIssues,
                                                            &ErrInvoiceCreationHistoryMissing,
                                                            &ErrAccountingPeriodLocked,
                                                            &ErrGeneratedCashflowImmutable,
                                                            &ErrOnlyGeneratedReversible};

constexpr std::string_view kShiftClosed = "Cashier shift is closed; payment cannot be recorded";

}  // namespace

int64_t MyCustomerID(const CustomerResolver& resolve, const Request& req) {
  const auth::User* user = auth::UserFrom(req);
  if (!resolve || !user) throw errors::New(ErrNotFound);
  const CustomerMatch match = resolve(user->id);
  return match.found ? match.id : 0;
}

int64_t PathID(const Request& req) {
  std::string_view s = req.PathParam("id");
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return 0;
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (p != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

void RespondErr(const Request& req, Response& res, const std::exception& err) {
  const database::PgError* pg = database::AsPgError(err);
  if (pg && pg->Constraint() == kShiftOpenConstraint) {
    httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                        kShiftClosed);
    return;
  }
  if (errors::Is(err, ErrNotFound)) {
    httpresponse::Error(res, 404, req.request_id, httpresponse::kNotFound, "Not found");
    return;
  }
  if (errors::Is(err, ErrForbidden) || errors::Is(err, ErrNoStoreScope)) {
    httpresponse::Error(res, 403, req.request_id, httpresponse::kForbidden, "Forbidden");
    return;
  }
  for (const errors::Kind* kind : kBusinessRules) {
    if (errors::Is(err, *kind)) {
      httpresponse::Error(res, 409, req.request_id, httpresponse::kBusinessRuleViolation,
                          err.what());
      return;
    }
  }
  httpresponse::UnmappedError(res, req.request_id, req.Log(), err);
}

void RespondServiceErr(const Request& req, Response& res, const std::exception& err) {
  if (errors::Is(err, ErrInvalidDate) || errors::Is(err, ErrNotFound)) {
    RespondErr(req, res, err);
    return;
  }
  httpresponse::Internal(res, req.request_id, req.Log(), err);
}

void MapFinanceError(const std::exception& err) {
  if (database::HasConstraint(err, kPeriodLockedConstraint)) {
    throw errors::New(ErrAccountingPeriodLocked);
  }
  if (database::HasConstraint(err, kGeneratedImmutableConstraint)) {
    throw errors::New(ErrGeneratedCashflowImmutable);
  }
  throw;
}

void ValidateOptionalDate(std::string_view field, std::string_view text) {
  if (text.empty() || timeutil::BusinessClock::ParseDate(text)) return;
  throw errors::Wrap(field, errors::New(ErrInvalidDate));
}

void ValidateDateRange(std::string_view from, std::string_view to) {
  ValidateOptionalDate("date_from", from);
  ValidateOptionalDate("date_to", to);
  if (from.empty() || to.empty()) return;
  // Both are valid YYYY-MM-DD texts here, which order as their dates do.
  if (from > to) {
    throw errors::Wrap("date_from must not be after date_to", errors::New(ErrInvalidDate));
  }
}

timeutil::TimePoint ParseDate(std::string_view text) {
  if (auto day = timeutil::BusinessClock::ParseDate(text)) return date::sys_days(*day);
  return std::chrono::system_clock::now();
}

}  // namespace finance
