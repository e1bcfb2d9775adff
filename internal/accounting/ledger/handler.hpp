#pragma once
// HTTP side of the general ledger (JSON and CSV) and the trial balance.
#include <memory>

#include "internal/accounting/http.hpp"
#include "internal/accounting/ledger/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

class LedgerHandler {
 public:
  explicit LedgerHandler(std::shared_ptr<const LedgerService> svc);

  // GET /accounting/ledger: JSON, or the CSV file with format=csv.
  void Ledger(httpserver::Request& req, httpserver::Response& res) const;
  // GET /reports/trial-balance.
  void TrialBalance(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const LedgerService> svc_;
};

// The ledger's query string; a store_id that is not a whole number counts as 0.
LedgerFilter LedgerFilterFromQuery(const httpserver::Request& req);
// The ledger as a CSV download: one record per entry and a closing TOTAL record.
void WriteLedgerCSV(httpserver::Response& res, const LedgerReport& report);

// /ledger inside the /accounting group, behind accounting.ledger.view.
// `lane`, when given, runs after each route's check (the heavy reads' lane).
void LedgerRoutes(httpserver::Group& accounting, const std::shared_ptr<const LedgerHandler>& h,
                  httpserver::Middleware lane = nullptr);

// The trial balance inside the /reports group, behind finance.reports.view.
void ReportRoutes(httpserver::Group& reports, std::shared_ptr<const LedgerHandler> handler,
                  httpserver::Middleware lane = nullptr);

}  // namespace accounting
