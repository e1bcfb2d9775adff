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

// The flows of a cash-flow statement a batch at a time: operating, then
// investing, then financing, each by date and number. Holds its connection
// until the last batch or until dropped.
class CashflowFlowCursor {
 public:
  virtual ~CashflowFlowCursor() = default;
  // The number of distinct document numbers among all the flows.
  virtual int64_t JournalCount() const = 0;
  // The next batch; empty at the end.
  virtual std::vector<CashflowStatementMovementsRow> Next() = 0;
};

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
  // The flows of the range (journal lines on the cash codes, payments and
  // cash-book entries whose counterpart is no cash account), as a cursor.
  virtual std::unique_ptr<CashflowFlowCursor> OpenCashflowFlows(
      const std::vector<std::string>& cash_codes, const std::string& from,
      const std::string& to) = 0;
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
  std::unique_ptr<CashflowFlowCursor> OpenCashflowFlows(const std::vector<std::string>& cash_codes,
                                                        const std::string& from,
                                                        const std::string& to) override;
  Decimal CashAccountBalanceBefore(const std::vector<std::string>& cash_codes,
                                   const std::string& date) override;

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace reports
