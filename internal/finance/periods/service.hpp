#pragma once
// Accounting periods: the range checks of a month, then the store's period
// operations. Operations throw errors::Error values (errors.hpp).
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/finance/periods/store.hpp"

namespace finance {

class PeriodService {
 public:
  // No store: every operation past its checks throws ErrAccountingPeriodsUnavailable.
  explicit PeriodService(std::shared_ptr<PeriodStore> store);

  // Year at least 1 and month 1 to 12, else ErrInvalidAccountingPeriod; then
  // ErrAccountingPeriodsUnavailable when there is no store.
  std::vector<AccountingPeriod> ListAccountingPeriods() const;
  AccountingPeriod GetAccountingPeriod(int16_t year, int16_t month) const;
  PeriodSummary PreviewAccountingPeriod(int16_t year, int16_t month) const;
  PeriodValidationResult ValidateAccountingPeriod(int16_t year, int16_t month) const;
  // The user id must be at least 1.
  AccountingPeriod CloseAccountingPeriod(int16_t year, int16_t month, int64_t user_id) const;
  // And the reason not empty (ErrReopenReasonRequired).
  AccountingPeriod ReopenAccountingPeriod(int16_t year, int16_t month, int64_t user_id,
                                          const std::string& reason) const;
  std::vector<AccountingPeriodLog> AccountingPeriodHistory(int16_t year, int16_t month) const;

 private:
  PeriodStore& Periods() const;

  std::shared_ptr<PeriodStore> store_;
};

}  // namespace finance
