#pragma once
// HTTP handlers of the collection sheets and their route group /lhpp.
#include <exception>
#include <memory>

#include "internal/lhpp/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace lhpp {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void RecordPayment(httpserver::Request& req, httpserver::Response& res) const;
  void Merge(httpserver::Request& req, httpserver::Response& res) const;
  void Split(httpserver::Request& req, httpserver::Response& res) const;
  void Void(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateGroup(httpserver::Request& req, httpserver::Response& res) const;
  void Assign(httpserver::Request& req, httpserver::Response& res) const;
  void History(httpserver::Request& req, httpserver::Response& res) const;
  void ListSales(httpserver::Request& req, httpserver::Response& res) const;
  void MySales(httpserver::Request& req, httpserver::Response& res) const;
  void GetSales(httpserver::Request& req, httpserver::Response& res) const;
  void RecordSalesPayment(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // skipped when empty
};

// GET /, GET /{id}, GET /groups/{id}/history and the billing-visit GET /sales,
// /sales/me and /sales/{id} (sales.lhpp.view); POST /{id}/payments and
// /sales/{id}/payments (the idempotency guard, then sales.lhpp.pay); the sheet
// edits under /groups (the guard, then sales.lhpp.merge). Literal segments
// are mounted before {id}.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace lhpp
