#pragma once
// The /auth route group: sign-in, sign-out and profile, buyer registration and
// e-mail verification, password reset.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/model.hpp"
#include "pkg/httpserver/router.hpp"

namespace database {
class DBTX;
class Pool;
}  // namespace database
namespace mailer {
class Mailer;
}

namespace auth {

class AccountService;
class Service;

// One of the user's active stores, as the account summary lists it.
struct StoreRef {
  int64_t id = 0;
  std::string code;
  std::string name;
  std::string address;
  std::string phone;
  bool is_active = false;
  int64_t warehouse_id = 0;
};
BOOST_DESCRIBE_STRUCT(StoreRef, (), (id, code, name, address, phone, is_active, warehouse_id))
constexpr auto JSONRules(const StoreRef*) {
  return std::array{jsonx::OmitEmpty("address"), jsonx::OmitEmpty("phone")};
}

// The storefront-administration flag and, when the user has a linked
// customer, its id, name, phone, address and city (missing texts empty).
struct CustomerFlags {
  bool is_ecommerce_admin = false;
  std::optional<int64_t> id;
  std::optional<std::string> name;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> city;
};
BOOST_DESCRIBE_STRUCT(CustomerFlags, (), (is_ecommerce_admin, id, name, phone, address, city))
constexpr auto JSONRules(const CustomerFlags*) {
  return std::array{jsonx::OmitEmpty("id"), jsonx::OmitEmpty("name"), jsonx::OmitEmpty("phone"),
                    jsonx::OmitEmpty("address"), jsonx::OmitEmpty("city")};
}

// The account summary of sign-in, e-mail verification and /auth/me. Parts
// left empty are left out: the token outside sign-in, "employee" (always
// null) outside /auth/me, and what the resolvers did not give.
struct AccountSummary {
  std::string token;
  std::optional<jsonx::Null> employee;
  User user;
  PermissionMap permissions;
  std::vector<int64_t> stores;
  std::optional<std::vector<StoreRef>> store_details;
  std::optional<CustomerFlags> customer;
};
BOOST_DESCRIBE_STRUCT(AccountSummary, (),
                      (token, employee, user, permissions, stores, store_details, customer))
constexpr auto JSONRules(const AccountSummary*) {
  return std::array{jsonx::OmitEmpty("token"), jsonx::OmitEmpty("employee"),
                    jsonx::OmitEmpty("stores"), jsonx::OmitEmpty("store_details"),
                    jsonx::OmitEmpty("customer")};
}

// Ids of the user's active stores, ascending; empty when none or on failure.
using StoreResolver = std::function<std::vector<int64_t>(int64_t user_id)>;
// The user's active stores by id; nullopt when they could not be read.
using StoreDetailsResolver = std::function<std::optional<std::vector<StoreRef>>(int64_t user_id)>;
// The user's storefront flags; nullopt for no object at all.
using CustomerFlagsResolver = std::function<std::optional<CustomerFlags>(int64_t user_id)>;

class Handler {
 public:
  explicit Handler(std::shared_ptr<const AccountService> service);

  Handler& WithStoreResolver(StoreResolver r);
  Handler& WithStoreDetailsResolver(StoreDetailsResolver r);
  Handler& WithCustomerFlagsResolver(CustomerFlagsResolver r);

  void Login(httpserver::Request& req, httpserver::Response& res) const;
  void Logout(httpserver::Request& req, httpserver::Response& res) const;
  void Me(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateMe(httpserver::Request& req, httpserver::Response& res) const;
  void Register(httpserver::Request& req, httpserver::Response& res) const;
  void VerifyEmail(httpserver::Request& req, httpserver::Response& res) const;
  void ResendVerification(httpserver::Request& req, httpserver::Response& res) const;
  void ForgotPassword(httpserver::Request& req, httpserver::Response& res) const;
  void ResetPassword(httpserver::Request& req, httpserver::Response& res) const;

 private:
  // token: included when non-empty; me: adds "employee": null.
  AccountSummary Summary(User user, std::string token, bool me) const;

  std::shared_ptr<const AccountService> service_;
  StoreResolver stores_;
  StoreDetailsResolver store_details_;
  CustomerFlagsResolver customer_flags_;
};

// The shared middlewares the group needs.
struct RouteDeps {
  // The one sign-in limiter; its budget is shared by the six public routes.
  httpserver::Middleware login_limiter;
  // Bearer authentication with the store scope inside it. Required.
  httpserver::Middleware authenticated;
  // The activity log, inside authentication on the signed-in routes.
  httpserver::Middleware activity_log;
};

// Registers /auth under `api` (the /api/v1 group). Throws std::invalid_argument
// without the authentication middleware.
void Routes(httpserver::Group& api, std::shared_ptr<const Handler> handler, const RouteDeps& deps);

// The resolvers of the account summary, over the store and customer tables.
StoreResolver UserStoreResolver(std::shared_ptr<database::DBTX> db);
StoreDetailsResolver UserStoreDetailsResolver(std::shared_ptr<database::DBTX> db);
CustomerFlagsResolver UserCustomerFlags(std::shared_ptr<database::DBTX> db);

struct AccountDeps {
  std::shared_ptr<database::Pool> pool;
  std::shared_ptr<const Service> tokens;  // the authentication service
  std::shared_ptr<const mailer::Mailer> mailer;
  std::string storefront_url;  // B2B_BASE_URL
  int bcrypt_threads = 2;
};

// The repository, a bcrypt pool, the account service and the handler with its
// three resolvers over the pool: everything the route group needs.
std::shared_ptr<Handler> NewAccountHandler(const AccountDeps& deps);

}  // namespace auth
