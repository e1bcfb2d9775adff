#pragma once
// HTTP handlers of customers, suppliers and the buyer's own profile, and the
// mount functions of the /customers and /suppliers route groups.
#include <functional>
#include <memory>
#include <string>

#include "internal/partners/service.hpp"
#include "pkg/httpserver/router.hpp"

namespace partners {

class Handler {
 public:
  explicit Handler(std::shared_ptr<const Service> service);

  void ListCustomers(httpserver::Request& req, httpserver::Response& res) const;
  void SearchCustomers(httpserver::Request& req, httpserver::Response& res) const;
  void GetCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void CreateCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteCustomer(httpserver::Request& req, httpserver::Response& res) const;
  void ResetCustomerPassword(httpserver::Request& req, httpserver::Response& res) const;

  void MyProfile(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateMyProfile(httpserver::Request& req, httpserver::Response& res) const;

  void ListSuppliers(httpserver::Request& req, httpserver::Response& res) const;
  void GetSupplier(httpserver::Request& req, httpserver::Response& res) const;
  void CreateSupplier(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateSupplier(httpserver::Request& req, httpserver::Response& res) const;
  void DeleteSupplier(httpserver::Request& req, httpserver::Response& res) const;

 private:
  std::shared_ptr<const Service> service_;
};

// The shared pieces the customer group is handed by the route table.
struct CustomerRouteDeps {
  httpserver::Middleware auth;          // bearer token, store scope inside
  httpserver::Middleware activity_log;  // inside auth; skipped when empty
  // The composite sales-access check for a permission code.
  std::function<httpserver::Middleware(std::string code)> sales_access;
  httpserver::Middleware idempotency;  // the shared guard, key required
};

// /customers: list, quick search, read, create, update, delete, password
// reset, and the signed-in buyer's own profile at /customers/me.
void MountCustomers(httpserver::Group& api, std::shared_ptr<const Handler> h,
                    const CustomerRouteDeps& deps);
// /suppliers: list, read, create, update, delete.
void MountSuppliers(httpserver::Group& api, std::shared_ptr<const Handler> h,
                    httpserver::Middleware authenticated, httpserver::Middleware activity_log);

}  // namespace partners
