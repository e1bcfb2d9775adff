#pragma once
// The receivables' HTTP handler and their routes inside the /invoices group.
#include <memory>

#include "internal/finance/http.hpp"
#include "internal/finance/receivables/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace finance {

class ReceivableHandler {
 public:
  explicit ReceivableHandler(std::shared_ptr<const ReceivableService> service);
  ReceivableHandler& WithCustomerResolver(CustomerResolver resolve);

  // GET /invoices/receivables
  void ListReceivables(httpserver::Request& req, httpserver::Response& res) const;
  // GET /invoices/receivables/me
  void MyReceivables(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const ReceivableService> svc_;
  CustomerResolver resolve_customer_;
};

// /receivables (with the invoice view permission) and /receivables/me (the
// buyers) inside the /invoices group, which authenticates and logs.
void ReceivableRoutes(httpserver::Group& invoices,
                      std::shared_ptr<const ReceivableHandler> handler);

}  // namespace finance
