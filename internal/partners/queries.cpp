/*
 * Runs parameterised PostgreSQL statements for customers, suppliers and a buyer's own profile, and
 * turns the results into row structs, ids or changed-row counts. Fixed statements are sent as they
 * stand, while list and count statements are joined from shared column, filter, order and paging
 * fragments, so a page and its total use the same filter. Values travel as bound parameters, so
 * the argument order of each call must match the $n numbers in its SQL. Deletion only stamps
 * deleted_at, which means a statement sees deleted rows unless it tests that column itself.
 */
#include "internal/partners/queries.hpp"

#include <array>
#include <string_view>

#include "pkg/database/database.hpp"
#include "pkg/database/scan.hpp"

namespace partners::queries {
namespace {

// ---- customers ----

constexpr std::string_view kCustomerWhere =
    " FROM customers WHERE deleted_at IS NULL"
    " AND ($1::text IS NULL OR name ILIKE '%' || $1::text || '%'"
    "      OR code ILIKE '%' || $1::text || '%')"
    " AND ($2::boolean IS NULL OR is_active = $2::boolean)"
    " AND ($3::text IS NULL OR customer_type = $3::text)";

// The time is moved to UTC before formatting because the trailing Z is literal text and would
// otherwise be untrue. The alias deleted_at does not disturb the filter joined on after it: WHERE
// sees table columns, not output names.
constexpr std::string_view kCustomerColumns =
    "SELECT id, code, name, contact_person, phone, email, address, city, kecamatan, kelurahan, "
    "desa, tax_number, credit_limit::text, payment_terms, customer_type, assigned_sales_id, "
    "is_active, to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "AS deleted_at";

// The NOT NULL test drops customers without a user, so a returned row holds a real id. Deleted
// customers still match.
constexpr std::string_view kUserOfCustomer =
    "SELECT user_id FROM customers WHERE id = $1 AND user_id IS NOT NULL";

constexpr std::string_view kGetCustomerByID =
    "SELECT id, code, name, contact_person, phone, email, address, city, kecamatan, kelurahan, "
    "desa, tax_number, credit_limit::text, payment_terms, customer_type, assigned_sales_id, "
    "is_active, to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "AS deleted_at "
    "FROM customers WHERE id = $1 AND deleted_at IS NULL";

// Has no deleted_at test, so a deleted customer still answers for its code; a non-null deleted_at
// in the row tells the two cases apart.
constexpr std::string_view kGetCustomerByCode =
    "SELECT id, code, name, contact_person, phone, email, address, city, kecamatan, kelurahan, "
    "desa, tax_number, credit_limit::text, payment_terms, customer_type, assigned_sales_id, "
    "is_active, to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "AS deleted_at "
    "FROM customers WHERE code = $1";

// user_id is not among the columns, so a new customer gets whatever default the table gives it and
// not a login chosen here.
constexpr std::string_view kCreateCustomer =
    "INSERT INTO customers (code, name, contact_person, phone, email, address, city, kecamatan, "
    "kelurahan, desa, tax_number, credit_limit, payment_terms, customer_type, assigned_sales_id, "
    "is_active) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12::numeric, $13, $14, $15, "
    "$16) RETURNING id";

// Overwrites each listed column, so a null argument is written as null and does not mean "keep the
// old value". The code column is left out and cannot be changed this way.
constexpr std::string_view kUpdateCustomer =
    "UPDATE customers SET name = $2, contact_person = $3, phone = $4, email = $5, address = $6, "
    "city = $7, kecamatan = $8, kelurahan = $9, desa = $10, tax_number = $11, "
    "credit_limit = $12::numeric, payment_terms = $13, customer_type = $14, "
    "assigned_sales_id = $15, is_active = $16 WHERE id = $1 AND deleted_at IS NULL";

// The deleted_at test makes a second delete match no row, which keeps the first deletion time and
// lets the caller see a count of 0.
constexpr std::string_view kSoftDeleteCustomer =
    "UPDATE customers SET deleted_at = now() WHERE id = $1 AND deleted_at IS NULL";

// The inner join drops a customer whose user_id is null, so having no login looks the same as
// having no customer.
constexpr std::string_view kGetCustomerLoginUser =
    "SELECT u.id AS user_id, u.is_active FROM customers c JOIN users u ON u.id = c.user_id "
    "WHERE c.id = $1 AND c.deleted_at IS NULL";

// Filters neither deleted customers nor null users, so the reader has to handle a row whose only
// value is null.
constexpr std::string_view kGetCustomerUserIDAnyState =
    "SELECT user_id FROM customers WHERE id = $1";

// ---- the buyer's own profile ----

constexpr std::string_view kCustomerProfileForUser =
    "SELECT id, code, name, contact_person, phone, email, address, city, kecamatan, kelurahan, "
    "desa, tax_number, website, billing_address_id, shipping_address_id "
    "FROM customers WHERE user_id = $1 AND deleted_at IS NULL";

// One statement: the buyer's live customer, whether each pointer being set
// names an address of this same buyer, and the write, made only when both do.
constexpr std::string_view kUpdateCustomerProfileForUser =
    "WITH target AS ("
    "  SELECT id FROM customers WHERE user_id = $16::bigint AND deleted_at IS NULL"
    "), owned AS ("
    "  SELECT"
    "    (NOT $12::boolean OR $13::bigint IS NULL OR EXISTS ("
    "       SELECT 1 FROM buyer_addresses a"
    "       WHERE a.id = $13::bigint AND a.user_id = $16::bigint)) AS billing_ok,"
    "    (NOT $14::boolean OR $15::bigint IS NULL OR EXISTS ("
    "       SELECT 1 FROM buyer_addresses a"
    "       WHERE a.id = $15::bigint AND a.user_id = $16::bigint)) AS shipping_ok"
    "), changed AS ("
    "  UPDATE customers c SET"
    "    name = COALESCE($1::text, c.name),"
    "    contact_person = COALESCE($2::text, c.contact_person),"
    "    phone = COALESCE($3::text, c.phone),"
    "    email = COALESCE($4::text, c.email),"
    "    address = COALESCE($5::text, c.address),"
    "    city = COALESCE($6::text, c.city),"
    "    kecamatan = COALESCE($7::text, c.kecamatan),"
    "    kelurahan = COALESCE($8::text, c.kelurahan),"
    "    desa = COALESCE($9::text, c.desa),"
    "    tax_number = COALESCE($10::text, c.tax_number),"
    "    website = COALESCE($11::text, c.website),"
    "    billing_address_id ="
    "      CASE WHEN $12::boolean THEN $13::bigint ELSE c.billing_address_id END,"
    "    shipping_address_id ="
    "      CASE WHEN $14::boolean THEN $15::bigint ELSE c.shipping_address_id END,"
    "    updated_at = now()"
    "  FROM owned"
    "  WHERE c.id IN (SELECT id FROM target) AND owned.billing_ok AND owned.shipping_ok"
    "  RETURNING c.id"
    ") "
    "SELECT (SELECT id FROM target) AS customer_id, owned.billing_ok, owned.shipping_ok,"
    " (SELECT id FROM changed) AS changed_id "
    "FROM owned";

// What the profile update answers: the buyer's customer (none when the user
// has none), whether each address given is the buyer's, and the row changed.
struct ProfileUpdateRow {
  // Read through a scalar subquery, which PostgreSQL rejects when it yields two rows, so a user
  // may have at most one live customer for the update to work.
  std::optional<int64_t> customer_id;
  // Also true when the billing pointer is not being set or is being cleared to null; only a given
  // id that is not among the user's addresses makes it false.
  bool billing_ok = false;
  bool shipping_ok = false;
  // Empty when there was no live customer or when either address check failed, since the UPDATE
  // then returns no row.
  std::optional<int64_t> changed_id;
};
// Boost.Describe exposes only the members named here, so a new result column needs the field, this
// list and the SELECT changed together.
BOOST_DESCRIBE_STRUCT(ProfileUpdateRow, (), (customer_id, billing_ok, shipping_ok, changed_id))

// ---- suppliers ----

constexpr std::string_view kSupplierWhere =
    " FROM suppliers WHERE deleted_at IS NULL"
    " AND ($1::text IS NULL OR name ILIKE '%' || $1::text || '%'"
    "      OR code ILIKE '%' || $1::text || '%')"
    " AND ($2::boolean IS NULL OR is_active = $2::boolean)";

constexpr std::string_view kSupplierColumns =
    "SELECT id, code, name, contact_person, phone, email, address, city, tax_number, bank_name, "
    "bank_account, credit_limit::text, payment_terms, is_active, "
    "to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "AS deleted_at";

constexpr std::string_view kGetSupplierByID =
    "SELECT id, code, name, contact_person, phone, email, address, city, tax_number, bank_name, "
    "bank_account, credit_limit::text, payment_terms, is_active, "
    "to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "AS deleted_at "
    "FROM suppliers WHERE id = $1 AND deleted_at IS NULL";

// Like the customer lookup by code, this finds deleted suppliers too.
constexpr std::string_view kGetSupplierByCode =
    "SELECT id, code, name, contact_person, phone, email, address, city, tax_number, bank_name, "
    "bank_account, credit_limit::text, payment_terms, is_active, "
    "to_char(deleted_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS\"Z\"') "
    "AS deleted_at "
    "FROM suppliers WHERE code = $1";

constexpr std::string_view kCreateSupplier =
    "INSERT INTO suppliers (code, name, contact_person, phone, email, address, city, tax_number, "
    "bank_name, bank_account, credit_limit, payment_terms, is_active) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11::numeric, $12, $13) RETURNING id";

// A full overwrite of the listed columns for a live supplier; as with customers, code stays as it
// was created.
constexpr std::string_view kUpdateSupplier =
    "UPDATE suppliers SET name = $2, contact_person = $3, phone = $4, email = $5, address = $6, "
    "city = $7, tax_number = $8, bank_name = $9, bank_account = $10, credit_limit = $11::numeric, "
    "payment_terms = $12, is_active = $13 WHERE id = $1 AND deleted_at IS NULL";

constexpr std::string_view kSoftDeleteSupplier =
    "UPDATE suppliers SET deleted_at = now() WHERE id = $1 AND deleted_at IS NULL";

// ---- list order ----

// The sort keys the lists accept; anything else orders by code alone. The
// order clause is always one of these fixed texts, never client text.
struct SortKey {
  // Compared exactly, including case: "City" does not match "city" and gets the default order.
  std::string_view key;
  std::string_view asc;
  std::string_view desc;
};
// Code follows the chosen column in ascending order even when that column descends, so rows with
// the same city, for instance, do not change places between pages.
constexpr std::array<SortKey, 5> kSortKeys = {{
    {"name", " ORDER BY name ASC, code ASC", " ORDER BY name DESC, code ASC"},
    {"city", " ORDER BY city ASC, code ASC", " ORDER BY city DESC, code ASC"},
    // The bare name would be the text output column: order by the amount.
    {"credit_limit", " ORDER BY credit_limit::numeric ASC, code ASC",
     " ORDER BY credit_limit::numeric DESC, code ASC"},
    {"payment_terms", " ORDER BY payment_terms ASC, code ASC",
     " ORDER BY payment_terms DESC, code ASC"},
    {"code", " ORDER BY code ASC", " ORDER BY code DESC, code ASC"},
}};
constexpr std::string_view kOrderByCode = " ORDER BY code ASC";
// $4 and $5 follow the three filter parameters, so a statement using this fragment must also use
// $1 to $3. With limit 20 and offset 40 it skips 40 rows and returns at most the next 20.
constexpr std::string_view kPage = " LIMIT $4 OFFSET $5";

// ("city", true) gives " ORDER BY city DESC, code ASC", while an unknown or empty key gives code
// ascending even if descending is true. The returned view points at static text, so it stays valid
// after the call.
std::string_view OrderClause(const std::string& sort_by, bool descending) {
  for (const auto& k : kSortKeys) {
    if (k.key == sort_by) return descending ? k.desc : k.asc;
  }
  return kOrderByCode;
}

// Adds no separator, so each fragment after the first must begin with its own space or the SQL
// words run together.
std::string Concat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto p : parts) out.append(p);
  return out;
}

}  // namespace

// ---- customers ----

int64_t CountCustomers(database::DBTX& db, const ListParams& p) {
  // Built once and reused, because neither fragment depends on the arguments. The list statement
  // is built per call since its order clause varies.
  static const std::string sql = Concat({"SELECT count(*)", kCustomerWhere});
  return db.QueryRow(sql, p.search, p.active, p.customer_type).Int64(0);
}

std::vector<CustomerRow> ListCustomers(database::DBTX& db, const ListParams& p) {
  // Binds the same $1 to $3 as the count, so the total describes the set this page is cut from.
  const std::string sql =
      Concat({kCustomerColumns, kCustomerWhere, OrderClause(p.sort_by, p.descending), kPage});
  return database::ScanAll<CustomerRow>(
      db.Query(sql, p.search, p.active, p.customer_type, p.limit, p.offset));
}

std::optional<CustomerRow> GetCustomerByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<CustomerRow>(db.Query(kGetCustomerByID, id));
}

std::optional<CustomerRow> GetCustomerByCode(database::DBTX& db, const std::string& code) {
  return database::ScanFirst<CustomerRow>(db.Query(kGetCustomerByCode, code));
}

int64_t CreateCustomer(database::DBTX& db, const CustomerWrite& w) {
  // The 16 arguments follow the INSERT's column order, with code as $1. The new id comes back
  // through RETURNING.
  return db
      .QueryRow(kCreateCustomer, w.code, w.name, w.contact_person, w.phone, w.email, w.address,
                w.city, w.kecamatan, w.kelurahan, w.desa, w.tax_number, w.credit_limit,
                w.payment_terms, w.customer_type, w.assigned_sales_id, w.is_active)
      .Int64(0);
}

int64_t UpdateCustomer(database::DBTX& db, const CustomerWrite& w) {
  // Here $1 is the id where the insert has the code; from $2 on, both statements number their
  // values alike.
  return db.Exec(kUpdateCustomer, w.id, w.name, w.contact_person, w.phone, w.email, w.address,
                 w.city, w.kecamatan, w.kelurahan, w.desa, w.tax_number, w.credit_limit,
                 w.payment_terms, w.customer_type, w.assigned_sales_id, w.is_active);
}

int64_t SoftDeleteCustomer(database::DBTX& db, int64_t id) {
  return db.Exec(kSoftDeleteCustomer, id);
}

std::optional<LoginUser> GetCustomerLoginUser(database::DBTX& db, int64_t customer_id) {
  return database::ScanFirst<LoginUser>(db.Query(kGetCustomerLoginUser, customer_id));
}

std::optional<int64_t> GetCustomerUserIDAnyState(database::DBTX& db, int64_t customer_id) {
  auto r = db.Query(kGetCustomerUserIDAnyState, customer_id);
  // Row 0 may be read only once it is known to exist. Nullopt therefore means either no such
  // customer or a customer with no user, and the caller cannot tell which.
  if (r.Rows() == 0) return std::nullopt;
  return r.OptionalInt64(0, 0);
}

// ---- the buyer's own profile ----

std::optional<ProfileRow> CustomerProfileForUser(database::DBTX& db, int64_t user_id) {
  return database::ScanFirst<ProfileRow>(db.Query(kCustomerProfileForUser, user_id));
}

// Checks and writes in one statement, so there is no gap between testing address ownership and
// storing the pointers. Null text fields keep their old value through COALESCE. The pointers need
// a separate flag because null is meaningful for them: billing_set true with a null id clears the
// pointer, and billing_set false leaves it alone.
ProfileUpdateResult UpdateCustomerProfileForUser(database::DBTX& db, const ProfileUpdate& p) {
  // The final SELECT reads from owned, which has exactly one row, so a row comes back even when
  // the user has no customer. The user id is bound last, as $16.
  const auto r = database::Scan<ProfileUpdateRow>(db.QueryRow(
      kUpdateCustomerProfileForUser, p.name, p.contact_person, p.phone, p.email, p.address, p.city,
      p.kecamatan, p.kelurahan, p.desa, p.tax_number, p.website, p.billing_set,
      p.billing_address_id, p.shipping_set, p.shipping_address_id, p.user_id));
  ProfileUpdateResult out;
  // The address checks look at the user and not the customer, so they can be true while this is
  // false. If any of the three flags is false, nothing was written: for a buyer giving another
  // user's address 12 for billing, customer_found is true, billing_owned is false, and even a new
  // name in the same request is not saved.
  out.customer_found = r.customer_id.has_value();
  out.billing_owned = r.billing_ok;
  out.shipping_owned = r.shipping_ok;
  return out;
}

// ---- suppliers ----

int64_t CountSuppliers(database::DBTX& db, const ListParams& p) {
  // Binds two values only, because this text stops at $2 and PostgreSQL rejects a parameter count
  // that differs from the statement's.
  static const std::string sql = Concat({"SELECT count(*)", kSupplierWhere});
  return db.QueryRow(sql, p.search, p.active).Int64(0);
}

std::vector<SupplierRow> ListSuppliers(database::DBTX& db, const ListParams& p) {
  // $3 is unused by the supplier filter; bound as null to keep the paging
  // parameters at the same places as the customer list.
  const std::string sql = Concat({kSupplierColumns, kSupplierWhere, " AND $3::text IS NULL",
                                  OrderClause(p.sort_by, p.descending), kPage});
  // The empty optional makes the "$3::text IS NULL" condition true for each row; binding a real
  // text here would empty the list.
  return database::ScanAll<SupplierRow>(
      db.Query(sql, p.search, p.active, std::optional<std::string>{}, p.limit, p.offset));
}

std::optional<SupplierRow> GetSupplierByID(database::DBTX& db, int64_t id) {
  return database::ScanFirst<SupplierRow>(db.Query(kGetSupplierByID, id));
}

std::optional<SupplierRow> GetSupplierByCode(database::DBTX& db, const std::string& code) {
  return database::ScanFirst<SupplierRow>(db.Query(kGetSupplierByCode, code));
}

int64_t CreateSupplier(database::DBTX& db, const SupplierWrite& w) {
  // The id and code sit beside the editable values, which the insert and the update share.
  const auto& v = w.values;
  return db
      .QueryRow(kCreateSupplier, w.code, v.name, v.contact_person, v.phone, v.email, v.address,
                v.city, v.tax_number, v.bank_name, v.bank_account, v.credit_limit, v.payment_terms,
                v.is_active)
      .Int64(0);
}

// Binds the id as $1 and leaves w.code unused. A result of 0 means the supplier is missing or
// already deleted.
int64_t UpdateSupplier(database::DBTX& db, const SupplierWrite& w) {
  const auto& v = w.values;
  return db.Exec(kUpdateSupplier, w.id, v.name, v.contact_person, v.phone, v.email, v.address,
                 v.city, v.tax_number, v.bank_name, v.bank_account, v.credit_limit, v.payment_terms,
                 v.is_active);
}

int64_t SoftDeleteSupplier(database::DBTX& db, int64_t id) {
  return db.Exec(kSoftDeleteSupplier, id);
}

std::optional<int64_t> UserOfCustomer(database::DBTX& db, int64_t customer_id) {
  // The statement already excludes null users, so a plain integer read is enough once a row is
  // known to exist.
  database::Result r = db.Query(kUserOfCustomer, customer_id);
  if (r.Rows() == 0) return std::nullopt;
  return r.Int64(0, 0);
}

}  // namespace partners::queries
