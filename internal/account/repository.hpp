#pragma once
// The buyer_addresses statements. Every statement names the owning user, so a
// row of another user is never read or touched. They run on the handle they are
// given: the pool, or the service's transaction.
#include <boost/describe/class.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/account/model.hpp"

namespace database {
class DBTX;
class Pool;
class Tx;
}  // namespace database

namespace account {

// The address a buyer's empty book starts from: the linked customer's record.
struct CustomerAddress {
  std::string contact_name;  // the customer's name, else the user's
  std::string phone;         // empty when the customer has none
  std::string line1;
  std::string city;  // the fixed default city when the customer has none
};
BOOST_DESCRIBE_STRUCT(CustomerAddress, (), (contact_name, phone, line1, city))

// Used when the customer record names no city.
inline constexpr std::string_view kDefaultCity = "Jakarta";

// The row values of an insert or update, after the defaults were applied.
struct AddressRow {
  AddressInput fields;  // country already defaulted
  bool is_default_shipping = false;
  bool is_default_billing = false;
};

class Repository {
 public:
  explicit Repository(std::shared_ptr<database::Pool> pool);

  database::Pool& Pool() const { return *pool_; }

  static int64_t CountBuyerAddresses(database::DBTX& db, int64_t user_id);
  // Default shipping first, then oldest first.
  static std::vector<Address> ListBuyerAddresses(database::DBTX& db, int64_t user_id);
  static Address CreateBuyerAddress(database::DBTX& db, int64_t user_id, const AddressRow& row);
  // No row when the id is not one of the user's addresses.
  static std::optional<Address> UpdateBuyerAddress(database::DBTX& db, int64_t user_id, int64_t id,
                                                   const AddressRow& row);
  static int64_t DeleteBuyerAddress(database::DBTX& db, int64_t user_id, int64_t id);
  static void ClearDefaultShipping(database::DBTX& db, int64_t user_id);
  static void ClearDefaultBilling(database::DBTX& db, int64_t user_id);

  // The customer linked to the user (never one found by e-mail address), live
  // and with a non-blank address; none otherwise.
  static std::optional<CustomerAddress> LinkedCustomerAddress(database::DBTX& db, int64_t user_id);

 private:
  std::shared_ptr<database::Pool> pool_;
};

}  // namespace account
