#pragma once
// HTTP handlers of the /cart group and the cart's error answers.
#include <exception>
#include <memory>

#include "internal/cart/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace cart {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service) : service_(std::move(service)) {}

  void GetCart(httpserver::Request& req, httpserver::Response& res) const;
  void AddItem(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateQuantity(httpserver::Request& req, httpserver::Response& res) const;
  void RemoveItem(httpserver::Request& req, httpserver::Response& res) const;
  void ClearCart(httpserver::Request& req, httpserver::Response& res) const;
  void Checkout(httpserver::Request& req, httpserver::Response& res) const;

  const Service& service() const { return *service_; }

 private:
  std::shared_ptr<const Service> service_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;         // bearer token, store scope loaded inside
  httpserver::Middleware idempotency;  // the shared guard, required form; checkout only
};

// /cart behind authentication and the ecommerce application check; no
// activity log. The idempotency guard runs after that check, on checkout alone.
void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace cart
