#pragma once
// HTTP handlers of the galon depot and its route group /galon.
#include <exception>
#include <memory>

#include "internal/galon/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace galon {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void Services(httpserver::Request& req, httpserver::Response& res) const;
  void Status(httpserver::Request& req, httpserver::Response& res) const;
  void Units(httpserver::Request& req, httpserver::Response& res) const;
  void ByCode(httpserver::Request& req, httpserver::Response& res) const;
  void Info(httpserver::Request& req, httpserver::Response& res) const;
  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Create(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void QRIS(httpserver::Request& req, httpserver::Response& res) const;
  void PaymentStatus(httpserver::Request& req, httpserver::Response& res) const;
  void Complete(httpserver::Request& req, httpserver::Response& res) const;
  void Cancel(httpserver::Request& req, httpserver::Response& res) const;
  void ReturnGalon(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

// The creation input of a decoded body: alternate names, service ids,
// defaults and the gallon code trimmed and upper-cased.
TransactionInput FromRaw(const RawTransactionInput& raw);

// The fixed service catalogue.
const std::vector<ServiceEntry>& ServiceCatalogue();

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // before the check of each POST; skipped when empty
};

// The reads behind galon.transactions.view; POST / and /{id}/qris behind
// .create, /{id}/complete .complete, /{id}/cancel .cancel and /{id}/return
// .return, each after the idempotency guard.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace galon
