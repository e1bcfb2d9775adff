#pragma once
// The finance HTTP handler over the service, the package's error answers, the
// date checks of its lists, and the /invoices and /payments route groups.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "internal/finance/invoices/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace finance {

// The live customer linked to a signed-in user; found false (and no error)
// when there is none.
struct CustomerMatch {
  int64_t id = 0;
  bool found = false;
};
using CustomerResolver = std::function<CustomerMatch(int64_t user_id)>;
// Stores the request's multipart "file" as a private proof and gives its
// link; the uploads error values for a bad form, missing file or wrong type.
using ProofSaver = std::function<std::string(const httpserver::Request&)>;

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);
  Handler& WithCustomerResolver(CustomerResolver resolve);
  Handler& WithProofSaver(ProofSaver save);

  // GET /invoices, GET /invoices/me
  void ListInvoices(httpserver::Request& req, httpserver::Response& res) const;
  void MyInvoices(httpserver::Request& req, httpserver::Response& res) const;
  // GET /invoices/{id} and GET /invoices/{id}/print
  void GetInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // GET /invoices/me/{id}/print
  void MyPrintInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // DELETE /invoices/{id}
  void DeleteInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // GET /invoices/receivables, GET /invoices/receivables/me
  void ListReceivables(httpserver::Request& req, httpserver::Response& res) const;
  void MyReceivables(httpserver::Request& req, httpserver::Response& res) const;
  // GET /payments, GET /payments/me
  void ListPayments(httpserver::Request& req, httpserver::Response& res) const;
  void MyPayments(httpserver::Request& req, httpserver::Response& res) const;
  // POST /payments/{id}/verify
  void VerifyPayment(httpserver::Request& req, httpserver::Response& res) const;
  // POST /payments/{id}/proof
  void UploadPaymentProof(httpserver::Request& req, httpserver::Response& res) const;

  // POST /invoices
  void CreateInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // POST /invoices/{id}/pay
  void PayInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // POST /payments/{id}/partial
  void RecordPartialPayment(httpserver::Request& req, httpserver::Response& res) const;

  // ---- cash-flow book ----
  // GET /cashflows, GET /cashflows/{id}
  void ListCashflows(httpserver::Request& req, httpserver::Response& res) const;
  void GetCashflow(httpserver::Request& req, httpserver::Response& res) const;
  // POST /cashflows, PUT /cashflows/{id}, DELETE /cashflows/{id}
  void CreateCashflow(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateCashflow(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteCashflow(httpserver::Request& req, httpserver::Response& res) const;
  // POST /cashflows/{id}/reverse
  void ReverseCashflow(httpserver::Request& req, httpserver::Response& res) const;

  // ---- accounting periods, mounted under /accounting/periods (periods_handler.cpp) ----
  void ListAccountingPeriods(httpserver::Request& req, httpserver::Response& res) const;
  void GetAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void PreviewAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void ValidateAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void CloseAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void ReopenAccountingPeriod(httpserver::Request& req, httpserver::Response& res) const;
  void AccountingPeriodHistory(httpserver::Request& req, httpserver::Response& res) const;

  // The buyer's customer id for the buyer's views: ErrNotFound without a
  // resolver or a signed-in user, 0 for a user without a customer; a
  // resolver failure is passed on.
  int64_t MyCustomerID(const httpserver::Request& req) const;

 private:
  std::shared_ptr<const Service> svc_;
  CustomerResolver resolve_customer_;
  ProofSaver save_proof_;
};

// The path parameter "id" as a signed decimal; 0 for text that is not a
// number, the nearest bound for one beyond the 64-bit range.
int64_t PathID(const httpserver::Request& req);

// The error answer of every finance write (and of the accounting-period
// handlers): the closed-shift refusal 409, not found 404, forbidden 403, the
// business rules 409 with the error's whole text, anything else through the
// shared safe-error step (400 with its text; storage failures 500).
void RespondErr(const httpserver::Request& req, httpserver::Response& res,
                const std::exception& err);
// The same for list reads: date and not-found errors as above, anything else 500.
void RespondServiceErr(const httpserver::Request& req, httpserver::Response& res,
                       const std::exception& err);
// The cash-flow guard's two database messages as error values: throws the
// value for one of them, and otherwise rethrows the error being handled
// unchanged. Call inside a catch block.
[[noreturn]] void MapFinanceError(const std::exception& err);

// "<field>: date must use YYYY-MM-DD format" (wrapping ErrInvalidDate)
// unless the text is empty or a real calendar date written YYYY-MM-DD.
void ValidateOptionalDate(std::string_view field, std::string_view text);
// date_from, then date_to; then a from-date after the to-date fails with
// "date_from must not be after date_to: date must use YYYY-MM-DD format".
void ValidateDateRange(std::string_view from, std::string_view to);
// Midnight UTC of a YYYY-MM-DD text; the current time for any other text.
timeutil::TimePoint ParseDate(std::string_view text);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // before the permission check; skipped when empty
  // The composite sales-access check of the payment list and verification;
  // the plain permission check when empty.
  std::function<httpserver::Middleware(std::string code)> sales_access;
};

// The /cashflows group: authentication, the activity log, then one
// permission per route (the idempotency guard is not used).
void CashflowRoutes(httpserver::Group& api, const RouteDeps& deps);

// The /invoices and /payments groups: authentication, then the activity log,
// then each route's own checks.
void Routes(httpserver::Group& api, const RouteDeps& deps);

// /periods inside the accounting group (which authenticates and logs); close
// and reopen claim the idempotency key (when given) before the permission check.
void PeriodRoutes(httpserver::Group& accounting, std::shared_ptr<const Handler> handler,
                  httpserver::Middleware idempotency);
// The year and month path values: whole decimal numbers (optional sign,
// leading zeros allowed) within 16 bits, else ErrInvalidAccountingPeriod.
std::pair<int16_t, int16_t> PeriodParams(const httpserver::Request& req);

}  // namespace finance
