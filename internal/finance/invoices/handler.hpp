#pragma once
// The invoice and payment HTTP handler over the service, and the /invoices
// and /payments route groups.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/finance/http.hpp"
#include "internal/finance/invoices/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace finance {

// Stores the request's multipart "file" as a private proof and gives its
// link; the uploads error values for a bad form, missing file or wrong type.
using ProofSaver = std::function<std::string(const httpserver::Request&)>;

class InvoiceHandler {
 public:
  // The proof saver is required (std::invalid_argument without one): the
  // proof route always stores its file.
  InvoiceHandler(std::shared_ptr<const InvoiceService> service, ProofSaver save);
  InvoiceHandler& WithCustomerResolver(CustomerResolver resolve);

  // GET /invoices, GET /invoices/me
  void ListInvoices(httpserver::Request& req, httpserver::Response& res) const;
  void MyInvoices(httpserver::Request& req, httpserver::Response& res) const;
  // GET /invoices/{id} and GET /invoices/{id}/print
  void GetInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // GET /invoices/me/{id}/print
  void MyPrintInvoice(httpserver::Request& req, httpserver::Response& res) const;
  // DELETE /invoices/{id}
  void DeleteInvoice(httpserver::Request& req, httpserver::Response& res) const;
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

  // The buyer's customer id for the buyer's views (see finance::MyCustomerID).
  int64_t MyCustomerID(const httpserver::Request& req) const;

 private:
  std::shared_ptr<const InvoiceService> svc_;
  CustomerResolver resolve_customer_;
  ProofSaver save_proof_;
};

struct RouteDeps {
  std::shared_ptr<const InvoiceHandler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // before the permission check; skipped when empty
  // The composite sales-access check of the payment list and verification;
  // the plain permission check when empty.
  std::function<httpserver::Middleware(std::string code)> sales_access;
  // Mounts the receivables inside the /invoices group; none: not mounted.
  std::function<void(httpserver::Group& invoices)> receivables;
};

// The /invoices and /payments groups: authentication, then the activity log,
// then each route's own checks.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace finance
