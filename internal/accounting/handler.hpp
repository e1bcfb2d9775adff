#pragma once
// HTTP side of accounting: the handlers, the error answer and the
// /accounting route group (token authentication, then the activity log).
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/accounting/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace accounting {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void ListAccounts(httpserver::Request& req, httpserver::Response& res) const;
  void CreateAccount(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateAccount(httpserver::Request& req, httpserver::Response& res) const;
  void ListDepartments(httpserver::Request& req, httpserver::Response& res) const;
  void CreateDepartment(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateDepartment(httpserver::Request& req, httpserver::Response& res) const;

  void ListJournals(httpserver::Request& req, httpserver::Response& res) const;
  void JournalBySource(httpserver::Request& req, httpserver::Response& res) const;
  void GetJournal(httpserver::Request& req, httpserver::Response& res) const;
  void CreateJournal(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateJournal(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteJournal(httpserver::Request& req, httpserver::Response& res) const;
  void PostJournal(httpserver::Request& req, httpserver::Response& res) const;
  void VoidJournal(httpserver::Request& req, httpserver::Response& res) const;
  void ReverseJournal(httpserver::Request& req, httpserver::Response& res) const;

  // ---- customer deposits and supplier advances (advances_handler.cpp) ----
  void ListAdvances(httpserver::Request& req, httpserver::Response& res) const;
  void GetAdvance(httpserver::Request& req, httpserver::Response& res) const;
  void ReceiveAdvance(httpserver::Request& req, httpserver::Response& res) const;
  void AllocateAdvance(httpserver::Request& req, httpserver::Response& res) const;
  void RefundAdvance(httpserver::Request& req, httpserver::Response& res) const;

  // GET /accounting/ledger: JSON, or the CSV file with format=csv.
  void Ledger(httpserver::Request& req, httpserver::Response& res) const;
  // GET /reports/trial-balance.
  void TrialBalance(httpserver::Request& req, httpserver::Response& res) const;

  const std::shared_ptr<const Service>& service() const { return svc_; }

 private:
  std::shared_ptr<const Service> svc_;
};

// The accounting error answer: not found 404 "Not found"; validation, date
// and reference errors 400 with their whole text; the business rules 409 with
// their whole text; anything else 500 "Something went wrong", logged as
// "internal_error". No body carries details.
void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err);

// The path id as a signed 64-bit integer; 0 (no row) when it does not parse.
int64_t PathID(const httpserver::Request& req);
// The signed-in user's id, or none.
std::optional<int64_t> CallerID(const httpserver::Request& req);
// The signed-in user, its token and the store scope of the request.
Context ContextFrom(const httpserver::Request& req);
// The list filter from the query string; numbers that do not read count as 0.
JournalFilter JournalFilterFromQuery(const httpserver::Request& req);

// The ledger's query string; a store_id that is not a whole number counts as 0.
LedgerFilter LedgerFilterFromQuery(const httpserver::Request& req);
// The ledger as a CSV download: one record per entry and a closing TOTAL record.
void WriteLedgerCSV(httpserver::Response& res, const LedgerReport& report);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // for the journal routes
  // Mounts the /periods sub-routes (served by finance) inside the group; none: not mounted.
  std::function<void(httpserver::Group& accounting)> periods;
};

// /advances inside the /accounting group; `guarded` gives the idempotency
// guard (when there is one) followed by the permission check.
void AdvanceRoutes(httpserver::Group& accounting, const std::shared_ptr<const Handler>& h,
                   const std::function<std::vector<httpserver::Middleware>(std::string)>& guarded);

// /accounting: /accounts, /departments and /journals, each route behind its
// permission; the journal writes but delete claim the idempotency key first.
void Routes(httpserver::Group& api, const RouteDeps& deps);

// The trial balance inside the /reports group, behind finance.reports.view.
void ReportRoutes(httpserver::Group& reports, std::shared_ptr<const Handler> handler);

// Repository, service and handler over the pool.
std::shared_ptr<const Handler> Build(std::shared_ptr<database::Pool> pool, Seq seq,
                                     timeutil::BusinessClock loc);

}  // namespace accounting
