#pragma once
// HTTP handlers of the support tickets and their route group /tickets.
#include <exception>
#include <memory>

#include "internal/tickets/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace tickets {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc) : svc_(std::move(svc)) {}

  void List(httpserver::Request& req, httpserver::Response& res) const;
  void Create(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void Update(httpserver::Request& req, httpserver::Response& res) const;
  void AddComment(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> svc_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
};

// GET / and GET /{id} (view, create or manage); POST / (create); PATCH /{id}
// (manage); POST /{id}/comments (create or manage).
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace tickets
