// The accounting-period operations: range checks, then the store's period
// operations.
#include "internal/finance/periods/service.hpp"

#include <utility>

#include "internal/finance/errors.hpp"
#include "pkg/errors/errors.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace finance {
namespace {

// The repository builds its dates from these numbers without checking them again, so each
// operation that takes a month calls this first. Months 0 and 13 both throw.
void CheckPeriod(int16_t year, int16_t month) {
  // Only months whose dates a request could name (the month after 9999-12
  // still has a date the database holds).
  if (year < timeutil::kMinYear || year > timeutil::kMaxYear || month < 1 || month > 12) {
    throw errors::New(ErrInvalidAccountingPeriod);
  }
}

}  // namespace

// A null store is accepted here and reported at the first operation that needs it.
PeriodService::PeriodService(std::shared_ptr<PeriodStore> store) : store_(std::move(store)) {}

// Operations reach the store through this method, so the null check stands in one place.
PeriodStore& PeriodService::Periods() const {
  if (!store_) throw errors::New(ErrAccountingPeriodsUnavailable);
  return *store_;
}

std::vector<AccountingPeriod> PeriodService::ListAccountingPeriods() const {
  return Periods().ListAccountingPeriods();
}

// The month is checked before the store, so a bad month gives ErrInvalidAccountingPeriod even when
// there is no store.
AccountingPeriod PeriodService::GetAccountingPeriod(int16_t year, int16_t month) const {
  CheckPeriod(year, month);
  return Periods().AccountingPeriod(year, month);
}

PeriodSummary PeriodService::PreviewAccountingPeriod(int16_t year, int16_t month) const {
  CheckPeriod(year, month);
  return Periods().AccountingPeriodSummary(year, month);
}

PeriodValidationResult PeriodService::ValidateAccountingPeriod(int16_t year, int16_t month) const {
  CheckPeriod(year, month);
  return Periods().ValidateAccountingPeriod(year, month);
}

AccountingPeriod PeriodService::CloseAccountingPeriod(int16_t year, int16_t month,
                                                int64_t user_id) const {
  CheckPeriod(year, month);
  // A bad user id raises the same error as a bad month, so the caller cannot tell them apart by
  // it.
  if (user_id < 1) throw errors::New(ErrInvalidAccountingPeriod);
  return Periods().CloseAccountingPeriod(year, month, user_id);
}

AccountingPeriod PeriodService::ReopenAccountingPeriod(int16_t year, int16_t month, int64_t user_id,
                                                 const std::string& reason) const {
  CheckPeriod(year, month);
  if (user_id < 1) throw errors::New(ErrInvalidAccountingPeriod);
  // Checked last of the arguments: month 13 with an empty reason reports the month.
  if (reason.empty()) throw errors::New(ErrReopenReasonRequired);
  return Periods().ReopenAccountingPeriod(year, month, user_id, reason);
}

// A valid month without entries gives an empty list, where GetAccountingPeriod throws ErrNotFound
// for a month without a row.
std::vector<AccountingPeriodLog> PeriodService::AccountingPeriodHistory(int16_t year,
                                                                  int16_t month) const {
  CheckPeriod(year, month);
  return Periods().AccountingPeriodHistory(year, month);
}

}  // namespace finance
