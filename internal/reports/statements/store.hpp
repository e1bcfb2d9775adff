#pragma once
// The financial statements' data access: StatementStore and its Repository
// over the shared pool. The dashboard's figures (FigureStore) come beside it.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/reports/statements/model.hpp"

namespace database {
class Pool;
}

namespace reports {

// The reads of the statements besides the dashboard's. Dates are YYYY-MM-DD
// texts; ranges are [from, to). One statement each, on the pool.
class StatementStore {
 public:
  virtual ~StatementStore() = default;

  virtual std::vector<CashflowBreakdownRow> CashflowBreakdown(const std::string& from,
                                                              const std::string& to) = 0;
  virtual BalanceSheetSnapshotRow BalanceSheetSnapshot() = 0;
  // Fixed assets ("120101") less their accumulated depreciation ("120102")
  // over posted and reversed journals.
  virtual Decimal FixedAssetsBalance() = 0;
  // Active chart accounts whose code begins "1000.", by code.
  virtual std::vector<std::string> CashAccountCodes() = 0;
  // Journal lines on the cash codes, payments and cash-book entries of the
  // range, by date and number, handed to each one at a time as they are read.
  virtual void CashflowStatementMovements(
      const std::vector<std::string>& cash_codes, const std::string& from, const std::string& to,
      const std::function<void(CashflowStatementMovementsRow&)>& each) = 0;
  // Cash on the cash codes, payments and the cash book before the date.
  virtual Decimal CashAccountBalanceBefore(const std::vector<std::string>& cash_codes,
                                           const std::string& date) = 0;
};

class StatementRepository : public StatementStore {
 public:
  explicit StatementRepository(std::shared_ptr<database::Pool> pool);

  std::vector<CashflowBreakdownRow> CashflowBreakdown(const std::string& from,
                                                      const std::string& to) override;
  BalanceSheetSnapshotRow BalanceSheetSnapshot() override;
  Decimal FixedAssetsBalance() override;
  std::vector<std::string> CashAccountCodes() override;
  void CashflowStatementMovements(
      const std::vector<std::string>& cash_codes, const std::string& from, const std::string& to,
      const std::function<void(CashflowStatementMovementsRow&)>& each) override;
  Decimal CashAccountBalanceBefore(const std::vector<std::string>& cash_codes,
                                   const std::string& date) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports
