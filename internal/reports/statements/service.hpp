#pragma once
// The financial statements: profit and loss and balance sheet (management
// figures from the operational tables) and the cash-flow statement by the
// direct method. Company-wide and read-only. The service is created once at
// start and shared by every request; it holds the statement store, the
// company figures (FigureStore, the dashboard's) and the business time zone.
#include <boost/json/object.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "internal/reports/figures.hpp"
#include "internal/reports/statements/store.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace logger {
class Logger;
}

namespace reports {

// The cash-flow statement for answers too large to hold: the outline (the
// statement with no items; its section totals and closing figures fill in as
// the items are read), then the items section by section in statement order.
// Holds a connection until read to the end or dropped.
class CashflowStatementStream {
 public:
  CashflowStatementStream(reports::CashflowStatement outline,
                          std::unique_ptr<CashflowFlowCursor> flows);
  const reports::CashflowStatement& Outline() const { return outline_; }
  // The next item and its section (0 operating, 1 investing, 2 financing);
  // false at the end, when the outline is whole.
  bool Next(size_t& section, CashflowStatementItem& item);

 private:
  reports::CashflowStatement outline_;
  std::unique_ptr<CashflowFlowCursor> flows_;
  std::vector<CashflowStatementMovementsRow> batch_;
  size_t at_ = 0;
  size_t section_ = 0;
};

class StatementService {
 public:
  StatementService(std::shared_ptr<StatementStore> store, std::shared_ptr<FigureStore> figures,
                   timeutil::BusinessClock loc);

  // The year of the server's local clock, the statements' default.
  int64_t CurrentYear() const;
  // Throws at the first failed read.
  boost::json::object ProfitLoss(int64_t year) const;
  // Only the low-stock count follows the scope; its failure is logged and
  // counts as 0. Throws when another read fails.
  boost::json::object BalanceSheet(const std::optional<std::vector<int64_t>>& scope,
                                   const logger::Logger& log) const;
  // The cash-flow statement as it is read; throws when a read before the
  // flows, or their first batch, fails.
  std::unique_ptr<CashflowStatementStream> OpenCashflowStatement(int64_t year) const;

 private:
  std::shared_ptr<StatementStore> store_;
  std::shared_ptr<FigureStore> figures_;
  timeutil::BusinessClock loc_;
};

}  // namespace reports
