#pragma once
// HTTP handlers and the route groups /memberships and /members. Membership
// reads and writes ignore the store scope: whoever holds a code sees and
// changes every membership.
#include <exception>
#include <memory>

#include "internal/membership/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class Pool;
}

namespace membership {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);

  void ListMemberships(httpserver::Request& req, httpserver::Response& res) const;
  void Me(httpserver::Request& req, httpserver::Response& res) const;
  void ByCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void ByNumber(httpserver::Request& req, httpserver::Response& res) const;
  void Get(httpserver::Request& req, httpserver::Response& res) const;
  void TierHistory(httpserver::Request& req, httpserver::Response& res) const;
  void Create(httpserver::Request& req, httpserver::Response& res) const;
  void Update(httpserver::Request& req, httpserver::Response& res) const;
  void AccruePoints(httpserver::Request& req, httpserver::Response& res) const;

  void ListTiers(httpserver::Request& req, httpserver::Response& res) const;
  void GetTier(httpserver::Request& req, httpserver::Response& res) const;
  void TierConfigHistory(httpserver::Request& req, httpserver::Response& res) const;
  void CreateTier(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateTier(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> service_;
};

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;          // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  httpserver::Middleware idempotency;   // ahead of the accrue route's permission check
};

// /memberships (with the tier catalogue) and /members.
void Routes(httpserver::Group& api, const RouteDeps& deps);

struct Built {
  std::shared_ptr<Repository> repository;
  std::shared_ptr<const Service> service;
  std::shared_ptr<const Handler> handler;
};
// Repository, service and handler over the pool.
Built Build(std::shared_ptr<database::Pool> pool, Seq seq, timeutil::BusinessClock clock);

}  // namespace membership
