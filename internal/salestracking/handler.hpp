#pragma once
// HTTP handlers of sales tracking and their five route groups:
// /sales-tracking/visits, /activities, /routes, /locations and /livemap.
#include <exception>
#include <memory>

#include "internal/salestracking/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace salestracking {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> svc);

  void MyVisits(httpserver::Request& req, httpserver::Response& res) const;
  void ListVisits(httpserver::Request& req, httpserver::Response& res) const;
  void CreateVisit(httpserver::Request& req, httpserver::Response& res) const;
  void ListSalesEmployees(httpserver::Request& req, httpserver::Response& res) const;
  void GetVisit(httpserver::Request& req, httpserver::Response& res) const;
  void VisitCheckin(httpserver::Request& req, httpserver::Response& res) const;
  void VisitCheckout(httpserver::Request& req, httpserver::Response& res) const;
  void ListActivities(httpserver::Request& req, httpserver::Response& res) const;
  void CreateActivity(httpserver::Request& req, httpserver::Response& res) const;
  void MyRoutes(httpserver::Request& req, httpserver::Response& res) const;
  void ListRoutes(httpserver::Request& req, httpserver::Response& res) const;
  void CreateRoute(httpserver::Request& req, httpserver::Response& res) const;
  void PingLocations(httpserver::Request& req, httpserver::Response& res) const;
  void CurrentLocations(httpserver::Request& req, httpserver::Response& res) const;
  void ListCustomerLocations(httpserver::Request& req, httpserver::Response& res) const;

 private:
  void Work(httpserver::Request& req, httpserver::Response& res, bool checkout) const;

  std::shared_ptr<const Service> svc_;
};

// Whether the user works any sales person's visit: the supervising roles,
// and holders of visit creation or of every permission.
bool SupervisorOverride(const httpserver::Request& req);

struct RouteDeps {
  std::shared_ptr<const Handler> handler;
  httpserver::Middleware auth;              // bearer token, store scope loaded inside
  httpserver::Middleware activity_log;      // inside auth; skipped when empty
  httpserver::Middleware tracking_limiter;  // the ping route; skipped when empty
};

void Routes(httpserver::Group& api, const RouteDeps& deps);

}  // namespace salestracking
