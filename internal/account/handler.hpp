#pragma once
// HTTP side of the address book, under /api/v1/account/addresses. The route
// group (authentication, the storefront application check and the idempotency
// guard on POST and PUT) is built by the route table; the user always comes
// from the authenticated request, never from the body or the path.
#include <memory>

#include "internal/account/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace account {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);

  void List(httpserver::Request& req, httpserver::Response& res) const;    // GET /
  void Create(httpserver::Request& req, httpserver::Response& res) const;  // POST /
  void Update(httpserver::Request& req, httpserver::Response& res) const;  // PUT /{id}
  void Delete(httpserver::Request& req, httpserver::Response& res) const;  // DELETE /{id}

 private:
  std::shared_ptr<const Service> service_;
};

std::shared_ptr<Handler> NewHandler(std::shared_ptr<const Service> service);

// Registers the four routes on the group; `idempotency` is the first
// middleware of POST and PUT.
void Routes(httpserver::Group& g, std::shared_ptr<const Handler> h,
            const httpserver::Middleware& idempotency);

}  // namespace account
