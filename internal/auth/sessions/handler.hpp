#pragma once
// The sessions' routes of the /auth group: sign-in, sign-out and the profile,
// answered with the account summary and its store and customer look-ups.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/auth/accounts.hpp"
#include "pkg/httpserver/http.hpp"

namespace database {
class DBTX;
}

namespace auth {

class SessionService;

// Ids of the user's active stores, ascending; empty when none or on failure.
using StoreResolver = std::function<std::vector<int64_t>(int64_t user_id)>;
// The user's active stores by id; nullopt when they could not be read.
using StoreDetailsResolver = std::function<std::optional<std::vector<StoreRef>>(int64_t user_id)>;
// The user's storefront flags; nullopt for no object at all.
using CustomerFlagsResolver = std::function<std::optional<CustomerFlags>(int64_t user_id)>;

class SessionHandler {
 public:
  explicit SessionHandler(std::shared_ptr<const SessionService> service);

  SessionHandler& WithStoreResolver(StoreResolver r);
  SessionHandler& WithStoreDetailsResolver(StoreDetailsResolver r);
  SessionHandler& WithCustomerFlagsResolver(CustomerFlagsResolver r);

  void Login(httpserver::Request& req, httpserver::Response& res) const;
  void Logout(httpserver::Request& req, httpserver::Response& res) const;
  void Me(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateMe(httpserver::Request& req, httpserver::Response& res) const;

 private:
  // token: included when non-empty; me: adds "employee": null.
  AccountSummary Summary(User user, std::string token, bool me) const;

  std::shared_ptr<const SessionService> service_;
  StoreResolver stores_;
  StoreDetailsResolver store_details_;
  CustomerFlagsResolver customer_flags_;
};

// The resolvers of the account summary, over the store and customer tables.
StoreResolver UserStoreResolver(std::shared_ptr<database::DBTX> db);
StoreDetailsResolver UserStoreDetailsResolver(std::shared_ptr<database::DBTX> db);
CustomerFlagsResolver UserCustomerFlags(std::shared_ptr<database::DBTX> db);

}  // namespace auth
