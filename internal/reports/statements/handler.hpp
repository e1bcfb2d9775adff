#pragma once
// HTTP side of the financial statements under /reports.
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "internal/reports/statements/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace reports {

class StatementHandler {
 public:
  explicit StatementHandler(std::shared_ptr<const StatementService> svc);

  void ProfitLoss(httpserver::Request& req, httpserver::Response& res) const;
  void BalanceSheet(httpserver::Request& req, httpserver::Response& res) const;
  void CashflowStatement(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const StatementService> svc_;
};

// A year as an integer text (an optional sign, digits only); nullopt otherwise.
std::optional<int64_t> ParseYearText(std::string_view text);

// GET /profit-loss, /balance-sheet and /cashflow-statement inside the
// /reports group, each behind finance.reports.view.
// `lane`, when given, runs after each route's check (the heavy reads' lane).
void StatementRoutes(httpserver::Group& g, const std::shared_ptr<const StatementHandler>& h,
                     httpserver::Middleware lane = nullptr);

}  // namespace reports
