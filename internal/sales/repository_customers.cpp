// The two customers the sales storage creates by itself: the walk-in customer
// of orders without one, and the storefront customer of a buyer; and the
// product price that pricing falls back on.
#include "internal/sales/errors.hpp"
#include "internal/sales/order_queries.hpp"
#include "internal/sales/store.hpp"
#include "pkg/database/database.hpp"
#include "pkg/database/pgerror.hpp"

namespace sales {
namespace {

constexpr std::string_view kGetWalkInCustomerID =
    "SELECT id FROM customers WHERE code = 'CUS-000' AND deleted_at IS NULL LIMIT 1";

// The same statement seeds the customer at migration time: a deleted walk-in
// customer is revived rather than duplicated.
constexpr std::string_view kEnsureWalkInCustomer =
    "INSERT INTO customers (code, name, customer_type, credit_limit, payment_terms, is_active) "
    "VALUES ('CUS-000', 'Pelanggan Umum', 'retail', 0, 0, true) "
    "ON CONFLICT (code) DO UPDATE SET deleted_at = NULL, is_active = true, "
    "name = 'Pelanggan Umum' RETURNING id";

// A taken code inserts nothing; a second customer for the user still fails on
// the unique user index.
constexpr std::string_view kCreateCustomerForUser =
    "INSERT INTO customers (code, name, email, user_id, customer_type, is_active, created_at, "
    "updated_at) VALUES ($1, $2, $3, $4, 'retail', true, now(), now()) "
    "ON CONFLICT (code) DO NOTHING RETURNING id";



}  // namespace

int64_t Repository::WalkInCustomerID(database::DBTX* db) {
  database::DBTX& on = db ? *db : *pool_;
  auto found = on.Query(kGetWalkInCustomerID);
  if (found.Rows() > 0) return found.Int64(0, 0);
  try {
    return on.QueryRow(kEnsureWalkInCustomer).Int64(0);
  } catch (const std::exception&) {
    // Whatever went wrong, the caller can only say that a customer is required.
    throw errors::Error(ErrNotFound);
  }
}

int64_t Repository::CreateCustomerForUser(database::DBTX* db, const std::string& code,
                                          const std::string& name,
                                          const std::optional<std::string>& email,
                                          int64_t user_id) {
  database::DBTX& on = db ? *db : *pool_;
  auto inserted = on.Query(kCreateCustomerForUser, code, name, email, user_id);
  if (inserted.Rows() > 0) return inserted.Int64(0, 0);
  // Another request may have created the user's customer meanwhile.
  try {
    return GetCustomerIDByUserID(on, user_id);
  } catch (const errors::Error& e) {
    if (!errors::Is(e, database::ErrNoRows)) throw;
    throw errors::Error(ErrCustomerCodeTaken);
  }
}


}  // namespace sales
