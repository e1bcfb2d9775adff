/*
 * Holds the SQL for buyer addresses and the thin methods that bind arguments and scan rows into
 * structs. Insert and update return the stored row through the same column list as the listing, so
 * callers need no second read. No transaction is opened here: a caller that moves a default must
 * run the clear statement and the write that follows on one transaction.
 */
#include "internal/account/repository.hpp"

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace account {
namespace {

// A macro because adjacent string literals join at compile time, which a string_view constant
// cannot do. A field added to Address has to be added here too, and then reaches the listing and
// both RETURNING clauses.
#define ACCOUNT_ADDRESS_COLUMNS                                                          \
  "id, label, contact_name, phone, line1, line2, city, province, postal_code, country, " \
  "latitude, longitude, is_default_shipping, is_default_billing"

constexpr std::string_view kCountBuyerAddresses =
    "SELECT count(*) FROM buyer_addresses WHERE user_id = $1";

// False sorts before true, so DESC puts the default shipping address on top. The id settles equal
// creation times and keeps the order stable.
constexpr std::string_view kListBuyerAddresses =
    "SELECT " ACCOUNT_ADDRESS_COLUMNS
    " FROM buyer_addresses WHERE user_id = $1"
    " ORDER BY is_default_shipping DESC, created_at ASC, id ASC";

// The placeholders follow the argument order in CreateBuyerAddress; a new column must be inserted
// at the same position in both.
constexpr std::string_view kCreateBuyerAddress =
    "INSERT INTO buyer_addresses (user_id, label, contact_name, phone, line1, line2, city,"
    " province, postal_code, country, latitude, longitude, is_default_shipping,"
    " is_default_billing)"
    " VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)"
    " RETURNING " ACCOUNT_ADDRESS_COLUMNS;

// Here $1 is the address and $2 the user, the reverse of the method's parameters. Every editable
// column is overwritten, so an absent line2 or province becomes null instead of keeping its old
// value.
constexpr std::string_view kUpdateBuyerAddress =
    "UPDATE buyer_addresses SET label = $3, contact_name = $4, phone = $5, line1 = $6,"
    " line2 = $7, city = $8, province = $9, postal_code = $10, country = $11, latitude = $12,"
    " longitude = $13, is_default_shipping = $14, is_default_billing = $15, updated_at = now()"
    " WHERE id = $1 AND user_id = $2"
    " RETURNING " ACCOUNT_ADDRESS_COLUMNS;

constexpr std::string_view kDeleteBuyerAddress =
    "DELETE FROM buyer_addresses WHERE id = $1 AND user_id = $2";

// The filter on the flag keeps updated_at unchanged on addresses that were not the default.
constexpr std::string_view kClearDefaultShipping =
    "UPDATE buyer_addresses SET is_default_shipping = false, updated_at = now()"
    " WHERE user_id = $1 AND is_default_shipping";

constexpr std::string_view kClearDefaultBilling =
    "UPDATE buyer_addresses SET is_default_billing = false, updated_at = now()"
    " WHERE user_id = $1 AND is_default_billing";

// Only the customer whose user reference is this user: a customer that merely
// shares the e-mail address belongs to someone else.
constexpr std::string_view kLinkedCustomerAddress =
    "SELECT COALESCE(NULLIF(c.name, ''), u.name) AS contact_name, COALESCE(c.phone, '') AS phone,"
    " c.address AS line1, COALESCE(NULLIF(c.city, ''), $2) AS city"
    " FROM customers c JOIN users u ON u.id = c.user_id"
    " WHERE c.user_id = $1 AND c.deleted_at IS NULL"
    "   AND c.address IS NOT NULL AND btrim(c.address) <> ''"
    " LIMIT 1";

#undef ACCOUNT_ADDRESS_COLUMNS

}  // namespace

Repository::Repository(std::shared_ptr<database::Pool> pool) : pool_(std::move(pool)) {}

// An aggregate without grouping yields one row even for a user with no addresses, so column 0 is
// there to read and holds 0.
int64_t Repository::CountBuyerAddresses(database::DBTX& db, int64_t user_id) {
  return db.QueryRow(kCountBuyerAddresses, user_id).Int64(0);
}

std::vector<Address> Repository::ListBuyerAddresses(database::DBTX& db, int64_t user_id) {
  return database::ScanAll<Address>(db.Query(kListBuyerAddresses, user_id));
}

// The default flags are taken from the row, not from row.fields, whose own flags may still hold
// what the client sent.
Address Repository::CreateBuyerAddress(database::DBTX& db, int64_t user_id, const AddressRow& row) {
  const auto& f = row.fields;
  auto r = db.Query(kCreateBuyerAddress, user_id, f.label, f.contact_name, f.phone, f.line1,
                    f.line2, f.city, f.province, f.postal_code, f.country, f.latitude, f.longitude,
                    row.is_default_shipping, row.is_default_billing);
  return database::Scan<Address>(r[0]);
}

std::optional<Address> Repository::UpdateBuyerAddress(database::DBTX& db, int64_t user_id,
                                                      int64_t id, const AddressRow& row) {
  const auto& f = row.fields;
  auto r = db.Query(kUpdateBuyerAddress, id, user_id, f.label, f.contact_name, f.phone, f.line1,
                    f.line2, f.city, f.province, f.postal_code, f.country, f.latitude, f.longitude,
                    row.is_default_shipping, row.is_default_billing);
  // An empty result means the id is unknown or belongs to another user; the two cases look the
  // same to the caller.
  return database::ScanFirst<Address>(r);
}

// The service reads a result of 0 as address not found.
int64_t Repository::DeleteBuyerAddress(database::DBTX& db, int64_t user_id, int64_t id) {
  return db.Exec(kDeleteBuyerAddress, id, user_id);
}

void Repository::ClearDefaultShipping(database::DBTX& db, int64_t user_id) {
  db.Exec(kClearDefaultShipping, user_id);
}

void Repository::ClearDefaultBilling(database::DBTX& db, int64_t user_id) {
  db.Exec(kClearDefaultBilling, user_id);
}

std::optional<CustomerAddress> Repository::LinkedCustomerAddress(database::DBTX& db,
                                                                 int64_t user_id) {
  // The default city is bound as $2 and replaces a null or empty customer city.
  return database::ScanFirst<CustomerAddress>(db.Query(kLinkedCustomerAddress, user_id, kDefaultCity));
}

}  // namespace account
