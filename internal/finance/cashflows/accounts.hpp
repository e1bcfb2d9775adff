#pragma once
// finance::Hardening: the cash and bank accounts, the plain chart list and the
// balances, served straight over the pool (no service layer), each answering
// its failures through the shared mapping (HardGuarded).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/finance/cashflows/accounts_model.hpp"
#include "pkg/httpserver/router.hpp"
#include "pkg/timeutil/timeutil.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database

namespace finance {

class Hardening {
 public:
  Hardening(std::shared_ptr<database::Pool> pool, timeutil::BusinessClock clock);

  // GET /cashflow-balances: the cash position of the book over a period.
  void Balances(httpserver::Request& req, httpserver::Response& res) const;
  // GET /cashflow-balances/accounts: all-time totals of chart codes.
  void AccountBalances(httpserver::Request& req, httpserver::Response& res) const;

  // GET /cash-accounts
  void ListCashAccounts(httpserver::Request& req, httpserver::Response& res) const;
  // POST /cash-accounts
  void CreateCashAccount(httpserver::Request& req, httpserver::Response& res) const;
  // GET /accounts
  void ListAccounts(httpserver::Request& req, httpserver::Response& res) const;

  // The query object over the pool.
  database::DBTX& q() const;
  database::Pool& pool() const { return *pool_; }
  const timeutil::BusinessClock& clock() const { return clock_; }

 private:
  std::shared_ptr<database::Pool> pool_;
  timeutil::BusinessClock clock_;
};

// For each chart account whose code is in the list (exactly as stored): its
// debit and credit over the lines of posted and reversed journals, 0 when
// none. One row per existing code, in no set order. Also read by the reports.
std::vector<AccountBalancesByCodeRow> AccountBalancesByCode(database::DBTX& db,
                                                            const std::vector<std::string>& codes);

std::shared_ptr<const Hardening> NewHardening(std::shared_ptr<database::Pool> pool,
                                              timeutil::BusinessClock clock);

struct HardeningRouteDeps {
  std::shared_ptr<const Hardening> hardening;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // /cash-accounts only; skipped when empty
};

// /cash-accounts (with the activity log) and /accounts (without).
void HardeningRoutes(httpserver::Group& api, const HardeningRouteDeps& deps);

}  // namespace finance
