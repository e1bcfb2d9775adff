#pragma once
// Named statements over customers and suppliers, run on whatever handle they
// are given (the pool or the caller's transaction). Single-row reads answer
// nullopt for "no row"; writes answer the rows they changed.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "internal/partners/model.hpp"

namespace database {
class DBTX;
}

namespace partners::queries {

// Filters as bound: a null value skips its filter.
struct ListParams {
  std::optional<std::string> search;
  std::optional<bool> active;
  std::optional<std::string> customer_type;
  std::string sort_by;
  bool descending = false;
  int64_t limit = 20;
  int64_t offset = 0;
};

int64_t CountCustomers(database::DBTX& db, const ListParams& p);
std::vector<CustomerRow> ListCustomers(database::DBTX& db, const ListParams& p);
std::optional<CustomerRow> GetCustomerByID(database::DBTX& db, int64_t id);
// The user the customer signs in as; none for a customer without one.
std::optional<int64_t> UserOfCustomer(database::DBTX& db, int64_t customer_id);
// Deleted rows included.
std::optional<CustomerRow> GetCustomerByCode(database::DBTX& db, const std::string& code);
int64_t CreateCustomer(database::DBTX& db, const CustomerWrite& w);
int64_t UpdateCustomer(database::DBTX& db, const CustomerWrite& w);
int64_t SoftDeleteCustomer(database::DBTX& db, int64_t id);
// The login user of a live customer; nullopt when the customer is missing,
// deleted or has none.
std::optional<LoginUser> GetCustomerLoginUser(database::DBTX& db, int64_t customer_id);
// The linked user of a customer, deleted rows included.
std::optional<int64_t> GetCustomerUserIDAnyState(database::DBTX& db, int64_t customer_id);

std::optional<ProfileRow> CustomerProfileForUser(database::DBTX& db, int64_t user_id);
ProfileUpdateResult UpdateCustomerProfileForUser(database::DBTX& db, const ProfileUpdate& p);

int64_t CountSuppliers(database::DBTX& db, const ListParams& p);
std::vector<SupplierRow> ListSuppliers(database::DBTX& db, const ListParams& p);
std::optional<SupplierRow> GetSupplierByID(database::DBTX& db, int64_t id);
std::optional<SupplierRow> GetSupplierByCode(database::DBTX& db, const std::string& code);
int64_t CreateSupplier(database::DBTX& db, const SupplierWrite& w);
int64_t UpdateSupplier(database::DBTX& db, const SupplierWrite& w);
int64_t SoftDeleteSupplier(database::DBTX& db, int64_t id);

}  // namespace partners::queries
