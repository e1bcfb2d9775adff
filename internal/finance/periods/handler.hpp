#pragma once
// The accounting periods over HTTP, mounted under /accounting/periods; they
// answer through the shared mapping, as the other finance writes do.
#include <cstdint>
#include <memory>
#include <utility>

#include "internal/finance/http.hpp"
#include "internal/finance/periods/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace finance {

class PeriodHandler {
 public:
  explicit PeriodHandler(std::shared_ptr<const PeriodService> service);

  void ListAccountingPeriods(httpserver::Request& req, httpserver::Response& res) const;
  void GetAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void PreviewAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void ValidateAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void CloseAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void ReopenAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void AccountingPeriodHistory(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const PeriodService> svc_;
};

// /periods inside the accounting group (which authenticates and logs); close
// and reopen claim the idempotency key (when given) before the permission check.
void PeriodRoutes(httpserver::Group& accounting, std::shared_ptr<const PeriodHandler> handler,
                  httpserver::Middleware idempotency);
// The year and month path values: whole decimal numbers (optional sign,
// leading zeros allowed) within 16 bits, else ErrInvalidAccountingPeriod.
std::pair<int16_t, int16_t> PeriodParams(const httpserver::Request& req);

}  // namespace finance
