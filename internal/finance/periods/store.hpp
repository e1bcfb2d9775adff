#pragma once
// The accounting-period store port and its PostgreSQL repository, on the pool.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/finance/periods/model.hpp"

namespace database {
class Pool;
}

namespace finance {

// The accounting-period store port.
class PeriodStore {
 public:
  virtual ~PeriodStore() = default;
  // With its history, newest first; ErrNotFound when the month has no row.
  virtual finance::AccountingPeriod AccountingPeriod(int16_t year, int16_t month) = 0;
  // Newest first; empty when the month has none.
  virtual std::vector<AccountingPeriodLog> AccountingPeriodHistory(int16_t year,
                                                                   int16_t month) = 0;
  virtual PeriodSummary AccountingPeriodSummary(int16_t year, int16_t month) = 0;
  // One transaction: locks the row, checks the month, snapshots and logs.
  virtual finance::AccountingPeriod CloseAccountingPeriod(int16_t year, int16_t month,
                                                          int64_t user_id) = 0;
  // Newest month first, without history.
  virtual std::vector<finance::AccountingPeriod> ListAccountingPeriods() = 0;
  virtual finance::AccountingPeriod ReopenAccountingPeriod(int16_t year, int16_t month,
                                                           int64_t user_id,
                                                           const std::string& reason) = 0;
  virtual PeriodValidationResult ValidateAccountingPeriod(int16_t year, int16_t month) = 0;
};

class PeriodRepository : public PeriodStore {
 public:
  explicit PeriodRepository(std::shared_ptr<database::Pool> pool);

  finance::AccountingPeriod AccountingPeriod(int16_t year, int16_t month) override;
  std::vector<AccountingPeriodLog> AccountingPeriodHistory(int16_t year, int16_t month) override;
  PeriodSummary AccountingPeriodSummary(int16_t year, int16_t month) override;
  finance::AccountingPeriod CloseAccountingPeriod(int16_t year, int16_t month,
                                                  int64_t user_id) override;
  std::vector<finance::AccountingPeriod> ListAccountingPeriods() override;
  finance::AccountingPeriod ReopenAccountingPeriod(int16_t year, int16_t month, int64_t user_id,
                                                   const std::string& reason) override;
  PeriodValidationResult ValidateAccountingPeriod(int16_t year, int16_t month) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace finance
