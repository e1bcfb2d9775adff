#pragma once
// The rules of customers, suppliers and the buyer's own profile: code
// allocation, input checks, list paging and the login-user consequences of
// deactivating, deleting or resetting a customer.
#include <date/date.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/partners/model.hpp"
#include "internal/partners/repository.hpp"

namespace database {
class DBTX;
}
namespace logger {
class Logger;
}

namespace partners {

// The next value of a counter key in a bucket: drawn inside the given
// transaction, or, without one, committed on its own.
using Seq =
    std::function<int64_t(std::string_view key, date::year_month_day bucket, database::DBTX* tx)>;

// Hooks run inside the transaction of the change that calls them, so the
// change and its consequence commit or fail together. A throw rolls both back.
// Called with the customer id when a customer is deactivated or deleted.
using CustomerDeactivatedHook =
    std::function<void(database::DBTX& tx, const logger::Logger& log, int64_t customer_id)>;
// Called with the login user's id after its password was replaced.
using PasswordResetHook =
    std::function<void(database::DBTX& tx, const logger::Logger& log, int64_t user_id)>;

template <class Row>
struct ListPage {
  std::vector<Row> items;
  int64_t total = 0;
  int64_t page = 1;
  int64_t per_page = 20;
};

// Customer list page sizes: 1 to 1000, default 20; supplier lists 1 to 100.
inline constexpr int64_t kMaxCustomerPerPage = 1000;
inline constexpr int64_t kMaxSupplierPerPage = 100;
inline constexpr int64_t kDefaultPerPage = 20;

// What a customer change does to its login user. Both required: a server
// wired without one never starts (std::invalid_argument), so no deactivated
// customer or replaced password keeps a working login.
struct CustomerLoginHooks {
  CustomerDeactivatedHook on_deactivated;
  PasswordResetHook on_password_reset;
};

class Service {
 public:
  Service(std::shared_ptr<Store> store, Seq seq, CustomerLoginHooks hooks);

  ListPage<CustomerRow> ListCustomers(ListFilter f) const;
  CustomerRow CustomerByID(int64_t id) const;
  CustomerRow CreateCustomer(const CustomerInput& in) const;
  CustomerRow UpdateCustomer(int64_t id, const CustomerInput& in, const logger::Logger& log) const;
  void DeleteCustomer(int64_t id, const logger::Logger& log) const;
  void ResetCustomerPassword(int64_t customer_id, const std::string& password,
                             const logger::Logger& log) const;

  ProfileRow MyProfile(int64_t user_id) const;
  ProfileRow UpdateMyProfile(int64_t user_id, const ProfileInput& in) const;

  ListPage<SupplierRow> ListSuppliers(ListFilter f) const;
  SupplierRow SupplierByID(int64_t id) const;
  SupplierRow CreateSupplier(SupplierInput in) const;
  SupplierRow UpdateSupplier(int64_t id, SupplierInput in) const;
  void DeleteSupplier(int64_t id) const;

  // The first code "<prefix>-NNN" no customer (CUS) or supplier (SUP) holds,
  // deleted ones included; at most 100 draws.
  std::string NextCode(std::string_view prefix) const;

 private:
  TxStep Deactivation(int64_t customer_id, const logger::Logger& log) const;

  std::shared_ptr<Store> store_;
  Seq seq_;
  CustomerDeactivatedHook on_deactivated_;
  PasswordResetHook on_password_reset_;
};

}  // namespace partners
