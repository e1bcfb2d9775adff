#pragma once
// The sessions' routes of the /auth group: sign-in, sign-out and the profile,
// answered with the account summary and its store and customer look-ups.
#include <boost/describe/class.hpp>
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

// The account summary's look-ups of one user. A look-up that fails leaves
// only its own part out: stores empty, store_details nullopt, and the
// customer's flag false or its linked customer's fields unset.
struct AccountParts {
  // Ids of the user's active stores, ascending; empty when none.
  std::vector<int64_t> stores;
  // The user's active stores by id.
  std::optional<std::vector<StoreRef>> store_details;
  // The user's storefront flags; nullopt for no object at all.
  std::optional<CustomerFlags> customer;
};
BOOST_DESCRIBE_STRUCT(AccountParts, (), (stores, store_details, customer))
using AccountPartsResolver = std::function<AccountParts(int64_t user_id)>;

class SessionHandler {
 public:
  // The account parts are required (std::invalid_argument without them):
  // every summary shows the user's stores, store details and customer.
  SessionHandler(std::shared_ptr<const SessionService> service, AccountPartsResolver parts);

  void Login(httpserver::Request& req, httpserver::Response& res) const;
  void Logout(httpserver::Request& req, httpserver::Response& res) const;
  void Me(httpserver::Request& req, httpserver::Response& res) const;
  void UpdateMe(httpserver::Request& req, httpserver::Response& res) const;

 private:
  // token: included when non-empty; me: adds "employee": null.
  AccountSummary Summary(User user, std::string token, bool me) const;

  std::shared_ptr<const SessionService> service_;
  AccountPartsResolver parts_;
};

// The account summary's look-ups over the store and customer tables, sent
// together in one round trip.
AccountPartsResolver UserAccountParts(std::shared_ptr<database::DBTX> db);

}  // namespace auth
