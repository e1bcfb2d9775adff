#pragma once
// HTTP handlers of the monthly sales targets and their group /sales-targets.
#include <memory>

#include "internal/salestargets/repository.hpp"
#include "pkg/httpserver/router.hpp"

namespace salestargets {

class Handler {
 public:
  explicit Handler(std::shared_ptr<Store> repo);

  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Summary(httpserver::Request& req, httpserver::Response& res) const;
  void Create(httpserver::Request& req, httpserver::Response& res) const;
  void Update(httpserver::Request& req, httpserver::Response& res) const;
  void Delete(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<Store> repo_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace salestargets
