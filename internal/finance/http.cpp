// The guards' refusals, the path id, the date checks and the buyer's
// customer that every finance handler shares.
#include "internal/finance/http.hpp"

#include <charconv>
#include <limits>

#include "internal/auth/context.hpp"
#include "internal/auth/model.hpp"
#include "internal/finance/errors.hpp"
#include "pkg/database/pgerror.hpp"

namespace finance {

using httpserver::Request;

int64_t MyCustomerID(const CustomerResolver& resolve, const Request& req) {
  const auth::User* user = auth::UserFrom(req);
  // Calling an empty std::function would throw std::bad_function_call, and without a user there is
  // no id to look up, so both are settled before the resolver runs.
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
  // Checked before the range, so that digits followed by other text count as no number however
  // long they are.
  if (p != s.data() + s.size()) return 0;
  if (ec == std::errc::result_out_of_range) {
    return s.front() == '-' ? std::numeric_limits<int64_t>::min()
                            : std::numeric_limits<int64_t>::max();
  }
  return ec == std::errc() ? v : 0;
}

// Recognises the same period and generated-entry constraints as MapLedgerGuard, but throws the
// values that answer BUSINESS_RULE_VIOLATION with their own text instead of FORBIDDEN with the
// Indonesian one.
void MapFinanceError(const std::exception& err) {
  if (database::HasConstraint(err, kShiftOpenConstraint)) {
    // Keeps the database error as the cause; the two cases below throw a fresh value without it.
    throw errors::Error(&ErrShiftClosed, ErrShiftClosed.text, errors::Capture(err));
  }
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
  // This does not report bad text, so a caller that must refuse it has to validate first.
  if (auto day = timeutil::BusinessClock::ParseDate(text)) return date::sys_days(*day);
  return std::chrono::system_clock::now();
}

}  // namespace finance
